// The client of the account service: one operation per remote method, the machine
// fingerprint sent with them, and getters that interpret single values of the answer.
// The engine makes one object per call and reads it afterwards.
#pragma once

#include "webservice/WebServiceClient.h"

#include <cstdint>
#include <string>

namespace Korvane {

class KVUserSettings : public WebServiceClient {
public:
    // Gathers the fingerprint: application name and version, the machine and user names,
    // the product id and drive serials, and the digest of the running executable.
    KVUserSettings(const std::string& applicationName, const std::string& versionText, const std::string& serviceUrl,
                   const Timings& timings = Timings{});
    ~KVUserSettings() override = default;

    void GetUserAccountsUniqueID(const std::string& loginName, const std::string& password, const std::string& vendorToken,
                                 int32_t apiMode);
    void LoginForAccountUniqueID(const std::string& loginName, const std::string& password, const std::string& vendorToken,
                                 long accountId, int32_t apiMode);
    void GetUserContracts(const std::string& vendorToken, const std::string& loginName, const std::string& password,
                          int32_t apiMode);
    void GetEventDescriptions();

    int32_t GetSpecialPermissions() const;
    std::string GetSecondaryGUID() const;
    std::string GetSessionPassword() const;
    bool GetIsDTCOptIn() const;
    int32_t GetChartingOptIn() const;
    std::string GetUserMessage() const;

    // The base64 text of the password enciphered under the PASSWORD_KEY setting; empty
    // when the password is empty or the encipherment fails.
    static std::string EncryptPassword(const std::string& password);

    const std::string& AppCSH1() const { return m_appCsh1; }
    const std::string& AppVersion() const { return m_appVersion; }
    const std::string& MachineName() const { return m_machineName; }
    const std::string& MachineUser() const { return m_machineUser; }
    const std::string& Uuid() const { return m_uuid; }

private:
    // API mode 2 sends the password as held; every other mode enciphers it.
    static std::string PasswordForMode(const std::string& password, int32_t apiMode);
    // The machine's fingerprint parameters that the account and login calls carry.
    void AddFingerprintParms();

    std::string m_appCsh1;
    std::string m_appVersion;
    std::string m_machineName;
    std::string m_machineUser;
    std::string m_uuid;
};

} // namespace Korvane

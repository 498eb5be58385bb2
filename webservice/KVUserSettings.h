// The client of the account service: one operation per remote method, the machine
// fingerprint sent with them, and getters that interpret single values of the answer.
// The engine makes one object per call and reads it afterwards.
#pragma once

#include "webservice/WebServiceClient.h"

#include <cstdint>
#include <string>

namespace Korvane {

// What the account and login calls tell the service about the machine and the application,
// apart from the network adapter's address, which each call reads afresh.
struct MachineFingerprint {
    std::string appCsh1;      // digest of the running executable
    std::string appVersion;   // version "-" application name
    std::string machineName;
    std::string machineUser;
    std::string uuid;         // product id and drive serials

    // Reads the machine: the product id, the drive serials, the host and user names and the
    // executable's digest.
    static MachineFingerprint Gather(const std::string& applicationName, const std::string& versionText);
};

class KVUserSettings : public WebServiceClient {
public:
    // Gathers the fingerprint: application name and version, the machine and user names,
    // the product id and drive serials, and the digest of the running executable.
    KVUserSettings(const std::string& applicationName, const std::string& versionText, const std::string& serviceUrl,
                   const Timings& timings = Timings{});
    // With a fingerprint gathered before, for an owner that makes many calls from one machine.
    KVUserSettings(const MachineFingerprint& fingerprint, const std::string& serviceUrl, const Timings& timings = Timings{});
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

    const std::string& AppCSH1() const { return m_fingerprint.appCsh1; }
    const std::string& AppVersion() const { return m_fingerprint.appVersion; }
    const std::string& MachineName() const { return m_fingerprint.machineName; }
    const std::string& MachineUser() const { return m_fingerprint.machineUser; }
    const std::string& Uuid() const { return m_fingerprint.uuid; }

private:
    // API mode 2 sends the password as held; every other mode enciphers it.
    static std::string PasswordForMode(const std::string& password, int32_t apiMode);
    // The machine's fingerprint parameters that the account and login calls carry.
    void AddFingerprintParms();
    // The password as the mode sends it (plain or enciphered); the working copy is wiped.
    void AddPasswordParm(const std::string& password, int32_t apiMode);

    MachineFingerprint m_fingerprint;
};

} // namespace Korvane

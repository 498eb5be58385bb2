/*
 * Builds the requests to the account service on top of WebServiceClient and interprets attributes
 * of its answer. Each operation names its method, adds its parameters and then calls EnvokeMethod;
 * the getters read the result afterwards, so they mean something only once an operation has run.
 * The fingerprint is fixed at construction, except for the network address, and goes out with the
 * two account and login operations only.
 */
#include "webservice/KVUserSettings.h"

#include "platform/Process.h"
#include "platform/SecretMemory.h"
#include "support/HalException.h"
#include "webservice/Base64.h"
#include "webservice/Fingerprint.h"
#include "webservice/KVRegistry.h"
#include "webservice/PasswordCipher.h"

#include <korvane/LibrarySettings.h>

namespace Korvane {

MachineFingerprint MachineFingerprint::Gather(const std::string& applicationName, const std::string& versionText)
{
    char productId[KVRegistry::kValueBufferSize] = {};
    {
        KVRegistry registry;
        // A failed read leaves an empty product id and gathering goes on: with the serial "S1" the
        // uuid becomes "|S1".
        if (registry.ReadValue("ProductId", productId) != 0) productId[0] = '\0';
    }
    MachineFingerprint fingerprint;
    // Version "1.2" and application "Demo" give "1.2-Demo".
    fingerprint.appVersion = versionText + "-" + applicationName;
    fingerprint.uuid = ComposeUuid(productId, ReadPhysicalDriveSerials());
    fingerprint.machineName = platform::HostName();
    fingerprint.machineUser = platform::UserName();
    // The host application that loaded the library, not the library itself.
    const std::string executable = platform::ExecutablePath();
    // Goes through the cache, so gathering again in the same process does not hash an unchanged
    // executable twice.
    fingerprint.appCsh1 = executable.empty() ? std::string() : CachedFileSha1(executable);
    return fingerprint;
}

KVUserSettings::KVUserSettings(const std::string& applicationName, const std::string& versionText,
                               const std::string& serviceUrl, const Timings& timings)
    : KVUserSettings(MachineFingerprint::Gather(applicationName, versionText), serviceUrl, timings)
{
}

KVUserSettings::KVUserSettings(const MachineFingerprint& fingerprint, const std::string& serviceUrl, const Timings& timings)
    : WebServiceClient(serviceUrl, timings), m_fingerprint(fingerprint)
{
}

std::string KVUserSettings::EncryptPassword(const std::string& password)
{
    return EncipherPassword(password);
}

std::string KVUserSettings::PasswordForMode(const std::string& password, int32_t apiMode)
{
    // When encipherment fails, EncryptPassword returns empty text, and that is what the Password
    // parameter then carries.
    return apiMode == 2 ? password : EncryptPassword(password);
}

void KVUserSettings::AddPasswordParm(const std::string& password, int32_t apiMode)
{
    std::string value = PasswordForMode(password, apiMode);
    AddParm("Password", value);
    // AddParm has to come first, since the wipe destroys the value it is given.
    platform::WipeSecret(value);  // the parameter's own copy is wiped with the parameters
}

void KVUserSettings::AddFingerprintParms()
{
    AddParm("AppCSH1", m_fingerprint.appCsh1);
    AddParm("AppVersion", m_fingerprint.appVersion);
    AddParm("MacAddress", GetMacAddress());
    AddParm("MachineName", m_fingerprint.machineName);
    AddParm("MachineUser", m_fingerprint.machineUser);
    AddParm("UUID", m_fingerprint.uuid);
}

// Asks with the login alone; LoginForAccountUniqueID sends the same parameters plus the chosen
// account as acctID.
void KVUserSettings::GetUserAccountsUniqueID(const std::string& loginName, const std::string& password,
                                             const std::string& vendorToken, int32_t apiMode)
{
    SetMethod("GetUserAccountsUniqueID");
    AddParm("LoginName", loginName);
    AddPasswordParm(password, apiMode);
    AddParm("APIToken", vendorToken);
    AddParm("mode", apiMode);
    AddFingerprintParms();
    EnvokeMethod();
}

void KVUserSettings::LoginForAccountUniqueID(const std::string& loginName, const std::string& password,
                                             const std::string& vendorToken, long accountId, int32_t apiMode)
{
    SetMethod("LoginForAccountUniqueID");
    AddParm("LoginName", loginName);
    AddPasswordParm(password, apiMode);
    AddParm("APIToken", vendorToken);
    AddParm("acctID", accountId);
    AddParm("mode", apiMode);
    AddFingerprintParms();
    EnvokeMethod();
}

// Unlike the two calls above, this one sends the token as vendorID and leaves out the fingerprint.
void KVUserSettings::GetUserContracts(const std::string& vendorToken, const std::string& loginName,
                                      const std::string& password, int32_t apiMode)
{
    try {
        SetMethod("GetUserContractsByMode");
        AddParm("LoginName", loginName);
        AddPasswordParm(password, apiMode);
        AddParm("vendorID", vendorToken);
        AddParm("mode", apiMode);
        EnvokeMethod();
    } catch (HalException*) {
        // HalException travels as a pointer, so handlers must catch HalException*. One already
        // raised passes on unchanged with its own text; any other exception is replaced by a
        // general one naming this method.
        throw;
    } catch (...) {
        throw new HalException("Unspecified Exception [KVUserSettings::GetUserContracts]");
    }
}

void KVUserSettings::GetEventDescriptions()
{
    try {
        SetMethod("GetEventDescriptions");
        // The token comes from the library settings rather than from the caller, and no login or
        // password is sent.
        AddParm("vendorID", LibrarySettings::Get(SettingName::EventToken));
        EnvokeMethod();
    } catch (HalException*) {
        throw;
    } catch (...) {
        throw new HalException("Unspecified Exception [KVUserSettings::GetEventDescriptions]");
    }
}

int32_t KVUserSettings::GetSpecialPermissions() const
{
    return LeadingDecimal(GetResultAttribute("SpecialPermissions"));
}

std::string KVUserSettings::GetSecondaryGUID() const
{
    return GetResultAttribute("SecondaryGUID");
}

std::string KVUserSettings::GetSessionPassword() const
{
    const std::string bytes = Base64DecodeString(GetResultAttribute("SessionPassword"));
    // The decoded bytes may end in zero fill, so the text is cut at the first zero: "abc" followed
    // by 13 zeros gives "abc". Without a zero, find returns npos and substr keeps everything.
    return bytes.substr(0, bytes.find('\0'));
}

bool KVUserSettings::GetIsDTCOptIn() const
{
    // Only these two spellings count as true; "TRUE", "1" and an empty value read as false.
    const std::string value = GetResultAttribute("IsDTCOptIn");
    return value == "true" || value == "True";
}

int32_t KVUserSettings::GetChartingOptIn() const
{
    return LeadingDecimal(GetResultAttribute("ChartingOptIn"));
}

std::string KVUserSettings::GetUserMessage() const
{
    // With status 77 the message is taken from the status GUID field instead of the UserMessage
    // attribute.
    return GetStatus() == 77 ? GetStatusGuid() : GetResultAttribute("UserMessage");
}

} // namespace Korvane

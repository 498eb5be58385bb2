// User validation and account logon: the account list, the login, the catalogue, the price
// session's logon, and logoff.
#include <korvane/PriceEngine.h>

#include "engine/EngineConstants.h"
#include "engine/TextConversions.h"
#include "platform/Process.h"
#include "platform/Spawn.h"
#include "session/HalPriceQuenSession.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "support/Timings.h"
#include "webservice/KVUserSettings.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/LibrarySettings.h>

#include <chrono>
#include <memory>

namespace Korvane {
namespace {

constexpr const char* kFirstAccessMessage =
    "This is the first time you are accessing this account from this machine. An email has been sent to the account "
    "holder with further instructions.  We take your security seriously.  Please follow the brief process to help us "
    "verify your identity and keep your account(s) safe.";
// Ends in an open query parameter; the encoded reason is appended directly behind the equals sign.
constexpr const char* kPortalPath = "/NoLogin/SiteLogin.aspx?Reason=";

// The session identifier is a credential of the price session: logs show only its end.
std::string MaskedSessionID(const std::string& sessionID)
{
    // "ABCDEFGH" gives "EFGH". Without the length test, size() - 4 would wrap around for a shorter
    // text and substr would throw.
    return sessionID.size() <= 4 ? sessionID : sessionID.substr(sessionID.size() - 4);
}

} // namespace

// Reports only the first thing missing, so the order of the tests decides which code the client
// sees: user and password, vendor token, then the two callbacks. It tests for presence alone;
// whether the credentials are right is left to the service.
enumErrors CPriceEngineClass::CheckParms()
{
    if (m_userID.empty() || m_password.empty()) {
        m_logger->LogFatal("CPriceEngineClass::ValidateUser: Bad User or password");
        return InvalidUserOrPassword;
    }
    if (m_vendorToken.empty()) {
        m_logger->LogFatal("CPriceEngineClass::ValidateUser: Bad VendorID");
        return InvalidApiToken;
    }
    if (OnAdminMessage == nullptr) {
        m_logger->LogFatal("ValidateUser OnAdminMessage Is Not Wired Up.");
        return AdminMessageNotWired;
    }
    if (OnRiskLevelMessage == nullptr) {
        m_logger->LogFatal("ValidateUser OnRiskLevelMessage Is Not Wired Up.");
        return RiskLevelMessageNotWired;
    }
    return NoError;
}

// Rebuilds m_accounts in place and returns that same list whatever happens, so callers must look
// at the error and not at the pointer. When already logged on the list is left untouched.
// Otherwise it is emptied first, and a failure before the service's answer is read leaves it
// empty.
CKVWireAccounts* CPriceEngineClass::GetAccountList(enumErrors* error)
{
    enumErrors ignored = NoError;
    // A caller may pass null; aiming the pointer at a local lets the rest write through it
    // untested.
    if (error == nullptr) error = &ignored;
    // LogonAccount reaches this method through ValidateUser while its own scope is still open, so
    // these scopes nest.
    const OperationScope operation(*this);
    m_logger->LogAppTrace("CPriceEngineClass::GetAccountList User Entered User(" + m_userID + ")");
    std::unique_ptr<KVUserSettings> settings;
    try {
        if (m_priceSession != nullptr && m_priceSession->IsLoggedOn()) {
            *error = AlreadyLoggedOn;
            m_logger->LogWarning("CPriceEngineClass::GetAccountList: User Already Logged On");
        } else {
            m_accounts->RemoveAll();
            *error = LoadErrorCodeMap();
            // Each step runs only if the one before gave NoError, so the first failure is the one
            // reported.
            if (*error == NoError) *error = CheckParms();
            if (*error == NoError) {
                settings.reset(NewUserSettings(m_gateKeeperUrl));
                settings->GetUserAccountsUniqueID(m_userID, m_password, m_vendorToken, m_apiMode);
                *error = static_cast<enumErrors>(settings->GetStatus());
                if (*error != NoError) NoteServiceFailure("GetAccountList", settings.get());
                // The record is named after the user, and each item key in it is an account
                // number. A missing or empty record is no error here: the list stays empty, and
                // LogonAccount later reports NoAccountSet.
                if (*error == NoError && settings->OpenRecord(m_userID) > 0) {
                    std::string itemKey;
                    while (settings->NextItemKey(itemKey)) {
                        auto* account = new CKVWireAccount(engine::LeadingInteger(itemKey));
                        account->setLossLimitValue(settings->GetSetting(m_userID, itemKey, "AcctLimit"));
                        m_accounts->AddAccount(account);
                    }
                }
            }
        }
    } catch (HalException* exception) {
        std::unique_ptr<HalException> owned(exception);
        m_logger->LogFatal("CPriceEngineClass::GetAccountList User Exception(" + owned->GetExceptionText() + ")");
        NoteServiceFailure("GetAccountList", settings.get());
        *error = GateKeeperAccessError;
    } catch (...) {
        m_logger->LogFatal("CPriceEngineClass::GetAccountList User Exception(" + std::to_string(platform::LastErrorNumber()) + ")");
        *error = GateKeeperAccessError;
    }
    m_logger->LogAppTrace("CPriceEngineClass::GetAccountList Leave");
    return m_accounts;
}

// Runs the steps before the price session in order: error texts, account list, login for
// m_accountID, contract catalogue. m_accountID must be set beforehand, as LogonAccount does. After
// NoError m_userSettings stays alive, because LogonAccount still reads the price silo and the GUID
// from it.
enumErrors CPriceEngineClass::ValidateUser()
{
    const std::string enterLine = "CPriceEngineClass::Validate User Entered User(" + m_userID + ") GateKeeperURL(" +
                                  m_gateKeeperUrl + ") DataRequestURL(" + m_dataRequestUrl + ")";
    m_logger->LogAppTrace(enterLine);
    // GetAccountList loads the texts as well; with the map filled here, that second call does not
    // go to the service.
    enumErrors result = LoadErrorCodeMap();
    if (result != NoError) {
        m_logger->LogAppTrace("CPriceEngineClass::Validate LoadErrorCodeMap Failed ErrorCode(" + std::to_string(result) + ")");
    } else {
        m_logger->LogAppTrace(enterLine);
        try {
            if (m_priceSession->IsLoggedOn()) {
                m_logger->LogWarning("CPriceEngineClass::ValidateUser: User Already Logged On");
                result = AlreadyLoggedOn;
            } else {
                delete m_userSettings;
                // Nulled at once because GetAccountList may fail or throw before a new client is
                // made. The handler below passes this pointer to NoteServiceFailure, which accepts
                // null but not a deleted object.
                m_userSettings = nullptr;
                {
                    std::lock_guard<std::mutex> guard(m_subscriptionsLock);
                    m_subscriptions.clear();
                }
                // This also runs CheckParms, so empty credentials or missing callbacks stop the
                // validation before the login request.
                GetAccountList(&result);
                if (result != NoError) {
                    m_logger->LogAppTrace("CPriceEngineClass::ValidateUser GetAccountList Failed ErrorCode(" +
                                          std::to_string(result) + ")");
                } else {
                    m_userSettings = NewUserSettings(m_gateKeeperUrl);
                    m_userSettings->LoginForAccountUniqueID(m_userID, m_password, m_vendorToken, m_accountID, m_apiMode);
                    m_sessionPassword = m_userSettings->GetSessionPassword();
                    const auto loginResult = static_cast<enumErrors>(m_userSettings->GetStatus());
                    const std::string reason = m_userSettings->GetUserMessage();
                    // Comes before the status test, so a message opens the portal for accepted and
                    // refused logins alike. In unattended mode no program is started.
                    if (m_apiMode != APIModeUnattended && !reason.empty()) LaunchKorvaneClientPortal(reason);
                    if (loginResult == NoError) {
                        m_dtcOptIn = m_userSettings->GetIsDTCOptIn();
                        m_logger->LogWarning("CPriceEngineClass::ValidateUser: BuildUserAccountContractInfo");
                        // The catalogue's result becomes the result of the validation: an accepted
                        // login whose contracts could not be loaded counts as failed, and
                        // LogonAccount then opens no price session.
                        result = BuildUserAccountContractInfo();
                        m_logger->LogAppTrace("CPriceEngineClass::ValidateUser BuildUserAccountContractInfo Returned ErrorCode(" +
                                              std::to_string(result) + ")");
                        m_logger->LogWarning("CPriceEngineClass::ValidateUser: Done BuildUserAccountContractInfo");
                    } else {
                        NoteServiceFailure("ValidateUser", m_userSettings);
                        if (loginResult == NewMachineVerification) fireAdminMessage(kFirstAccessMessage);
                        m_logger->LogWarning("CPriceEngineClass::ValidateUser LogonForAccount Error ErrorCode(" +
                                             std::to_string(loginResult) + ")");
                        result = loginResult;
                    }
                }
            }
        } catch (HalException* exception) {
            // Only HalException is handled here. Anything else passes on to the caller;
            // LogonAccount turns it into SocketError.
            std::unique_ptr<HalException> owned(exception);
            m_logger->LogFatal("CPriceEngineClass::Validate User Exception(" + owned->GetExceptionText() + ")");
            NoteServiceFailure("ValidateUser", m_userSettings);
            result = GateKeeperAccessError;
        }
    }
    m_logger->LogAppTrace("CPriceEngineClass::Validate User Leave");
    return result;
}

// Validates the user, opens the price session and blocks until its answer arrives or the wait runs
// out. Once the session has opened, the account's contracts are returned even if the logon was
// then refused or timed out, so success is told by the error and not by a non-null return. The
// OnLogonAccount callback gets the same error code.
CKVWireAccountContractCollection* CPriceEngineClass::LogonAccount(int32_t accountID, enumErrors* error)
{
    enumErrors ignored = NoError;
    if (error == nullptr) error = &ignored;
    const OperationScope operation(*this);
    m_logger->LogAppTrace("CPriceEngineClass::LogonAccount Enter Account(" + std::to_string(accountID) + ")");
    {
        std::lock_guard<std::mutex> guard(m_logonRefusalLock);
        // Emptied at the start so that a refusal from an earlier attempt is not taken for the
        // outcome of this one.
        m_lastLogonRefusal = LogonRefusal{};
    }
    // From here the contract lookups use this account, also on the path below where the session is
    // already logged on and no new logon is made.
    m_accountID = accountID;
    try {
        if (m_priceSession->IsLoggedOn()) {
            *error = AlreadyLoggedOn;
            // The catalogue was built for all accounts at the earlier logon, so another account's
            // contracts can be given without asking the service. An unknown account gives null.
            CKVWireAccountContractCollection* contracts = ContractsOfAccount(accountID);
            if (OnLogonAccount != nullptr) {
                m_logger->LogAppTrace("CPriceEngineClass::LogonAccount User Logged On Calling user callback OnLogonAccount");
                OnLogonAccount(this, m_caller, contracts, AlreadyLoggedOn);
            }
            return contracts;
        }

        *error = ValidateUser();
        if (*error == NoError) {
            // Looked up only now, since ValidateUser has emptied and refilled the list.
            CKVWireAccount* account = m_accounts->getAccount(m_accountID);
            if (account == nullptr) {
                *error = NoAccountSet;
                m_logger->LogWarning("CPriceEngineClass::LogonAccount Account Not Found Account(" + std::to_string(accountID) + ")");
            } else {
                m_priceSilo = m_userSettings->GetSetting(m_userID, std::to_string(accountID), "PriceSilo");
                m_secondaryGUID = m_userSettings->GetSecondaryGUID();
                m_logger->LogAppTrace("CPriceEngineClass::LogonAccount PriceSilo(" + m_priceSilo + ") GUID(" +
                                      MaskedSessionID(m_secondaryGUID) + ")");

                *error = static_cast<enumErrors>(m_priceSession->open(m_priceSilo, m_secondaryGUID, m_priceServerPort));
                // A cancelled call reports GateKeeperAccessError in place of the code that open
                // returned.
                if (*error != NoError && m_cancelCalls) {
                    *error = GateKeeperAccessError;
                    m_logger->LogWarning("CPriceEngineClass::LogonAccount OpenError cancelled");
                } else if (*error != NoError) {
                    m_logger->LogWarning("CPriceEngineClass::LogonAccount OpenError(" + std::to_string(*error) + ")");
                } else {
                    // The answer may have arrived while open returned; the session remembers it.
                    const auto bound = std::chrono::milliseconds(m_timings->logonAnswerWaitMs);
                    // False covers a timeout, a refusal and a cancelled call; the branch below
                    // tells them apart by m_cancelCalls and the refusal code.
                    if (m_priceSession->WaitForLogonAnswer(bound)) {
                        *error = NoError;
                        // firePriceUpdate drops prices while this flag is false, and LogOff clears
                        // it. A later logon has to set it here, because LoadErrorCodeMap sets it
                        // only when it really loads the texts.
                        m_pricesEnabled = true;
                    } else {
                        *error = m_cancelCalls ? GateKeeperAccessError : SocketError;
                        m_logger->LogAppTrace(std::string("CPriceEngineClass::LogonAccount waitforResponse Failed") +
                                              (m_cancelCalls ? " cancelled" : ""));
                        // Callers test for 1; the server's own reason is kept beside it.
                        if (const int32_t refusal = m_priceSession->GetLogonRefusal(); refusal != 0) {
                            const std::string text = GetErrorString(static_cast<enumErrors>(refusal));
                            m_logger->LogWarning("CPriceEngineClass::LogonAccount Refused By Price Server Code(" +
                                                 std::to_string(refusal) + ") Text(" + text + ")");
                            // The text is made before the lock is taken, so the lock is held only
                            // while the refusal is stored.
                            std::lock_guard<std::mutex> guard(m_logonRefusalLock);
                            m_lastLogonRefusal = LogonRefusal{refusal, text};
                        }
                        // open has succeeded, so the session must be closed again when no logon
                        // comes of it.
                        m_priceSession->CloseSession();
                    }
                    if (OnLogonAccount != nullptr) {
                        m_logger->LogAppTrace("CPriceEngineClass::LogonAccount Calling user callback OnLogonAccount");
                        OnLogonAccount(this, m_caller, ContractsOfAccount(m_accountID), *error);
                    }
                    return account->GetAccountContractCollection();
                }
            }
        }
    } catch (HalException* exception) {
        // Thrown by pointer, so it is freed here; its text and code are not passed on.
        delete exception;
        *error = SocketError;
    } catch (...) {
        *error = SocketError;
    }

    // Reached by the failures before the session is open and by exceptions. The client gets null
    // for the contracts, matching the return value.
    if (OnLogonAccount != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::LogonAccount Calling user callback OnLogonAccount");
        // An exception from the client's callback ends here, so the caller still receives null and
        // the error already set.
        try {
            OnLogonAccount(this, m_caller, nullptr, *error);
        } catch (...) {
        }
    }
    m_logger->LogAppTrace("CPriceEngineClass::LogonAccount Leave");
    return nullptr;
}

// Returns a copy made under the lock, so a logon on another thread can't change it while the
// caller reads it. It holds default values when the latest attempt was not refused by the price
// server.
CPriceEngineClass::LogonRefusal CPriceEngineClass::GetLastLogonRefusal() const
{
    std::lock_guard<std::mutex> guard(m_logonRefusalLock);
    return m_lastLogonRefusal;
}

void CPriceEngineClass::LogOff()
{
    m_logger->LogAppTrace("CPriceEngineClass::LogOff Enter");
    // Cleared before the session logs off, so that prices still arriving meanwhile are dropped by
    // firePriceUpdate. Accounts and catalogue are kept.
    m_pricesEnabled = false;
    if (m_priceSession != nullptr) m_priceSession->Logoff();
    m_logger->LogAppTrace("CPriceEngineClass::LogOff Leave");
}

// Unlike GetContract, this answers only while the price session is logged on, even though the
// catalogue outlives LogOff.
CKVWireAccountContractCollection* CPriceEngineClass::GetCurrentAccountContracts()
{
    if (m_priceSession == nullptr || !m_priceSession->IsLoggedOn()) return nullptr;
    return ContractsOfAccount(m_accountID);
}

void CPriceEngineClass::LaunchKorvaneClientPortal(const std::string& reason)
{
    // The reason is free text from the service; it is encoded so that a blank or an ampersand in
    // it can't cut the parameter short.
    const std::string address = LibrarySettings::Get(SettingName::PortalBase) + kPortalPath + engine::PercentEncode(reason);
    platform::StartProgram(LibrarySettings::Get(SettingName::PortalOpener), address);
}

} // namespace Korvane

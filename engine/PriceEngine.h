// The Korvane price engine: the one class a client application uses to log a user on to the
// Halvex platform and receive live prices.
//
//     Korvane::CPriceEngineClass engine(host, vendorToken, user, password, Korvane::APIModeInteractive);
//     engine.OnAdminMessage = MyAdminMessage;          // required before logon
//     engine.OnRiskLevelMessage = MyRiskLevelMessage;  // required before logon
//     engine.OnPriceUpdate = MyPriceUpdate;
//     Korvane::enumErrors error;
//     engine.LogonAccount(accountId, &error);
//     engine.subscribePriceStream("ESH9");
//     ...
//     engine.LogOff();
//
// Callbacks arrive on the library's threads (the price reader above all); a text argument is
// the callback's own copy, a pointer argument is valid only during the call.
#pragma once

#include <korvane/KorvaneExport.h>
#include <korvane/ServiceFailure.h>
#include <korvane/SessionStatus.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane {

namespace platform {
class CancelSignal;
class HttpsConnectionPool;
}
class EngineSessionOwner;
class HalLogger;
class HalPriceQuenSession;
class KVUserSettings;
struct MachineFingerprint;
struct Timings;
class WebServiceClient;
class XercesRuntime;
class CKVWireAccounts;
class CKVWireAccountContractCollection;
class CKVWireContract;
class CWirePrice;
class CPriceEngineClass;

// Result codes. The library's own values are named; every other value is a code of the
// Halvex servers, passed on unchanged (GetErrorString gives its text).
enum enumErrors : int32_t {
    NoError = 0,
    SocketError = 1,
    AlreadyLoggedOn = 7,
    ContractNotFound = 9,
    InvalidUserOrPassword = 13,
    NoAccountSet = 40,
    InvalidApiToken = 56,
    GateKeeperAccessError = 60,
    FatalGateKeeperError = 65,
    NewMachineVerification = 75,
    AdminMessageNotWired = 78,
    RiskLevelMessageNotWired = 79,
};

// Sent as the "mode" of the account service calls. Mode 2 sends the password as held and
// never opens the client portal in a browser.
enum enumAPIMode : int32_t {
    APIModeInteractive = 0,
    APIModeUnattended = 2,
};

// Price depth asked of the price server; the server defines the levels.
enum enumPriceLevel : int32_t {
    PriceLevelDefault = 0,
};

// How prices travel: 0 over the UDP price channel, any other value over the TCP connection.
enum enumPricingProtocol : int32_t {
    PricingProtocolUDP = 0,
    PricingProtocolTCP = 1,
};

using OnSessionDisconnectedCallback = void (*)(CPriceEngineClass* engine, void* caller, std::string reason);
using OnSessionConnectedCallback = void (*)(CPriceEngineClass* engine, void* caller);
using OnSessionReconnectedCallback = void (*)(CPriceEngineClass* engine, void* caller, std::string reason);
using OnPriceUpdateCallback = void (*)(CPriceEngineClass* engine, void* caller, CWirePrice* price);
using OnRawPriceUpdateCallback = void (*)(CPriceEngineClass* engine, void* caller, const unsigned char* record);
using OnAdminMessageCallback = void (*)(CPriceEngineClass* engine, void* caller, std::string message);
using OnRiskLevelMessageCallback = void (*)(CPriceEngineClass* engine, void* caller, int32_t account, double value);
// Beside the platform's callbacks: a reconnect attempt begins (attempt from 1, of limit).
using OnSessionReconnectingCallback = void (*)(CPriceEngineClass* engine, void* caller, int32_t attempt, int32_t limit);
using OnLogonAccountCallback = void (*)(CPriceEngineClass* engine, void* caller,
                                        CKVWireAccountContractCollection* contracts, enumErrors result);

// The directory of the client library's own file, with a trailing '/'.
KORVANE_API std::string GetModuleDirectory();

class KORVANE_API CPriceEngineClass {
public:
    CPriceEngineClass(const std::string& gateKeeperHost, const std::string& vendorToken, const std::string& userID,
                      const std::string& password, enumAPIMode apiMode);
    virtual ~CPriceEngineClass();

    // An engine owns its price session, accounts and settings objects: it cannot be copied.
    CPriceEngineClass(const CPriceEngineClass&) = delete;
    CPriceEngineClass& operator=(const CPriceEngineClass&) = delete;

    // Configuration and state
    void* GetCaller() const { return m_caller.load(); }
    void SetCaller(void* caller) { m_caller.store(caller); }
    std::string GetUserID() const { return m_userID; }
    int32_t GetAccountID() const { return m_accountID.load(); }
    std::string GetVersionNumber() const { return m_versionNumber; }
    std::string GetAPIName() const;
    std::string GetVendorToken() const { return m_vendorToken; }
    std::string GetGateKeeperUrl() const { return m_gateKeeperUrl; }
    std::string GetDataRequestUrl() const { return m_dataRequestUrl; }
    HalLogger* GetLogger() const { return m_logger; }
    KVUserSettings* GetUserSettings() const { return m_userSettings; }
    enumPriceLevel GetPriceLevel() const { return static_cast<enumPriceLevel>(m_priceLevel.load()); }
    enumPricingProtocol GetPricingProtocol() const { return static_cast<enumPricingProtocol>(m_pricingProtocol.load()); }
    int32_t GetSpecialPermissions() const;
    int32_t ChartOptInValue() const;
    bool IsDTCOptin() const { return m_dtcOptIn; }
    bool CheckForTopBook() const { return m_topBookOnly; }
    std::string GetAPILogFileName() const;

    // Ends every web-service call in progress and the waits of a logon for the price server's
    // greeting and logon answer; the operation that runs them fails with 60 (the call's cause
    // is "cancelled"). Callable from any thread; calls that start later run as usual. The
    // destructor does the same and then waits until that operation has left the engine.
    void CancelPendingCalls();

    // User and account logon
    CKVWireAccounts* GetAccountList(enumErrors* error);
    CKVWireAccountContractCollection* LogonAccount(int32_t accountID, enumErrors* error);
    void LogOff();
    CKVWireAccountContractCollection* GetCurrentAccountContracts();

    // Contract catalogue of the current account
    std::string GetSymbolName(int32_t contractID);
    int16_t GetExchange(int32_t contractID);
    CKVWireContract* GetContract(const std::string& symbol);
    CKVWireContract* GetContract(int32_t contractID);

    // Texts of result codes, as the account service supplies them
    std::string GetErrorString(enumErrors code) const;
    // Why the latest failed call of the account service failed (the HTTPS layer's text, the
    // HTTP status, the system's error number): what lies beneath a GateKeeperAccessError.
    // Empty until a call fails; read it on the thread that logs on.
    ServiceFailure GetLastServiceFailure() const { return m_lastServiceFailure; }
    // Why the price server refused the last logon, when LogonAccount failed because it did:
    // the server's code and its text from the error code map. Code 0 when it did not refuse.
    struct LogonRefusal {
        int32_t code = 0;
        std::string text;
    };
    LogonRefusal GetLastLogonRefusal() const;

    // Price subscriptions and pricing settings
    enumErrors subscribePriceStream(int32_t contractID);
    enumErrors subscribePriceStream(const std::string& symbol);
    enumErrors subscribePriceStream(CKVWireContract& contract);
    // Subscribes every contract of the list as subscribePriceStream(id) would, with the same
    // log lines and table entries, but writes all frames in as few sends as fit, in the list's
    // order, with nothing else sent between them. The results stand in the list's order, one
    // per id: NoError, ContractNotFound for an id the account does not have, SocketError when
    // not logged on, for a placeholder contract, or for a frame that did not go out whole
    // (the frames after the first that failed fail too). A duplicate id is sent again and
    // kept once in the table. An empty list sends nothing and gives an empty result.
    std::vector<enumErrors> subscribePriceStream(const std::vector<int32_t>& contractIDs);
    // The same for a braced list of ids, as in subscribePriceStream({488, 490}), which would
    // otherwise be ambiguous with the symbol overload.
    std::vector<enumErrors> subscribePriceStream(std::initializer_list<int32_t> contractIDs)
    {
        return subscribePriceStream(std::vector<int32_t>(contractIDs));
    }
    enumErrors unSubscribePriceStream(const std::string& symbol);
    enumErrors unSubscribePriceStream(int32_t contractID);
    enumErrors unSubscribePriceStream(CKVWireContract& contract);
    enumErrors SetPricingLevel(enumPriceLevel level);
    void SetPricingProtocol(enumPricingProtocol protocol);

    // Session events: the price session calls these; they call the client's callback slots.
    SessionStatusEnums GetSessionStatus() const;
    // While GetSessionStatus is Reconnecting: the attempt under way (from 1) and the number of
    // attempts before the session gives up; 0 and 0 before the first logon.
    int32_t GetReconnectAttempt() const;
    int32_t GetReconnectAttemptLimit() const;
    void fireConnected();
    void fireDisconnected(const std::string& reason);
    void fireReconnected(const std::string& reason);
    void fireAdminMessage(const std::string& message);
    void fireRiskLevelMessage(int32_t account, double value);
    // receivedNs: when the record arrived, nanoseconds since the epoch (0: not known).
    void firePriceUpdate(const unsigned char* record, int64_t receivedNs = 0);
    void fireReconnecting(int32_t attempt, int32_t limit);

    // Valid inside OnPriceUpdate and OnRawPriceUpdate: when the price they are given was
    // received, in nanoseconds since the epoch on the system's real-time clock. Over UDP it is
    // the kernel's receive time of the datagram, over TCP the moment the receive call that
    // brought it returned. 0 outside a price callback, or when the time is not known.
    static int64_t GetPriceReceiveTime();

private:
    // CancelPendingCalls without its log lines: the destructor's, when no call is running.
    void CancelCalls();
    void RetrieveVersionNumber();
    void SetGateKeeperUrl(const std::string& host);
    bool CheckForTopBookOnly();

    enumErrors CheckParms();
    enumErrors ValidateUser();
    void LaunchKorvaneClientPortal(const std::string& reason);
    enumErrors LoadErrorCodeMap();
    // Keeps and logs the cause of a failed account service call, when the call knows one.
    void NoteServiceFailure(const std::string& operation, const WebServiceClient* client);
    enumErrors BuildUserAccountContractInfo();
    std::string SetContractName(const std::string& symbol, int16_t month, int16_t year);
    CKVWireAccountContractCollection* ContractsOfAccount(int32_t accountID) const;
    CKVWireContract* FindContract(int32_t contractID) const;
    CKVWireContract* FindContract(const std::string& text) const;

    enumErrors InternalSubscribeToPriceStream(CKVWireContract& contract);
    enumErrors SubscribeBySymbol(const std::string& symbol);
    enumErrors SubscribeRollOver(const std::string& symbol);
    void Resubscribe();
    // Subscribes the contracts, in this order, in one run of sends; one result per contract.
    std::vector<enumErrors> SubscribeInOneRun(const std::vector<CKVWireContract*>& contracts);
    bool SendToPriceServer(uint8_t type, const unsigned char* body, int32_t length);

    // Marks an operation that makes web-service calls or waits for the price server: the
    // first one in clears the cancel flag (unless the engine is closing), the destructor
    // waits until the last one has left.
    class OperationScope {
    public:
        explicit OperationScope(CPriceEngineClass& engine);
        ~OperationScope();
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

    private:
        CPriceEngineClass& m_engine;
    };
    // A settings object for one account service call, cancelled with the engine's calls.
    // The machine's fingerprint is gathered by the first of them and kept for the engine's life.
    KVUserSettings* NewUserSettings(const std::string& serviceUrl) const;
    mutable std::once_flag m_fingerprintGathered;
    mutable std::unique_ptr<MachineFingerprint> m_fingerprint;
    // Keeps the XML library set up from the first call to the engine's end, so that no call
    // sets it up and tears it down again; null when setting it up failed (each call reports it).
    mutable std::unique_ptr<XercesRuntime> m_xmlRuntime;
    // The connections the engine's account service calls keep between them, so that the
    // calls of one operation (a logon's four) share one connection to each service host;
    // closed when the last operation running leaves the engine.
    std::unique_ptr<platform::HttpsConnectionPool> m_httpsConnections;
    // Raised with m_cancelCalls: ends a price server connect or host lookup in progress.
    std::unique_ptr<platform::CancelSignal> m_cancelSignal;

    // Fields, in the order of the engine's data model.
    std::atomic<void*> m_caller{nullptr};
    std::atomic<int32_t> m_accountID{0};
    int32_t m_priceServerPort = 1869;
    std::string m_userID;
    std::string m_password;
    std::string m_sessionPassword;
    std::string m_versionNumber;
    std::atomic<bool> m_pricesEnabled{false};
    std::string m_vendorToken;
    std::map<int32_t, std::string> m_errorCodeMap;
    bool m_dtcOptIn = false;
    KVUserSettings* m_userSettings = nullptr;
    CKVWireAccounts* m_accounts = nullptr;
    HalPriceQuenSession* m_priceSession = nullptr;
    std::map<int32_t, int32_t> m_subscriptions;
    HalLogger* m_logger = nullptr;
    std::string m_priceSilo;
    std::string m_secondaryGUID;
    std::string m_gateKeeperUrl;
    std::string m_dataRequestUrl;
    enumAPIMode m_apiMode;
    bool m_topBookOnly = false;
    std::atomic<int32_t> m_priceLevel{0};
    std::atomic<int32_t> m_pricingProtocol{0};
    ServiceFailure m_lastServiceFailure;
    mutable std::mutex m_logonRefusalLock;  // m_lastLogonRefusal, read from any thread
    LogonRefusal m_lastLogonRefusal;
    // What the price session reports reaches the engine through this object.
    std::unique_ptr<EngineSessionOwner> m_sessionOwner;
    // The protocol's waits and counts, handed to the price session and the account service calls.
    std::unique_ptr<Timings> m_timings;

public:
    // Callback slots: plain functions that the client assigns before logon.
    OnSessionDisconnectedCallback OnSessionDisconnected = nullptr;
    OnSessionConnectedCallback OnSessionConnected = nullptr;
    OnSessionReconnectedCallback OnSessionReconnected = nullptr;
    OnPriceUpdateCallback OnPriceUpdate = nullptr;
    OnRawPriceUpdateCallback OnRawPriceUpdate = nullptr;
    OnAdminMessageCallback OnAdminMessage = nullptr;
    OnRiskLevelMessageCallback OnRiskLevelMessage = nullptr;
    OnLogonAccountCallback OnLogonAccount = nullptr;
    // Optional: on the reconnect thread, as each attempt of a reconnect cycle begins.
    OnSessionReconnectingCallback OnSessionReconnecting = nullptr;

private:
    // Guards m_subscriptions, which the client's thread changes while the price reader
    // resubscribes after a reconnect.
    mutable std::mutex m_subscriptionsLock;
    // Serialises whole subscription operations (frame and table change together), so a
    // resubscription on the reader thread never brings back a contract the client's thread
    // has just dropped. Recursive: Resubscribe subscribes, and a callback may subscribe.
    std::recursive_mutex m_subscriptionOperationLock;

    // Cancellation of web-service calls and logon waits, and the operations in progress.
    std::atomic<bool> m_cancelCalls{false};
    std::mutex m_operationsLock;
    std::condition_variable m_operationsDone;
    int m_operationsRunning = 0;  // under m_operationsLock
    bool m_closing = false;       // under m_operationsLock; set by the destructor

    // The library's own tests reach the engine's state through this class; clients never see it.
    friend class CPriceEngineTestAccess;
};

} // namespace Korvane

// The simulator's account service: SOAP 1.2 over HTTPS on one address, port 1869 by default.
// Two endpoints: /zorv/RuruZuroda.asmx answers GetUserAccountsUniqueID and
// LoginForAccountUniqueID, /zorv/ClientDataRequests.asmx answers GetUserContractsByMode and
// GetEventDescriptions. It checks the vendor token and the password (deciphered with the
// PASSWORD_KEY setting unless the API mode is 2), issues the session GUID of a login through
// the SessionRegistry, can answer a first access from an unknown machine with 75, and answers
// any status on command. It makes its own TLS certificate at Start and writes the CA file.
//
// Threads: the HTTPS server's accept thread (started by Start, joined by Stop) and its worker
// pool; every handler takes the service's one lock for the state that commands change.
#pragma once

#include "sim/SimData.h"
#include "sim/SimDataSet.h"
#include "sim/SoapMessage.h"
#include "sim/TlsCertificate.h"
#include "webservice/XercesRuntime.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace Korvane::sim {

struct AccountServiceOptions {
    std::string address = "127.0.0.1";  // dotted IPv4 address to listen on (and to certify)
    uint16_t port = 1869;
    std::string caFilePath;     // where Start writes the CA certificate (PEM); empty: not written
    std::string priceSiloHost;  // "PriceSilo" of every account; empty: each account's own priceSilo
    bool firstAccessCheck = false;  // answer a login from an unknown machine with 75, once
    size_t maxRequestBytes = size_t{1} << 20;  // larger requests are refused unread
    ResultEscaping resultEscaping = ResultEscaping::Standard;  // how answers carry the result document
    EventReport report;  // logins as they are answered
};

// The methods by name, as the client sends them.
namespace AccountMethod {
inline constexpr const char* GetUserAccounts = "GetUserAccountsUniqueID";
inline constexpr const char* Login = "LoginForAccountUniqueID";
inline constexpr const char* GetUserContracts = "GetUserContractsByMode";
inline constexpr const char* GetEventDescriptions = "GetEventDescriptions";
} // namespace AccountMethod

// Status numbers the service answers with.
namespace AccountStatus {
inline constexpr int32_t Ok = 0;
inline constexpr int32_t InvalidUserOrPassword = 13;
inline constexpr int32_t InvalidApiToken = 56;
inline constexpr int32_t VendorAuthenticationError = 61;
inline constexpr int32_t NoAccounts = 64;
inline constexpr int32_t AuthorizationError = 68;
inline constexpr int32_t NewMachineVerification = 75;
inline constexpr int32_t StatusWithGuid = 77;
} // namespace AccountStatus

class AccountService {
public:
    AccountService(AccountServiceOptions options, const SimDataSet& data, SessionRegistry& sessions);
    ~AccountService();  // stops and joins
    AccountService(const AccountService&) = delete;
    AccountService& operator=(const AccountService&) = delete;

    // Makes the certificate, writes the CA file, binds the address and starts serving.
    // False with LastError() telling why; true also when already serving.
    bool Start();
    void Stop();
    bool IsServing() const { return m_serving.load(); }
    std::string LastError() const;

    // One control command; returns one reply line beginning with "ok" or "error:".
    //   status <method|all> <code> [guid]   answer every later call of the method with code
    //                                       (77 carries guid, or a fresh one)
    //   status clear [method]               back to normal answers
    //   first-access on|off                 the first login from an unknown machine gets 75
    //   machines forget                     every machine is unknown again
    //   calls                               the number of calls of each method
    //   hold <method|all>                   later calls of the method get no answer until
    //                                       "hold clear" or Stop (a service that hangs)
    //   hold clear
    //   help
    std::string HandleCommand(const std::string& line);

    // Calls of a method since Start (any answer, refused ones included), and of all methods.
    size_t CallCount(const std::string& method) const;
    size_t TotalCalls() const;
    // True once the method has been called count times since Start, within the time-out.
    bool WaitForCalls(const std::string& method, size_t count, std::chrono::milliseconds timeout) const;
    // The parameters of the method's last call, empty when there was none.
    std::map<std::string, std::string> LastParameters(const std::string& method) const;

    const AccountServiceOptions& Options() const { return m_options; }
    // The service's URLs, "https://<address>:<port>/zorv/...".
    std::string GateKeeperUrl() const;
    std::string DataRequestUrl() const;
    // The CA certificate of the running service as PEM; empty before Start.
    std::string CaCertificatePem() const;

    // The key by which machines are told apart: the fingerprint parameters of a call.
    static std::string MachineKey(const std::map<std::string, std::string>& parameters);

    // Answers one request as the HTTPS handler does (path, content type, body); returns the
    // HTTP status and fills the answer body. Public for tests that bypass the transport.
    int Answer(const std::string& path, const std::string& contentType, const std::string& body, std::string& answer);

private:
    struct ForcedStatus {
        int32_t status = 0;
        std::string guid;
    };
    struct CallResult;

    std::string AnswerGetUserAccounts(const std::map<std::string, std::string>& p);
    std::string AnswerLogin(const std::map<std::string, std::string>& p);
    std::string AnswerGetUserContracts(const std::map<std::string, std::string>& p);
    std::string AnswerGetEventDescriptions(const std::map<std::string, std::string>& p);
    // The user when login, password (by API mode) and token check out; otherwise null and status.
    const SimUser* Authenticate(const std::map<std::string, std::string>& p, const char* tokenParameter, int32_t& status) const;
    std::optional<ForcedStatus> ForcedStatusFor(const std::string& method) const;
    std::string PriceSiloOf(const SimAccount& account) const;
    void ServeThreadProc();

    const AccountServiceOptions m_options;
    const SimDataSet& m_data;
    SessionRegistry& m_sessions;
    XercesRuntime m_xmlRuntime;

    mutable std::mutex m_lock;  // guards everything below that commands and handlers change
    std::map<std::string, ForcedStatus> m_forced;  // method or "all"
    bool m_firstAccessCheck;
    std::map<std::string, std::set<std::string>> m_knownMachines;  // login -> machine keys
    std::map<std::string, size_t> m_calls;
    std::map<std::string, std::map<std::string, std::string>> m_lastParameters;
    std::string m_lastError;
    std::set<std::string> m_held;  // methods (or "all") whose answers wait
    bool m_stopping = false;       // releases every held answer
    mutable std::condition_variable m_changed;  // a call arrived, or the holds changed

    mutable std::mutex m_lifecycle;  // Start, Stop and the certificate
    std::unique_ptr<TlsCertificate> m_certificate;
    std::unique_ptr<httplib::SSLServer> m_server;
    std::thread m_serveThread;
    std::atomic<bool> m_serving{false};
    std::atomic<bool> m_serveThreadDone{false};
};

} // namespace Korvane::sim

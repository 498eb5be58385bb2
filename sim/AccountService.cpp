/*
 * Runs an HTTPS SOAP 1.2 service that answers four account methods from a simulated data set.
 * Start generates a certificate, binds the port and hands the accept loop to its own thread;
 * worker threads pass each POST to Answer, which checks the envelope, counts the call, waits while
 * the method is held, and then builds a forced status or the real answer. HandleCommand changes
 * forced statuses, holds and known machines while requests run. m_lifecycle guards starting and
 * stopping, m_lock guards the state requests share, and m_lifecycle is taken first when both are
 * needed.
 */
#include "sim/AccountService.h"

#include "platform/Process.h"
#include "resources/ErrorTexts.h"
#include "sim/SoapMessage.h"
#include "webservice/Base64.h"
#include "webservice/PasswordCipher.h"
#include "webservice/WebServiceClient.h"

#include <korvane/LibrarySettings.h>

#include <httplib.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <sstream>
#include <vector>

namespace Korvane::sim {
namespace {

// These paths serve the URLs, the method table and the path check in Answer. Start spells them
// again as route patterns, so a changed path has to change there too.
constexpr const char* kGateKeeperPath = "/zorv/RuruZuroda.asmx";
constexpr const char* kDataRequestPath = "/zorv/ClientDataRequests.asmx";
constexpr const char* kAnswerContentType = "application/soap+xml; charset=utf-8";

// Texts of the service's own statuses that the library's table leaves out.
const std::map<int32_t, std::string> kServiceOnlyTexts = {
    {75, "First access to this account from this machine: the account holder has been sent the verification steps."},
    {77, "The request failed; the status GUID identifies the cause."},
};

// The name is what a SOAP body must carry and the key of the call, hold and forced status maps.
// The alias is only a shorthand for HandleCommand, and the path is the one endpoint that accepts
// the method.
struct MethodEntry {
    const char* name;
    const char* alias;
    const char* path;
};
// A new entry also needs its own branch in Answer, whose last else takes whatever the earlier
// branches did not match.
const MethodEntry kMethods[] = {
    {AccountMethod::GetUserAccounts, "accounts", kGateKeeperPath},
    {AccountMethod::Login, "login", kGateKeeperPath},
    {AccountMethod::GetUserContracts, "contracts", kDataRequestPath},
    {AccountMethod::GetEventDescriptions, "events", kDataRequestPath},
};

// The returned entry lies in the static table, so the pointer stays valid for the life of the
// program. Callers test for null themselves, because "all" is a valid command target but not an
// entry.
const MethodEntry* FindMethod(const std::string& nameOrAlias)
{
    for (const MethodEntry& entry : kMethods) {
        if (nameOrAlias == entry.name || nameOrAlias == entry.alias) return &entry;
    }
    return nullptr;
}

std::string Lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative values, which plain
    // char can give for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The action parameter of a SOAP 1.2 content type, quoted or not; empty when there is none.
std::string ActionParameter(const std::string& contentType)
{
    // Each pass moves to the next semicolon and tests the parameter behind it. In
    // "application/soap+xml; charset=utf-8; action=urn:a/B" the first pass sees "charset", the
    // second finds "action=" and returns "urn:a/B".
    size_t at = 0;
    while ((at = contentType.find(';', at)) != std::string::npos) {
        ++at;
        while (at < contentType.size() && (contentType[at] == ' ' || contentType[at] == '\t')) ++at;
        // Seven characters are the length of "action=". Near the end of the text substr returns
        // fewer, which simply fails the comparison.
        if (Lower(contentType.substr(at, 7)) != "action=") continue;
        at += 7;
        if (at < contentType.size() && contentType[at] == '"') {
            // A quoted value runs to the closing quote, so a semicolon inside it is kept. Without
            // a closing quote the rest of the text is taken.
            const size_t end = contentType.find('"', at + 1);
            return contentType.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        }
        const size_t end = contentType.find(';', at);
        return contentType.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    return {};
}

// Accepts a whole decimal number and nothing else: "-5" passes, while "", "+5", " 5", "12x" and a
// number beyond 32 bits fail. After "12x" value already holds 12, so callers must look at the
// result before using it.
bool StrictInteger(const std::string& text, int32_t& value)
{
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    auto [last, failure] = std::from_chars(begin, end, value);
    return failure == std::errc() && last == end && begin != end;
}

std::string NumberText(double value)
{
    // to_chars writes the shortest text that reads back as the same double and ignores the locale,
    // so 12.5 becomes "12.5" even where the decimal sign is a comma.
    char text[64];
    auto [end, failure] = std::to_chars(text, text + sizeof text, value);
    return failure == std::errc() ? std::string(text, end) : std::string("0");
}

bool SameSecret(const std::string& a, const std::string& b)
{
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where the contents differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string StatusOnly(int32_t status)
{
    return ResultMarkup().Open("Result").Attribute("Status", std::to_string(status)).Finish();
}

std::string ErrorWithGuid(int32_t status, const std::string& guid)
{
    return ResultMarkup().Open("Error").Attribute("Status", std::to_string(status)).Attribute("StatusGuid", guid).Finish();
}

// A missing parameter and an empty one look the same to the callers.
std::string Param(const std::map<std::string, std::string>& p, const char* name)
{
    auto found = p.find(name);
    return found == p.end() ? std::string() : found->second;
}

} // namespace

AccountService::AccountService(AccountServiceOptions options, const SimDataSet& data, SessionRegistry& sessions)
    : m_options(std::move(options)), m_data(data), m_sessions(sessions), m_firstAccessCheck(m_options.firstAccessCheck)
{
    // The machines listed in the data are loaded only here. A restart through Stop and Start does
    // not load them again.
    for (const SimUser& user : m_data.Users()) {
        m_knownMachines[user.login].insert(user.knownMachines.begin(), user.knownMachines.end());
    }
}

AccountService::~AccountService()
{
    // The serving thread and the request handlers use this object through a captured pointer, so
    // they must have ended before its members are destroyed.
    Stop();
}

std::string AccountService::LastError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastError;
}

// Returns true at once when already serving. On failure it returns false and leaves the reason for
// LastError. Forced statuses, holds and known machines set before a start stay in force.
bool AccountService::Start()
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    if (m_serving) return true;
    // Takes m_lock itself, so it must not be called with that lock held.
    auto fail = [this](const std::string& why) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastError = why;
        return false;
    };

    std::string error;
    std::unique_ptr<TlsCertificate> certificate = TlsCertificate::Generate(m_options.address, error);
    if (!certificate) return fail(error);
    if (!m_options.caFilePath.empty() && !certificate->WriteCaFile(m_options.caFilePath, error)) return fail(error);

    auto server = std::make_unique<httplib::SSLServer>(certificate->ServerCertificate(), certificate->ServerKey());
    if (!server->is_valid()) return fail("the TLS server could not be set up with the certificate");
    // The library's default would share the port with another server on the same address
    // (SO_REUSEPORT) and split the connections between them; one listener per address it is.
    server->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // Answers go out as several writes (headers, body); without no-delay each exchange would
    // wait on the client's delayed acknowledgement.
    server->set_tcp_nodelay(true);
    server->set_payload_max_length(m_options.maxRequestBytes);
    server->set_read_timeout(10, 0);
    server->set_write_timeout(30, 0);
    // Runs on the server's worker threads, several at a time if several requests arrive together.
    // An exception ends here as a 500 with a fault, replacing any answer text built so far.
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        std::string answer;
        try {
            response.status = Answer(request.path, request.get_header_value("Content-Type"), request.body, answer);
        } catch (...) {
            response.status = 500;
            answer = SoapFault("Receiver", "the service failed on this request");
        }
        response.set_content(answer, kAnswerContentType);
    };
    server->Post(R"(/zorv/RuruZuroda\.asmx)", handler);
    server->Post(R"(/zorv/ClientDataRequests\.asmx)", handler);
    // The endpoints take only POST, as a SOAP 1.2 service without the web method feature does.
    const auto postOnly = [](const httplib::Request&, httplib::Response& response) {
        response.status = 405;
        response.set_header("Allow", "POST");
    };
    server->Get(R"(/zorv/RuruZuroda\.asmx)", postOnly);
    server->Get(R"(/zorv/ClientDataRequests\.asmx)", postOnly);
    // Binding is a separate step from accepting so that a port already in use is reported to the
    // caller of Start and not lost on the serving thread.
    if (!server->bind_to_port(m_options.address, m_options.port)) {
        // The error number is read before the message is put together, since later calls may
        // overwrite it.
        const int error = platform::LastErrorNumber();
        return fail("cannot listen on " + m_options.address + ":" + std::to_string(m_options.port) + ": " +
                    platform::ErrorText(error));
    }

    {
        // The counters are cleared here and not in Stop, so they can still be read after a stop.
        // m_stopping has to be false before the thread starts, or the first requests would be
        // answered with 503.
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
        m_lastParameters.clear();
        m_stopping = false;
        m_lastError.clear();
    }
    m_certificate = std::move(certificate);
    m_server = std::move(server);
    // Cleared before the thread exists; clearing it afterwards could wipe out the true set by a
    // thread that ended at once.
    m_serveThreadDone = false;
    m_serveThread = std::thread([this] { ServeThreadProc(); });
    // The server library offers no signal for "accepting now"; until it runs, a stop would
    // not reach it. The wait is bounded and ends as soon as the accept loop has started.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The done flag ends the wait early when the accept loop returns without ever having run.
    while (!m_server->is_running() && !m_serveThreadDone && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!m_server->is_running()) {
        m_server->stop();
        m_serveThread.join();
        m_server.reset();
        m_certificate.reset();
        return fail("the HTTPS server did not start on " + m_options.address);
    }
    m_serving = true;
    return true;
}

void AccountService::ServeThreadProc()
{
    // The server's TLS writes can meet a client that has hung up; its worker threads, started
    // from here, inherit the blocked signal and see EPIPE instead.
    platform::BlockBrokenPipeSignal();
    // Blocks for as long as the server accepts connections and returns after Stop has stopped it.
    m_server->listen_after_bind();
    m_serveThreadDone = true;
}

void AccountService::Stop()
{
    // Held until the threads are joined, so a second caller waits and then finds no server. Code
    // that answers requests must not take this lock, because Stop waits for that code to finish
    // while holding it.
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    if (!m_server) return;
    {
        // Held answers end first: the server's workers are joined when it stops.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    // Wakes the requests waiting in Answer; they see m_stopping and end with 503.
    m_changed.notify_all();
    m_server->stop();
    if (m_serveThread.joinable()) m_serveThread.join();
    m_server.reset();
    m_serving = false;
}

std::string AccountService::CaCertificatePem() const
{
    std::lock_guard<std::mutex> lifecycle(m_lifecycle);
    // Stop keeps the certificate, so the text can still be read after a stop. It is empty until a
    // start has succeeded.
    return m_certificate ? m_certificate->CaCertificatePem() : std::string();
}

std::string AccountService::GateKeeperUrl() const
{
    return "https://" + m_options.address + ":" + std::to_string(m_options.port) + kGateKeeperPath;
}

std::string AccountService::DataRequestUrl() const
{
    return "https://" + m_options.address + ":" + std::to_string(m_options.port) + kDataRequestPath;
}

// Takes the full method name; an alias such as "login" is not translated here. Only requests that
// passed the checks in Answer are counted, including those still held.
size_t AccountService::CallCount(const std::string& method) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_calls.find(method);
    return found == m_calls.end() ? 0 : found->second;
}

bool AccountService::WaitForCalls(const std::string& method, size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The condition is tested on each notification, and Answer notifies as soon as it has counted
    // a call. A test can therefore hold a method, wait here until the request is in, and then
    // change the state before releasing it.
    return m_changed.wait_for(lock, timeout, [&] {
        auto found = m_calls.find(method);
        return found != m_calls.end() && found->second >= count;
    });
}

size_t AccountService::TotalCalls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    size_t total = 0;
    for (const auto& [method, count] : m_calls) total += count;
    return total;
}

std::map<std::string, std::string> AccountService::LastParameters(const std::string& method) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_lastParameters.find(method);
    // Returns a copy, so the result stays unchanged when the next request replaces the stored
    // parameters.
    return found == m_lastParameters.end() ? std::map<std::string, std::string>() : found->second;
}

// Joins the four parameters in a fixed order, as in "U1|M1|PC|bob"; a missing one leaves its place
// empty. The known machines of the data set go into the same sets, so they have to be written in
// this form and order.
std::string AccountService::MachineKey(const std::map<std::string, std::string>& parameters)
{
    return Param(parameters, "UUID") + "|" + Param(parameters, "MacAddress") + "|" + Param(parameters, "MachineName") + "|" +
           Param(parameters, "MachineUser");
}

// Returns the HTTP status and fills answer. The checks run from the outside in: path, content
// type, envelope, method, namespace, action. A request that fails one of them is neither counted
// nor held.
int AccountService::Answer(const std::string& path, const std::string& contentType, const std::string& body, std::string& answer)
{
    if (path != kGateKeeperPath && path != kDataRequestPath) {
        answer = SoapFault("Sender", "no service at " + path);
        return 404;
    }
    // rfind with position 0 tests the start of the text only, so parameters such as the charset
    // may follow.
    if (Lower(contentType).rfind("application/soap+xml", 0) != 0) {
        answer = SoapFault("Sender", "a SOAP 1.2 request has the content type application/soap+xml");
        return 415;
    }
    SoapRequest request;
    std::string error;
    std::string faultCode;
    if (!ReadSoapRequest(body, request, error, faultCode)) {
        answer = SoapFault(faultCode, error);
        // The SOAP 1.2 HTTP binding: a Sender fault is the client's error, the others are 500.
        return faultCode == "Sender" ? 400 : 500;
    }
    const MethodEntry* method = FindMethod(request.method);
    // FindMethod also accepts aliases, so the name is compared again: over SOAP only the full name
    // is valid, and only at the method's own path.
    if (method == nullptr || request.method != method->name || path != method->path) {
        answer = SoapFault("Sender", "no method " + request.method + " at " + path);
        return 400;
    }
    const std::string serviceNamespace = LibrarySettings::Get(SettingName::ServiceNamespace);
    if (request.methodNamespace != serviceNamespace) {
        answer = SoapFault("Sender", "the method element is not in the service namespace " + serviceNamespace);
        return 400;
    }
    const std::string action = ActionParameter(contentType);
    // The action is optional. When present it must be the namespace, a slash and the method, so
    // with a namespace "urn:a" the method B needs "urn:a/B".
    if (!action.empty() && action != serviceNamespace + "/" + request.method) {
        answer = SoapFault("Sender", "the action " + action + " does not name the method of the body");
        return 400;
    }

    std::optional<ForcedStatus> forced;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        ++m_calls[request.method];
        m_lastParameters[request.method] = request.parameters;
        m_changed.notify_all();
        // The wait gives up m_lock, so other requests and commands go on meanwhile. Stopping ends
        // it even if the hold is still set, and a request that was not held also gets the 503 once
        // stopping has begun.
        m_changed.wait(lock, [&] { return m_stopping || (m_held.count(request.method) == 0 && m_held.count("all") == 0); });
        if (m_stopping) {
            answer = SoapFault("Receiver", "the service is stopping");
            return 503;
        }
    }
    // Read only after the hold, so a status set while the request was waiting applies to it.
    forced = ForcedStatusFor(request.method);

    std::string result;
    // A forced status replaces the whole answer, without checking the login data or issuing a
    // session. The GUID is sent only with StatusWithGuid; with another status it is stored but
    // left out of the answer.
    if (forced) {
        result = forced->status == AccountStatus::StatusWithGuid ? ErrorWithGuid(forced->status, forced->guid)
                                                                 : StatusOnly(forced->status);
    } else if (request.method == AccountMethod::GetUserAccounts) {
        result = AnswerGetUserAccounts(request.parameters);
    } else if (request.method == AccountMethod::Login) {
        result = AnswerLogin(request.parameters);
        // Called for refused logins too, but not for forced ones. It runs on the request's worker
        // thread without m_lock, and must not call Stop, which waits for that thread.
        if (m_options.report) m_options.report("account service: login of user " + Param(request.parameters, "LoginName"));
    } else if (request.method == AccountMethod::GetUserContracts) {
        result = AnswerGetUserContracts(request.parameters);
    } else {
        result = AnswerGetEventDescriptions(request.parameters);
    }
    // Refusals by the account methods also travel as HTTP 200; the client finds them in the Status
    // attribute of the result.
    answer = SoapAnswer(request.method, serviceNamespace, result, m_options.resultEscaping);
    return 200;
}

std::optional<AccountService::ForcedStatus> AccountService::ForcedStatusFor(const std::string& method) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_forced.find(method);
    // A method's own entry wins over "all". With "all" set to 5 and Login set to 0, Login answers
    // 0 and the other methods 5; clearing Login's entry brings it back to 5.
    if (found == m_forced.end()) found = m_forced.find("all");
    if (found == m_forced.end()) return std::nullopt;
    return found->second;
}

// Returns the user with status Ok, or null with the status to send. The order of checks decides
// which status a request with several errors gets: login name, then token, then password. The
// token parameter's name differs between the methods.
const SimUser* AccountService::Authenticate(const std::map<std::string, std::string>& p, const char* tokenParameter,
                                            int32_t& status) const
{
    const SimUser* user = m_data.FindUser(Param(p, "LoginName"));
    if (user == nullptr) {
        status = AccountStatus::InvalidUserOrPassword;
        return nullptr;
    }
    const std::string token = Param(p, tokenParameter);
    // A user without listed tokens accepts any token that is not empty; otherwise the token must
    // equal one of the list.
    const bool tokenAccepted = user->vendorTokens.empty()
                                   ? !token.empty()
                                   : std::any_of(user->vendorTokens.begin(), user->vendorTokens.end(),
                                                 [&](const std::string& accepted) { return SameSecret(accepted, token); });
    if (!tokenAccepted) {
        status = AccountStatus::InvalidApiToken;
        return nullptr;
    }
    // API mode 2 sends the password as held; every other mode sends it enciphered.
    std::string password = Param(p, "Password");
    if (LeadingDecimal(Param(p, "mode")) != 2) {
        std::string deciphered;
        // A failed deciphering leaves an empty password, which cannot match because the next check
        // refuses users whose stored password is empty.
        if (!DecipherPassword(password, deciphered)) deciphered.clear();
        password.swap(deciphered);
    }
    if (user->password.empty() || !SameSecret(password, user->password)) {
        status = AccountStatus::InvalidUserOrPassword;
        return nullptr;
    }
    status = AccountStatus::Ok;
    return user;
}

std::string AccountService::PriceSiloOf(const SimAccount& account) const
{
    // A host set in the options replaces the silo of every account, which lets all logins be
    // pointed at one price server.
    if (!m_options.priceSiloHost.empty()) return m_options.priceSiloHost;
    return account.priceSilo;
}

std::string AccountService::AnswerGetUserAccounts(const std::map<std::string, std::string>& p)
{
    int32_t status = 0;
    const SimUser* user = Authenticate(p, "APIToken", status);
    if (user == nullptr) return StatusOnly(status);
    if (user->accounts.empty()) return StatusOnly(AccountStatus::NoAccounts);
    ResultMarkup markup;
    markup.Open("Result").Attribute("Status", "0").Open("Record").Attribute("Key", user->login);
    for (int32_t id : user->accounts) {
        const SimAccount* account = m_data.FindAccount(id);
        // An id without an account in the data is skipped. If that leaves none, the answer is
        // still status 0, with an empty record.
        if (account == nullptr) continue;
        // Each item is closed so that the next becomes its sibling, while the record and the
        // result stay open until Finish.
        markup.Open("Item").Attribute("Key", std::to_string(id)).Field("AcctLimit", account->lossLimit).Close();
    }
    return markup.Finish();
}

std::string AccountService::AnswerLogin(const std::map<std::string, std::string>& p)
{
    int32_t status = 0;
    const SimUser* user = Authenticate(p, "APIToken", status);
    if (user == nullptr) return StatusOnly(status);
    int32_t accountId = 0;
    const SimAccount* account = nullptr;
    // The account must be a clean number, belong to this user and exist in the data. Any other
    // case leaves account null and ends in the same AuthorizationError.
    if (StrictInteger(Param(p, "acctID"), accountId) &&
        std::find(user->accounts.begin(), user->accounts.end(), accountId) != user->accounts.end()) {
        account = m_data.FindAccount(accountId);
    }
    if (account == nullptr) return StatusOnly(AccountStatus::AuthorizationError);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The first access from a machine is answered with 75 once; the machine is known from then on.
        const bool known = !m_knownMachines[user->login].insert(MachineKey(p)).second;
        // The machine was recorded above even when the check is off, so one that logged in
        // meanwhile is not challenged after the check is switched on.
        if (m_firstAccessCheck && !known) return StatusOnly(AccountStatus::NewMachineVerification);
    }
    // Issued only after all the checks, so a refused login or a first-access answer leaves no
    // session in the registry.
    const std::string guid = m_sessions.Issue(user->login, account->id);
    ResultMarkup markup;
    markup.Open("Result")
        .Attribute("Status", "0")
        .Attribute("SessionPassword", Base64EncodeString(RandomCredential(8)))
        .Attribute("SecondaryGUID", guid)
        .Attribute("IsDTCOptIn", user->dtcOptIn ? "true" : "false")
        .Attribute("SpecialPermissions", std::to_string(user->specialPermissions))
        .Attribute("ChartingOptIn", std::to_string(user->chartingOptIn));
    // Has to come before the record is opened, because an attribute belongs to the element opened
    // last.
    if (!user->userMessage.empty()) markup.Attribute("UserMessage", user->userMessage);
    markup.Open("Record").Attribute("Key", user->login);
    markup.Open("Item").Attribute("Key", std::to_string(account->id)).Field("PriceSilo", PriceSiloOf(*account));
    return markup.Finish();
}

std::string AccountService::AnswerGetUserContracts(const std::map<std::string, std::string>& p)
{
    int32_t status = 0;
    const SimUser* user = Authenticate(p, "vendorID", status);
    if (user == nullptr) return StatusOnly(status);
    size_t contractCount = 0;
    for (int32_t id : user->accounts) {
        if (const SimAccount* account = m_data.FindAccount(id)) contractCount += account->contracts.size();
    }
    ResultMarkup markup;
    // Sizes the text in advance so that it need not grow repeatedly: 10 contracts reserve 4264.
    // Contracts missing from the data are counted too, which only reserves a little more.
    markup.Reserve(contractCount * 420 + 64);
    markup.Open("Result").Attribute("Status", "0");
    for (int32_t id : user->accounts) {
        const SimAccount* account = m_data.FindAccount(id);
        if (account == nullptr) continue;
        markup.Open("Record").Attribute("Key", std::to_string(account->id));
        // A contract listed under two accounts appears in both records, since each account has its
        // own.
        for (int32_t contractId : account->contracts) {
            const SimContract* c = m_data.FindContract(contractId);
            if (c == nullptr) continue;
            markup.Open("Item")
                .Attribute("Key", std::to_string(c->id))
                .Field("Exchange_Id", std::to_string(c->exchangeId))
                .Field("Contract_Month", std::to_string(c->month))
                .Field("Contract_Year", std::to_string(c->year))
                .Field("Enum_Price_Format", std::to_string(c->priceFormat))
                .Field("Contract_Symbol", c->symbol)
                .Field("Contract_Name", c->name)
                .Field("Expiration_Date", c->expirationDate)
                .Field("Tickvalue_In_Currency", NumberText(c->tickValue))
                .Field("Settle_Price_In_Ticks", std::to_string(c->settlePriceInTicks))
                .Field("Currency_Name", c->currency)
                .Close();
        }
        markup.Close();
    }
    return markup.Finish();
}

std::string AccountService::AnswerGetEventDescriptions(const std::map<std::string, std::string>& p)
{
    // This method checks no user: the vendorID is compared with the library's event token alone.
    if (!SameSecret(Param(p, "vendorID"), LibrarySettings::Get(SettingName::EventToken))) {
        return StatusOnly(AccountStatus::VendorAuthenticationError);
    }
    ResultMarkup markup;
    markup.Open("Result").Attribute("Status", "0").Open("Record").Attribute("Key", "Events");
    // Events in the data replace the built-in texts entirely; the two sources are not merged.
    if (!m_data.Events().empty()) {
        for (const SimEventText& event : m_data.Events()) {
            markup.Open("Item").Attribute("Key", event.key).Field("Description", event.description).Close();
        }
        return markup.Finish();
    }
    for (int32_t code = 0; code < 100; ++code) {
        auto own = kServiceOnlyTexts.find(code);
        // The service's own text wins over the library's table. A code from 0 to 99 that neither
        // source knows gets no item.
        const char* text = own != kServiceOnlyTexts.end() ? own->second.c_str() : GetDefaultErrorText(code);
        if (text == nullptr) continue;
        markup.Open("Item").Attribute("Key", std::to_string(code)).Field("Description", text).Close();
    }
    return markup.Finish();
}

// Takes one command line and returns one reply that starts with "ok" or "error:". It can be called
// while requests are being answered; each command takes m_lock only around the state it touches.
std::string AccountService::HandleCommand(const std::string& line)
{
    std::istringstream input(line);
    std::vector<std::string> words;
    // Words are split at white space and there is no quoting, so an argument cannot contain a
    // space.
    for (std::string word; input >> word;) words.push_back(word);
    if (words.empty()) return "error: empty command";
    const std::string& verb = words[0];

    if (verb == "help") {
        return "ok commands: status <method|all> <code> [guid] | status clear [method] | first-access on|off | "
               "machines forget | calls | hold <method|all> | hold clear; methods: accounts login contracts events or their full names";
    }
    if (verb == "status") {
        if (words.size() >= 2 && words[1] == "clear") {
            std::lock_guard<std::mutex> guard(m_lock);
            if (words.size() == 2) {
                // The bare form empties the whole map. "status clear all" removes only the entry
                // named "all" and leaves those of single methods in force.
                m_forced.clear();
                return "ok status cleared";
            }
            const MethodEntry* method = FindMethod(words[2]);
            if (method == nullptr && words[2] != "all") return "error: unknown method " + words[2];
            m_forced.erase(method != nullptr ? method->name : "all");
            return "ok status cleared for " + std::string(method != nullptr ? method->name : "all");
        }
        if (words.size() < 3 || words.size() > 4) return "error: usage: status <method|all> <code> [guid]";
        const MethodEntry* method = FindMethod(words[1]);
        if (method == nullptr && words[1] != "all") return "error: unknown method " + words[1];
        ForcedStatus forced;
        if (!StrictInteger(words[2], forced.status)) return "error: not a status number: " + words[2];
        if (words.size() == 4) {
            forced.guid = words[3];
        } else if (forced.status == AccountStatus::StatusWithGuid) {
            // A GUID is made up only for the status that sends one, and it is repeated in the
            // reply so the caller can compare it with what the client reports.
            forced.guid = NewGuid();
        }
        // Stored under the full name even when an alias was typed, because Answer looks up the
        // name from the SOAP body.
        const std::string target = method != nullptr ? method->name : "all";
        std::lock_guard<std::mutex> guard(m_lock);
        m_forced[target] = forced;
        return "ok status " + target + " " + std::to_string(forced.status) + (forced.guid.empty() ? "" : " " + forced.guid);
    }
    if (verb == "first-access") {
        if (words.size() != 2 || (words[1] != "on" && words[1] != "off")) return "error: usage: first-access on|off";
        std::lock_guard<std::mutex> guard(m_lock);
        m_firstAccessCheck = words[1] == "on";
        return "ok first-access " + words[1];
    }
    if (verb == "machines") {
        if (words.size() != 2 || words[1] != "forget") return "error: usage: machines forget";
        std::lock_guard<std::mutex> guard(m_lock);
        // Also forgets the machines that came with the data set. With the first-access check on,
        // the next login from each machine is challenged again.
        m_knownMachines.clear();
        return "ok machines forgotten";
    }
    if (verb == "hold") {
        if (words.size() != 2) return "error: usage: hold <method|all> | hold clear";
        if (words[1] == "clear") {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_held.clear();
            }
            // Needed because held requests test the hold only when notified; without it they would
            // stay asleep after the clear.
            m_changed.notify_all();
            return "ok hold cleared";
        }
        const MethodEntry* method = FindMethod(words[1]);
        if (method == nullptr && words[1] != "all") return "error: unknown method " + words[1];
        const std::string target = method != nullptr ? method->name : "all";
        std::lock_guard<std::mutex> guard(m_lock);
        // Holds add up and are released only together, by "hold clear". Requests that have already
        // passed the wait in Answer are not affected.
        m_held.insert(target);
        return "ok hold " + target;
    }
    if (verb == "calls") {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string reply = "ok calls";
        // Goes through the method table and not the counters, so methods that were never called
        // are listed with 0 and the order stays the same.
        for (const MethodEntry& entry : kMethods) {
            auto found = m_calls.find(entry.name);
            reply.append(1, ' ').append(entry.name).append(1, '=');
            reply += std::to_string(found == m_calls.end() ? 0 : found->second);
        }
        return reply;
    }
    return "error: unknown command " + verb + " (help lists the commands)";
}

} // namespace Korvane::sim

/*
 * Settles what a tool logs on with and, when a logon fails, turns the result code into advice on
 * standard error. TakeCredentials runs before the engine exists and fills the caller's strings in
 * place; ExplainLogonFailure runs afterwards and asks the engine for details of the failure. The
 * LogonFailure it returns tells the caller whether the service was out of reach or said no, from
 * which kvbridge picks its exit status.
 */
#include "tools/kvquote/AccountLogon.h"

#include "resources/ErrorTexts.h"
#include "tools/kvquote/EmbeddedSimulator.h"
#include "tools/kvquote/FailureAdvice.h"
#include "tools/kvquote/PasswordSource.h"

#include <iostream>

namespace Korvane::kvquote {
namespace {

// "210001, 210002": the accounts the user may log on to.
std::string AccountNumbers(CKVWireAccounts& accounts)
{
    std::string numbers;
    for (int32_t i = 0; i < accounts.GetNumberOfAccounts(); ++i) {
        if (!numbers.empty()) numbers += ", ";
        numbers += std::to_string(accounts.GetAtIndex(i)->getAccountID());
    }
    return numbers;
}

bool HasAccount(CKVWireAccounts& accounts, int32_t accountID)
{
    for (int32_t i = 0; i < accounts.GetNumberOfAccounts(); ++i) {
        if (accounts.GetAtIndex(i)->getAccountID() == accountID) return true;
    }
    return false;
}

} // namespace

bool TakeCredentials(const std::string& program, const EmbeddedSimulator* simulator, const std::string& passwordFile,
                     std::string& host, std::string& vendorToken, std::string& user, std::string& caFile, std::string& password)
{
    // The simulator's values replace whatever was given for host, token and user. Only a CA file
    // named by the caller is kept.
    if (simulator != nullptr) {
        host = simulator->Host();
        vendorToken = simulator->VendorToken();
        user = simulator->User();
        password = simulator->Password();
        if (caFile.empty()) caFile = simulator->CaFile();
        return true;
    }
    // An empty text from HostProblem means the host is acceptable. The check comes first, so
    // nobody is asked for a password for a host that cannot be used.
    if (const std::string problem = HostProblem(host); !problem.empty()) {
        std::cerr << program << ": --host " << host << ": " << problem
                  << ". Give the bare host name of the account service, e.g. quotes.example.com.\n";
        return false;
    }
    return ReadPassword(program, passwordFile, user, password, std::cerr);
}

std::string CodeText(const CPriceEngineClass& engine, enumErrors code)
{
    std::string text = engine.GetErrorString(code);
    // Position 0 makes rfind a test for a prefix. The library's default replaces the engine's text
    // only when there is one; otherwise the "Unknown Error Code:" text stays.
    if (text.rfind("Unknown Error Code:", 0) == 0) {
        if (const char* fallback = GetDefaultErrorText(code)) text = fallback;
    }
    return std::to_string(code) + " " + text;
}

LogonFailure ExplainLogonFailure(const std::string& program, const CPriceEngineClass& engine, const std::string& step,
                                 enumErrors code, const std::string& host, int32_t account, CKVWireAccounts* accounts)
{
    std::cerr << program << ": " << step << " failed: " << CodeText(engine, code) << "\n";
    // The only case that counts as unreachable. It returns early because the hints below concern
    // logons that were answered.
    if (code == GateKeeperAccessError) {
        std::cerr << program << ": cause: " << ExplainServiceFailure(engine.GetLastServiceFailure(), host) << "\n";
        std::cerr << program << ": the library's log has the details: " << engine.GetAPILogFileName() << "\n";
        return LogonFailure::Unreachable;
    }
    if (code == InvalidUserOrPassword) std::cerr << program << ": check --user and the password.\n";
    if (code == InvalidApiToken) std::cerr << program << ": check --vendor-token.\n";
    // An --account of someone else: the service's code (68) names no account, so say which are the user's.
    if (accounts != nullptr && account != 0 && !HasAccount(*accounts, account)) {
        std::cerr << program << ": the user has no account " << account << "; the user's accounts: "
                  << (accounts->GetNumberOfAccounts() > 0 ? AccountNumbers(*accounts) : "none")
                  << " (give one with --account, or leave it out to take the first).\n";
    } else if (code == NoAccountSet && account == 0) {
        std::cerr << program << ": the user has no accounts.\n";
    }
    if (code == SocketError) {
        // A code of 0 means that no refusal by the price server was recorded, so the message can
        // only suggest another try and point to the log.
        const CPriceEngineClass::LogonRefusal refusal = engine.GetLastLogonRefusal();
        if (refusal.code != 0) {
            std::cerr << program << ": the price server refused the logon: " << refusal.code
                      << (refusal.text.empty() ? std::string() : " " + refusal.text) << "\n";
        } else {
            std::cerr << program << ": the price server did not accept the session; try again, or see "
                      << engine.GetAPILogFileName() << "\n";
        }
    }
    return LogonFailure::Refused;
}

} // namespace Korvane::kvquote

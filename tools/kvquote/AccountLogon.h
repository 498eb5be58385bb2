// The logon of kvquote and the tools that log on as it does (kvbridge): what it logs on with,
// and a failed logon explained with what to do. The password comes from PasswordSource.h.
#pragma once

#include <korvane/KVWireTypes.h>
#include <korvane/PriceEngine.h>

#include <cstdint>
#include <string>

namespace Korvane::kvquote {

class EmbeddedSimulator;

// What the engine logs on with. With the simulator (started): its host, vendor token, demo
// user and password, and its CA file unless one was given. Else the host given is checked and
// the password read. False, with the reason on standard error naming the program, when the
// host is not a bare host name or no password came: a bad command line.
bool TakeCredentials(const std::string& program, const EmbeddedSimulator* simulator, const std::string& passwordFile,
                     std::string& host, std::string& vendorToken, std::string& user, std::string& caFile, std::string& password);

// "62 Some text": a result code with the service's text, else the library's own default.
std::string CodeText(const CPriceEngineClass& engine, enumErrors code);

enum class LogonFailure : uint8_t {
    Refused,      // the service or the price server said no
    Unreachable,  // the account service could not be reached
};

// Says on standard error why the account list or the logon (step) failed and what to do.
// account: the one asked for, 0 for the user's first; accounts: the user's, once known.
LogonFailure ExplainLogonFailure(const std::string& program, const CPriceEngineClass& engine, const std::string& step,
                                 enumErrors code, const std::string& host, int32_t account, CKVWireAccounts* accounts = nullptr);

} // namespace Korvane::kvquote

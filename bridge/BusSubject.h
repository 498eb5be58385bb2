// The subjects the gateway publishes on: halvex.<account>.price.<exchange>.<contract> for a
// contract's prices, halvex.<account>.session for the session's events. A NATS subject is
// tokens split by '.', and a token may hold no space or other white space, no '.', and no
// '*' or '>' (the wildcards); such a byte of a contract's name, and '%' itself, each as
// %HH (two upper-case hex digits), so a name maps to one token and back. docs/bus.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Korvane::bridge {

// One token of text: every byte NATS forbids in a token, every byte outside printable ASCII
// and '%' as %HH; an empty text as "%" alone.
std::string SubjectToken(std::string_view text);
// The text of a token SubjectToken made; empty for a token it cannot have made.
std::optional<std::string> TokenText(std::string_view token);

std::string PriceSubject(int32_t account, int32_t exchange, std::string_view contract);
std::string SessionSubject(int32_t account);
// Every price subject of the account, and every subject of one contract's name on any exchange.
std::string AccountPriceSubjects(int32_t account);
std::string ContractPriceSubjects(int32_t account, std::string_view contract);
// The JetStream stream that keeps the account's last values.
std::string PriceStreamName(int32_t account);

} // namespace Korvane::bridge

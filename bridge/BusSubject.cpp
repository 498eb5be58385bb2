/*
 * Builds the subjects and the stream name that publisher and reader must agree on, and escapes
 * contract names so that each fits in one token. SubjectToken and TokenText are inverses and share
 * KeptAsIs, which keeps the mapping one to one.
 */
#include "bridge/BusSubject.h"

namespace Korvane::bridge {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool KeptAsIs(unsigned char c)
{
    // The bounds leave out space, control bytes, DEL and everything above ASCII. '%' is refused
    // because it starts an escape.
    return c > 0x20 && c < 0x7F && c != '.' && c != '*' && c != '>' && c != '%';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    // Lower-case digits are refused, as SubjectToken writes upper case only; "%2e" and "%2E" would
    // otherwise be two tokens for one text.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string SubjectToken(std::string_view text)
{
    // A token may not be empty. A lone "%" cannot clash with another text, since a real escape has
    // two digits after it.
    if (text.empty()) return "%";
    std::string token;
    token.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (KeptAsIs(byte)) {
            token += c;
        } else {
            token += '%';
            // The byte is unsigned here, so a char above 0x7F cannot give a negative index.
            // "ES.H7" becomes "ES%2EH7": '.' is 0x2E, high half 2, low half 14, which is 'E'.
            token += kHex[byte >> 4];
            token += kHex[byte & 0x0F];
        }
    }
    return token;
}

std::optional<std::string> TokenText(std::string_view token)
{
    if (token == "%") return std::string();
    if (token.empty()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < token.size(); ++i) {
        const auto byte = static_cast<unsigned char>(token[i]);
        if (byte != '%') {
            if (!KeptAsIs(byte)) return std::nullopt;
            text += token[i];
            continue;
        }
        // Both digits must lie inside the token: "%2E" has i + 2 = 2 below its size of 3, while
        // "%2" fails.
        if (i + 2 >= token.size()) return std::nullopt;
        const int high = HexValue(token[i + 1]);
        const int low = HexValue(token[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const auto decoded = static_cast<unsigned char>(high * 16 + low);
        if (KeptAsIs(decoded)) return std::nullopt;  // SubjectToken keeps such a byte as it is
        text += static_cast<char>(decoded);
        i += 2;
    }
    return text;
}

std::string PriceSubject(int32_t account, int32_t exchange, std::string_view contract)
{
    return "halvex." + std::to_string(account) + ".price." + std::to_string(exchange) + "." + SubjectToken(contract);
}

std::string SessionSubject(int32_t account)
{
    return "halvex." + std::to_string(account) + ".session";
}

std::string AccountPriceSubjects(int32_t account)
{
    return "halvex." + std::to_string(account) + ".price.>";
}

std::string ContractPriceSubjects(int32_t account, std::string_view contract)
{
    // The '*' stands for exactly one token, the exchange, so the contract's name must stay a
    // single token for the pattern to match.
    return "halvex." + std::to_string(account) + ".price.*." + SubjectToken(contract);
}

std::string PriceStreamName(int32_t account)
{
    // Joined with underscores because JetStream allows no '.' in a stream name.
    return "HALVEX_" + std::to_string(account) + "_PRICES";
}

} // namespace Korvane::bridge

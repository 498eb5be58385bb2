/*
 * Number parsing and text building for the engine, done by independent functions that share no
 * mutable state and can be called in any order. The two parsers report no error: text without a
 * number gives 0, so a caller cannot tell that from a real zero.
 */
#include "engine/TextConversions.h"

#include <charconv>
#include <cstdlib>
#include <limits>

namespace Korvane::engine {

int32_t LeadingInteger(std::string_view text)
{
    size_t position = 0;
    while (position < text.size() && (text[position] == ' ' || (text[position] >= '\t' && text[position] <= '\r'))) ++position;
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) negative = text[position++] == '-';
    int64_t value = 0;
    for (; position < text.size() && text[position] >= '0' && text[position] <= '9'; ++position) {
        value = value * 10 + (text[position] - '0');
        // Stopping once past 2147483648 keeps the 64-bit value from overflowing on long digit
        // runs, yet lets -2147483648 through exactly. For 99999999999 the loop ends at 9999999999,
        // which is clamped below.
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) break;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

double DecimalNumber(std::string_view text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin < end && *begin == ' ') ++begin;
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are skipped first.
    if (begin < end && *begin == '+') ++begin;
    double value = 0;
    auto result = std::from_chars(begin, end, value);
    // Text after the number is ignored: 12.5abc gives 12.5. A number outside the range of double
    // gives 0.
    return result.ec == std::errc() ? value : 0.0;
}

std::string CutAtFirstBlank(std::string_view text)
{
    return std::string(text.substr(0, text.find(' ')));
}

std::string PercentEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    // Unsigned, so bytes from 0x80 up give valid table indexes: 0xE9 becomes %E9.
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                                c == '.' || c == '_' || c == '~';
        if (unreserved) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0x0F];
        }
    }
    return encoded;
}

std::string ContractName(const std::string& symbol, int16_t month, int16_t year)
{
    // The blank at index 0 lets the month index the table directly, from 1 for F to 12 for Z;
    // month 0 appends the blank.
    static const char kMonthCodes[] = " FGHJKMNQUVXZ";
    std::string name = symbol;
    if (month >= 0 && month <= 12) name += kMonthCodes[month];
    // In C++ the remainder of a negative year is negative; std::abs leaves a single digit without
    // a sign.
    name += std::to_string(std::abs(year % 10));
    return name;
}

} // namespace Korvane::engine

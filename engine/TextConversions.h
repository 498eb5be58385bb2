// The conversions the engine applies to texts of the account service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Korvane::engine {

// Leading white space, an optional sign, then decimal digits; 0 when there are none. Values
// beyond 32 bits are clamped.
int32_t LeadingInteger(std::string_view text);
// A decimal floating-point number; 0 when the text is not one.
double DecimalNumber(std::string_view text);
// Everything before the first blank (code 32).
std::string CutAtFirstBlank(std::string_view text);
// Percent-encoding of a URI query value: every byte but the unreserved ones as %XX.
std::string PercentEncode(const std::string& text);
// Symbol, month code and the last digit of the year, e.g. ES, 3, 2019 -> ESH9. A month
// outside 0 to 12 has no code: the symbol is followed by the digit alone.
std::string ContractName(const std::string& symbol, int16_t month, int16_t year);

} // namespace Korvane::engine

// Prices of one contract as text and numbers, through the contract's own price format.
#pragma once

#include <korvane/KVWireEnums.h>

#include <cstdint>
#include <string>

namespace Korvane::kvquote {

std::string PriceText(enumPriceFormatCode format, int32_t ticks);
double PriceNumber(enumPriceFormatCode format, int32_t ticks);
// A change of price with its sign: "+1.25", "-0.50", "0.00".
std::string ChangeText(enumPriceFormatCode format, int32_t ticks);

} // namespace Korvane::kvquote

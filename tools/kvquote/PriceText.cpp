/*
 * Formats through a throwaway CKVWireContract that carries just the price format, its other
 * arguments being zeros and empty strings.
 */
#include "tools/kvquote/PriceText.h"

#include <korvane/CKVWireContract.h>

namespace Korvane::kvquote {
namespace {

CKVWireContract FormatOnly(enumPriceFormatCode format)
{
    return CKVWireContract(0, 0, 0, 0, format, std::string(), std::string());
}

} // namespace

std::string PriceText(enumPriceFormatCode format, int32_t ticks)
{
    return FormatOnly(format).formatPrice(ticks);
}

double PriceNumber(enumPriceFormatCode format, int32_t ticks)
{
    return FormatOnly(format).getPrice(ticks);
}

std::string ChangeText(enumPriceFormatCode format, int32_t ticks)
{
    std::string text = PriceText(format, ticks);
    // Zero stays without a sign, and a negative price is left as PriceText gave it.
    if (ticks > 0) text.insert(text.begin(), '+');
    return text;
}

} // namespace Korvane::kvquote

/*
 * Converts tick counts to prices. Ticks are first scaled to whole units of the last decimal as a
 * 64-bit integer, then divided by a power of ten or cut into digits.
 */
#include <korvane/CKVWireContract.h>

#include <cmath>
#include <cstdlib>

namespace Korvane {

CKVWireContract::CKVWireContract(int32_t contractID, int16_t exchangeID, int16_t month, int16_t year,
                                 enumPriceFormatCode priceFormat, const std::string& symbol,
                                 const std::string& name)
    : m_contractID(contractID), m_exchangeID(exchangeID), m_month(month), m_year(year),
      m_priceFormat(priceFormat), m_symbol(symbol), m_name(name)
{
}

double CKVWireContract::getTickSize() const
{
    if (!hasKnownPriceFormat()) return 0.0;
    // Code 252 gives 25 / 10^2 = 0.25.
    return static_cast<double>(m_priceFormat / 10) / std::pow(10.0, getPriceDecimals());
}

double CKVWireContract::getPrice(int32_t ticks) const
{
    if (!hasKnownPriceFormat()) return ticks;
    return static_cast<double>(ScaledPrice(ticks)) / std::pow(10.0, getPriceDecimals());
}

std::string CKVWireContract::formatPrice(int32_t ticks) const
{
    if (!hasKnownPriceFormat()) return std::to_string(ticks);
    // Integer arithmetic throughout, so the text is exact for every tick size.
    const int64_t scaled = ScaledPrice(ticks);
    const int decimals = getPriceDecimals();
    int64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    // The sign is written separately because a price between -1 and 0 has a whole part of 0, which
    // would lose it.
    const int64_t magnitude = std::llabs(scaled);
    std::string text = scaled < 0 ? "-" : "";
    text += std::to_string(magnitude / unit);
    if (decimals > 0) {
        const std::string fraction = std::to_string(magnitude % unit);
        text += '.';
        // Restores the leading zeros that to_string drops: scaled 605 with two decimals leaves 5,
        // which needs one zero to give "6.05". The remainder is below unit, so its digits never
        // outnumber decimals.
        text.append(static_cast<size_t>(decimals) - fraction.size(), '0');
        text += fraction;
    }
    return text;
}

} // namespace Korvane

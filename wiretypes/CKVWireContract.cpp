#include <korvane/CKVWireContract.h>

namespace Korvane {

CKVWireContract::CKVWireContract(int32_t contractID, int16_t exchangeID, int16_t month, int16_t year,
                                 enumPriceFormatCode priceFormat, const std::string& symbol,
                                 const std::string& name)
    : m_contractID(contractID), m_exchangeID(exchangeID), m_month(month), m_year(year),
      m_priceFormat(priceFormat), m_symbol(symbol), m_name(name)
{
}

} // namespace Korvane

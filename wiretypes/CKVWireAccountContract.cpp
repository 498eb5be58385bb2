/*
 * Hands every constructor argument to the contract held inside the entry; the previous settlement
 * price is not among them and stays 0 until set.
 */
#include <korvane/CKVWireAccountContract.h>

namespace Korvane {

CKVWireAccountContract::CKVWireAccountContract(int32_t contractID, int16_t exchangeID, int16_t month,
                                               int16_t year, enumPriceFormatCode priceFormat,
                                               const std::string& symbol, const std::string& name)
    : m_contract(contractID, exchangeID, month, year, priceFormat, symbol, name)
{
}

} // namespace Korvane

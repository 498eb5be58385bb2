// One tradable contract as the price server and the account service know it.
#pragma once

#include <korvane/KVWireEnums.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <string>

namespace Korvane {

class KVWIRE_API CKVWireContract {
public:
    CKVWireContract() = default;
    // name: the contract in exchange notation, e.g. "ESH9"; symbol: the product, e.g. "ES".
    CKVWireContract(int32_t contractID, int16_t exchangeID, int16_t month, int16_t year,
                    enumPriceFormatCode priceFormat, const std::string& symbol, const std::string& name);
    virtual ~CKVWireContract() = default;

    int32_t getContractID() const { return m_contractID; }
    int16_t getExchangeID() const { return m_exchangeID; }
    int16_t getMonth() const { return m_month; }
    int16_t getYear() const { return m_year; }
    enumPriceFormatCode getPriceFormat() const { return m_priceFormat; }
    std::string getSymbol() const { return m_symbol; }
    std::string getName() const { return m_name; }
    enumContractTypes getContractType() const { return m_contractType; }
    double getTickValue() const { return m_tickValue; }

    void setContractType(enumContractTypes type) { m_contractType = type; }
    // Value of one tick in the contract's currency.
    void setTickValue(double value) { m_tickValue = value; }

private:
    int32_t m_contractID = 0;
    int16_t m_exchangeID = 0;
    int16_t m_month = 0;
    int16_t m_year = 0;
    enumPriceFormatCode m_priceFormat = PriceFormatDefault;
    enumContractTypes m_contractType = ContractTypeUnknown;
    double m_tickValue = 0.0;
    std::string m_symbol;
    std::string m_name;
};

} // namespace Korvane

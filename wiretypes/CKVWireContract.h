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

    // The price format code read as decimals and tick size (see enumPriceFormatCode).
    bool hasKnownPriceFormat() const { return m_priceFormat >= 10; }
    // Decimals shown; 0 for a format the library does not know.
    int getPriceDecimals() const { return hasKnownPriceFormat() ? static_cast<int>(m_priceFormat % 10) : 0; }
    // Size of one tick as a price; 0 for a format the library does not know.
    double getTickSize() const;
    // A price in ticks as a decimal number; the ticks themselves for an unknown format.
    double getPrice(int32_t ticks) const;
    // A price in ticks as text with the format's decimals ("6902.25", "-0.015625"); the plain
    // ticks in decimal for an unknown format.
    std::string formatPrice(int32_t ticks) const;

    void setContractType(enumContractTypes type) { m_contractType = type; }
    // Value of one tick in the contract's currency.
    void setTickValue(double value) { m_tickValue = value; }

private:
    // Ticks times the tick size counted in units of the last decimal shown.
    int64_t ScaledPrice(int32_t ticks) const { return static_cast<int64_t>(ticks) * (m_priceFormat / 10); }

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

// A contract as one account sees it: the contract itself and the account's view of it.
#pragma once

#include <korvane/CKVWireContract.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <string>

namespace Korvane {

class KVWIRE_API CKVWireAccountContract {
public:
    CKVWireAccountContract(int32_t contractID, int16_t exchangeID, int16_t month, int16_t year,
                           enumPriceFormatCode priceFormat, const std::string& symbol,
                           const std::string& name);
    virtual ~CKVWireAccountContract() = default;

    // The contract held inside this entry; valid as long as the entry.
    CKVWireContract* getWireContract() { return &m_contract; }
    const CKVWireContract* getWireContract() const { return &m_contract; }

    // Previous settlement price in ticks.
    void setPreviousSettle(int32_t ticks) { m_previousSettle = ticks; }
    int32_t getPreviousSettle() const { return m_previousSettle; }

private:
    CKVWireContract m_contract;
    int32_t m_previousSettle = 0;
};

} // namespace Korvane

// The contracts of the account an engine logged on to, copied at logon: a price or a batch
// row reads its symbol and price format here, so nothing in Python points into the engine,
// which frees its own contract objects at log-off. Read and written only with the GIL held.
#pragma once

#include <korvane/CKVWireContract.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Korvane::python {

struct ContractInfo {
    explicit ContractInfo(const CKVWireContract& from) : wire(from), tickSize(from.getTickSize()) {}
    const CKVWireContract& contract() const { return wire; }
    // Ticks as a price: the ticks themselves for a format the library does not know.
    double Price(int32_t ticks) const { return tickSize > 0 ? ticks * tickSize : static_cast<double>(ticks); }

    const CKVWireContract wire;
    const double tickSize;
};

class ContractBook {
public:
    void Replace(std::vector<std::shared_ptr<ContractInfo>> contracts)
    {
        m_byId.clear();
        m_ordered = std::move(contracts);
        for (const auto& info : m_ordered) m_byId[info->contract().getContractID()] = info;
    }
    // Null for a contract the account does not hold (or before logon).
    const std::shared_ptr<ContractInfo>* Find(int32_t id) const
    {
        const auto found = m_byId.find(id);
        return found == m_byId.end() ? nullptr : &found->second;
    }
    const std::vector<std::shared_ptr<ContractInfo>>& All() const { return m_ordered; }

private:
    std::vector<std::shared_ptr<ContractInfo>> m_ordered;
    std::unordered_map<int32_t, std::shared_ptr<ContractInfo>> m_byId;
};

} // namespace Korvane::python

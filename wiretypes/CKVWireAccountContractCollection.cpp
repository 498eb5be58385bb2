#include <korvane/CKVWireAccountContractCollection.h>

namespace Korvane {

CKVWireAccountContractCollection::~CKVWireAccountContractCollection() = default;

void CKVWireAccountContractCollection::AddAccountContract(CKVWireAccountContract* contract)
{
    if (contract != nullptr)
        m_contracts.emplace_back(contract);
}

CKVWireAccountContract* CKVWireAccountContractCollection::GetWireAccountContract(int32_t contractID) const
{
    for (const auto& entry : m_contracts)
        if (entry->getWireContract()->getContractID() == contractID)
            return entry.get();
    return nullptr;
}

CKVWireAccountContract* CKVWireAccountContractCollection::GetWireAccountContract(const std::string& text) const
{
    // A contract whose name or symbol came empty from the account service is never found by text.
    if (text.empty())
        return nullptr;
    // The engine subscribes by the name in exchange notation; a bare symbol is the fallback.
    for (const auto& entry : m_contracts)
        if (entry->getWireContract()->getName() == text)
            return entry.get();
    for (const auto& entry : m_contracts)
        if (entry->getWireContract()->getSymbol() == text)
            return entry.get();
    return nullptr;
}

int32_t CKVWireAccountContractCollection::GetNumberOfContracts() const
{
    return static_cast<int32_t>(m_contracts.size());
}

CKVWireAccountContract* CKVWireAccountContractCollection::GetAtIndex(int32_t index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_contracts.size())
        return nullptr;
    return m_contracts[static_cast<std::size_t>(index)].get();
}

void CKVWireAccountContractCollection::RemoveAll()
{
    m_contracts.clear();
}

} // namespace Korvane

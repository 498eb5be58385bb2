#include <korvane/CKVWireAccountContractCollection.h>

namespace Korvane {

CKVWireAccountContractCollection::~CKVWireAccountContractCollection() = default;

void CKVWireAccountContractCollection::AddAccountContract(CKVWireAccountContract* contract)
{
    if (contract == nullptr)
        return;
    m_contracts.emplace_back(contract);
    // try_emplace keeps an entry already there (lookups find the one added first) and makes
    // no node for a key it has: many contracts of an account share a symbol.
    const CKVWireContract* wire = contract->getWireContract();
    m_byId.try_emplace(wire->getContractID(), contract);
    m_byName.try_emplace(wire->getName(), contract);
    m_bySymbol.try_emplace(wire->getSymbol(), contract);
}

CKVWireAccountContract* CKVWireAccountContractCollection::GetWireAccountContract(int32_t contractID) const
{
    const auto found = m_byId.find(contractID);
    return found == m_byId.end() ? nullptr : found->second;
}

CKVWireAccountContract* CKVWireAccountContractCollection::GetWireAccountContract(const std::string& text) const
{
    // A contract whose name or symbol came empty from the account service is never found by text.
    if (text.empty())
        return nullptr;
    // The engine subscribes by the name in exchange notation; a bare symbol is the fallback.
    if (const auto found = m_byName.find(text); found != m_byName.end())
        return found->second;
    if (const auto found = m_bySymbol.find(text); found != m_bySymbol.end())
        return found->second;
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
    m_byId.clear();
    m_byName.clear();
    m_bySymbol.clear();
    m_contracts.clear();
}

} // namespace Korvane

// The contracts of one account. The collection owns every entry added to it.
#pragma once

#include <korvane/CKVWireAccountContract.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Korvane {

class KVWIRE_API CKVWireAccountContractCollection {
public:
    CKVWireAccountContractCollection() = default;
    virtual ~CKVWireAccountContractCollection();
    CKVWireAccountContractCollection(const CKVWireAccountContractCollection&) = delete;
    CKVWireAccountContractCollection& operator=(const CKVWireAccountContractCollection&) = delete;

    // Takes ownership of contract; null is ignored. Entries keep the order they were added in.
    // When two entries share an id or a text, lookups find the one added first.
    void AddAccountContract(CKVWireAccountContract* contract);

    // The entry whose contract has this id, or null.
    CKVWireAccountContract* GetWireAccountContract(int32_t contractID) const;
    // The entry whose contract name (exchange notation, e.g. "ESH9") equals text exactly;
    // failing that, the first whose symbol (e.g. "ES") equals it; otherwise null. Case matters;
    // an empty text finds nothing.
    CKVWireAccountContract* GetWireAccountContract(const std::string& text) const;

    int32_t GetNumberOfContracts() const;
    // The entry at index (0 up to GetNumberOfContracts - 1), or null outside that range.
    CKVWireAccountContract* GetAtIndex(int32_t index) const;

    // Deletes every entry. Pointers handed out before become invalid.
    void RemoveAll();

private:
    std::vector<std::unique_ptr<CKVWireAccountContract>> m_contracts;
    // The first entry for each id, name and symbol, kept as entries are added (a contract's
    // id, name and symbol never change), so a lookup is no scan of the whole account.
    std::unordered_map<int32_t, CKVWireAccountContract*> m_byId;
    std::unordered_map<std::string, CKVWireAccountContract*> m_byName;
    std::unordered_map<std::string, CKVWireAccountContract*> m_bySymbol;
};

} // namespace Korvane

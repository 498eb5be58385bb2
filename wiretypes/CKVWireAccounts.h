// The accounts of a user. The collection owns every account added to it.
#pragma once

#include <korvane/CKVWireAccount.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Korvane {

class KVWIRE_API CKVWireAccounts {
public:
    CKVWireAccounts() = default;
    virtual ~CKVWireAccounts();
    CKVWireAccounts(const CKVWireAccounts&) = delete;
    CKVWireAccounts& operator=(const CKVWireAccounts&) = delete;

    // Takes ownership of account; null is ignored. Accounts keep the order they were added in;
    // when two share an id, getAccount finds the one added first.
    void AddAccount(CKVWireAccount* account);

    // The account with this id, or null.
    CKVWireAccount* getAccount(int32_t accountID) const;

    int32_t GetNumberOfAccounts() const;
    // The account at index (0 up to GetNumberOfAccounts - 1), or null outside that range.
    CKVWireAccount* GetAtIndex(int32_t index) const;

    // Deletes every account and its contracts. Pointers handed out before become invalid.
    void RemoveAll();

private:
    std::vector<std::unique_ptr<CKVWireAccount>> m_accounts;
};

} // namespace Korvane

// One trading account of a user and the contracts it may trade or watch.
#pragma once

#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <string>

namespace Korvane {

class KVWIRE_API CKVWireAccount {
public:
    explicit CKVWireAccount(int32_t accountID);
    virtual ~CKVWireAccount() = default;
    CKVWireAccount(const CKVWireAccount&) = delete;
    CKVWireAccount& operator=(const CKVWireAccount&) = delete;

    int32_t getAccountID() const { return m_accountID; }

    // The account's loss limit as the account service states it (text, unparsed).
    void setLossLimitValue(const std::string& value) { m_lossLimit = value; }
    std::string getLossLimitValue() const { return m_lossLimit; }

    // The account's contracts; owned by the account.
    CKVWireAccountContractCollection* GetAccountContractCollection() { return &m_contracts; }
    const CKVWireAccountContractCollection* GetAccountContractCollection() const { return &m_contracts; }

private:
    int32_t m_accountID;
    std::string m_lossLimit;
    CKVWireAccountContractCollection m_contracts;
};

} // namespace Korvane

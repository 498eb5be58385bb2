/*
 * Keeps a user's accounts in a vector of owning pointers and hands out plain pointers to them.
 * Those stay owned here and last until RemoveAll or destruction. Lookup by ID is a scan from the
 * front.
 */
#include <korvane/CKVWireAccounts.h>

namespace Korvane {

CKVWireAccounts::~CKVWireAccounts() = default;

void CKVWireAccounts::AddAccount(CKVWireAccount* account)
{
    if (account != nullptr)
        m_accounts.emplace_back(account);
}

CKVWireAccount* CKVWireAccounts::getAccount(int32_t accountID) const
{
    for (const auto& account : m_accounts)
        if (account->getAccountID() == accountID)
            return account.get();
    return nullptr;
}

int32_t CKVWireAccounts::GetNumberOfAccounts() const
{
    return static_cast<int32_t>(m_accounts.size());
}

CKVWireAccount* CKVWireAccounts::GetAtIndex(int32_t index) const
{
    // The negative test comes first, so the cast to size_t only sees values it leaves unchanged.
    if (index < 0 || static_cast<std::size_t>(index) >= m_accounts.size())
        return nullptr;
    return m_accounts[static_cast<std::size_t>(index)].get();
}

void CKVWireAccounts::RemoveAll()
{
    m_accounts.clear();
}

} // namespace Korvane

/*
 * Builds an account from its ID alone; the loss limit starts empty.
 */
#include <korvane/CKVWireAccount.h>

namespace Korvane {

CKVWireAccount::CKVWireAccount(int32_t accountID) : m_accountID(accountID) {}

} // namespace Korvane

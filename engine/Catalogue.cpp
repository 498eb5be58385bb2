// The contract catalogue: the contracts of every account of the user, loaded at logon, and
// the lookups in the current account's contracts.
#include <korvane/PriceEngine.h>

#include "engine/EngineConstants.h"
#include "engine/TextConversions.h"
#include "platform/Process.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "support/Timings.h"
#include "webservice/KVUserSettings.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/CKVWireContract.h>

#include <charconv>
#include <memory>
#include <string>

namespace Korvane {
namespace {

// A contract the catalogue never takes, whatever the service lists for it.
constexpr int32_t kExcludedContractID = 489;

// Writes the digits into a stack buffer, so no temporary string is made. The longest int32_t text,
// -2147483648, takes 11 characters and fits in the 16.
void AppendNumber(std::string& out, int32_t value)
{
    char digits[16];
    // to_chars writes no closing null; the pointer it returns is the only mark of where the digits
    // stop.
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// "... Adding ID(n) Exchange(n) Month(n) Year(n) Symbol(s) Name(s)", written over `line`.
void AddingContractLine(std::string& line, int32_t contractID, int16_t exchange, int16_t month, int16_t year,
                        const std::string& symbol, const std::string& name)
{
    // assign replaces the previous contract's text, so the caller can pass the same string for
    // every contract without clearing it.
    line.assign("CPriceEngineClass::BuildUserAccountContractInfo Adding ID(");
    AppendNumber(line, contractID);
    line.append(") Exchange(");
    AppendNumber(line, exchange);
    line.append(") Month(");
    AppendNumber(line, month);
    line.append(") Year(");
    AppendNumber(line, year);
    line.append(") Symbol(").append(symbol).append(") Name(").append(name).append(")");
}

} // namespace

// Asks the service once for the contracts of the whole user, then walks the accounts already in
// m_accounts and fills each one's collection from the record named after it. The account list must
// therefore be loaded first: with an empty list the loop adds nothing and the result is still
// NoError. Otherwise the result is the service's status, the code of a caught HalException or, for
// any other exception, FatalGateKeeperError.
enumErrors CPriceEngineClass::BuildUserAccountContractInfo()
{
    m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo Enter");
    m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo UserName(" + m_userID + ") Mode(" +
                          std::to_string(m_apiMode) + ").");
    int32_t result = NoError;
    // Declared outside the try so that the handler below can still read the failure from it. It is
    // null there if creating the client threw, which NoteServiceFailure accepts.
    std::unique_ptr<KVUserSettings> settings;
    try {
        settings.reset(NewUserSettings(m_dataRequestUrl));
        settings->GetUserContracts(m_vendorToken, m_userID, m_password, m_apiMode);
        result = settings->GetStatus();
        if (result != NoError) NoteServiceFailure("BuildUserAccountContractInfo", settings.get());
        if (result == NoError) {
            m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo User Validated");
            {
                // Subscriptions are dropped only after the service has answered with NoError; a
                // refused request leaves them as they were. The lock covers the clear alone, not
                // the building of the contracts.
                std::lock_guard<std::mutex> guard(m_subscriptionsLock);
                m_subscriptions.clear();
            }
            m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo Number Accounts:" +
                                  std::to_string(m_accounts->GetNumberOfAccounts()));
            m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo Building Contracts");
            std::string line;  // each contract's trace line, made in place in one buffer
            for (int32_t index = 0; index < m_accounts->GetNumberOfAccounts(); ++index) {
                CKVWireAccount* account = m_accounts->GetAtIndex(index);
                if (account == nullptr) continue;
                // The record key is the account number as decimal text: account 1234 reads the
                // record "1234".
                const std::string key = std::to_string(account->getAccountID());
                const int32_t count = settings->OpenRecord(key);
                m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo  Account(" + key +
                                      ") Number Of Contracts(" + std::to_string(count) + ")");
                CKVWireAccountContractCollection* collection = account->GetAccountContractCollection();
                std::string itemKey;
                // A failed NextItemKey uses up one turn of the count but does not end the loop, so
                // the number of turns is fixed by what OpenRecord returned.
                for (int32_t n = 0; n < count; ++n) {
                    if (!settings->NextItemKey(itemKey)) continue;
                    const int32_t contractID = engine::LeadingInteger(itemKey);
                    // Tested before the fields are read, so the excluded contract costs no object
                    // and leaves no trace line.
                    if (contractID == kExcludedContractID) continue;
                    // The fields of the item the cursor is on, read in place.
                    auto field = [&](const char* name) { return settings->ItemField(name); };
                    const auto exchange = static_cast<int16_t>(engine::LeadingInteger(field("Exchange_Id")));
                    const auto month = static_cast<int16_t>(engine::LeadingInteger(field("Contract_Month")));
                    const auto year = static_cast<int16_t>(engine::LeadingInteger(field("Contract_Year")));
                    const auto format = static_cast<enumPriceFormatCode>(engine::LeadingInteger(field("Enum_Price_Format")));
                    const std::string symbol = engine::CutAtFirstBlank(field("Contract_Symbol"));
                    const std::string name = engine::CutAtFirstBlank(field("Contract_Name"));
                    const double tickValue = engine::DecimalNumber(field("Tickvalue_In_Currency"));
                    const int32_t settle = engine::LeadingInteger(field("Settle_Price_In_Ticks"));

                    // The raw pointer is handed to the account's collection at the end of this
                    // turn and is not deleted here.
                    auto* contract = new CKVWireAccountContract(contractID, exchange, month, year, format, symbol, name);
                    AddingContractLine(line, contractID, exchange, month, year, symbol, name);
                    m_logger->LogAppTrace(line);
                    // Every contract is marked as a future; no field of the service's item is
                    // consulted for the type.
                    contract->getWireContract()->setContractType(ContractTypeFuture);
                    contract->getWireContract()->setTickValue(tickValue);
                    contract->setPreviousSettle(settle);
                    collection->AddAccountContract(contract);
                }
            }
            m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo Building Contracts Done");
            result = NoError;
        }
    } catch (HalException* exception) {
        // HalException is thrown by pointer, so the handler has to free it. The unique_ptr does so
        // on leaving the handler, after the text and the code have been read.
        std::unique_ptr<HalException> owned(exception);
        m_logger->LogFatal("CPriceEngineClass::BuildUserAccountContractInfo Exception Text(" + owned->GetExceptionText() +
                           ") ErrorCode(" + std::to_string(owned->GetErrorCode()) + ")");
        NoteServiceFailure("BuildUserAccountContractInfo", settings.get());
        // An exception that carries no code still means the catalogue is incomplete.
        result = owned->GetErrorCode() != 0 ? owned->GetErrorCode() : GateKeeperAccessError;
    } catch (...) {
        m_logger->LogFatal("CPriceEngineClass::BuildUserAccountContractInfo UnKnown Exception");
        result = FatalGateKeeperError;
    }
    m_logger->LogAppTrace("CPriceEngineClass::BuildUserAccountContractInfo Leave");
    return static_cast<enumErrors>(result);
}

// Stores nothing, whatever the name suggests: the text is made from the three arguments and no
// contract is changed.
std::string CPriceEngineClass::SetContractName(const std::string& symbol, int16_t month, int16_t year)
{
    return engine::ContractName(symbol, month, year);
}

// The common entry to the catalogue for lookups by account. Gives null when there is no account
// list or the list does not know the account. It does not ask whether the session is logged on.
CKVWireAccountContractCollection* CPriceEngineClass::ContractsOfAccount(int32_t accountID) const
{
    CKVWireAccount* account = m_accounts != nullptr ? m_accounts->getAccount(accountID) : nullptr;
    return account != nullptr ? account->GetAccountContractCollection() : nullptr;
}

// Follows account, collection, entry and wire contract, and gives null at the first one missing.
// The account is m_accountID, which LogonAccount sets, so the same contract ID can give another
// answer after a logon to a different account.
CKVWireContract* CPriceEngineClass::FindContract(int32_t contractID) const
{
    CKVWireAccountContractCollection* contracts = ContractsOfAccount(m_accountID);
    CKVWireAccountContract* entry = contracts != nullptr ? contracts->GetWireAccountContract(contractID) : nullptr;
    return entry != nullptr ? entry->getWireContract() : nullptr;
}

// The same chain as the lookup by ID, except that the collection is searched by text.
CKVWireContract* CPriceEngineClass::FindContract(const std::string& text) const
{
    CKVWireAccountContractCollection* contracts = ContractsOfAccount(m_accountID);
    CKVWireAccountContract* entry = contracts != nullptr ? contracts->GetWireAccountContract(text) : nullptr;
    return entry != nullptr ? entry->getWireContract() : nullptr;
}

// An unknown contract gives an empty string, which a caller can't tell from a contract whose name
// is empty. Use GetContract where the difference matters.
std::string CPriceEngineClass::GetSymbolName(int32_t contractID)
{
    CKVWireContract* contract = FindContract(contractID);
    return contract != nullptr ? contract->getName() : std::string();
}

// -1 stands for a contract that the current account does not have, so callers must test for it
// before using the number as an exchange.
int16_t CPriceEngineClass::GetExchange(int32_t contractID)
{
    CKVWireContract* contract = FindContract(contractID);
    return contract != nullptr ? contract->getExchangeID() : static_cast<int16_t>(-1);
}

// Null when the current account has no contract for this text; callers must test before use.
CKVWireContract* CPriceEngineClass::GetContract(const std::string& symbol)
{
    return FindContract(symbol);
}

// Searches the current account only, although the catalogue holds the contracts of the user's
// other accounts too.
CKVWireContract* CPriceEngineClass::GetContract(int32_t contractID)
{
    return FindContract(contractID);
}

} // namespace Korvane

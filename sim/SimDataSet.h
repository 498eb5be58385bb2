// The users, accounts and contracts that the simulator serves: read from a JSON file, or the
// built-in demo set, or a generated large set for load tests. A data set is not changed once
// it is loaded, so the servers read it from any thread without a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Korvane::sim {

struct SimContract {
    int32_t id = 0;
    std::string symbol;       // "ES"
    std::string name;         // exchange notation, "ESH7"; default: symbol, month code, year digit
    std::string description;  // "E-mini S&P 500, March 2027"
    int16_t exchangeId = 0;
    std::string exchange;     // "CME"
    int16_t month = 0;        // 1 to 12
    int16_t year = 0;         // 2027
    int32_t priceFormat = 0;  // decimals and tick size (docs/protocol.md); 0: plain ticks
    double tickSize = 0.0;    // price step in the quoted unit
    double tickValue = 0.0;   // value of one tick in the currency
    std::string currency;     // "USD"
    std::string expirationDate;  // "2027-03-19"
    int32_t settlePriceInTicks = 0;
    int32_t basePriceInTicks = 0;  // where simulated prices start; default: the settlement
};

struct SimAccount {
    int32_t id = 0;
    std::string name;
    std::string priceSilo;  // host of the account's price server; the service's option may override it
    std::string lossLimit;  // sent as "AcctLimit"
    std::vector<int32_t> contracts;  // ids of the contracts the account sees
};

struct SimUser {
    std::string login;
    std::string password;
    std::vector<std::string> vendorTokens;  // tokens accepted for this user
    std::vector<int32_t> accounts;
    bool dtcOptIn = false;
    int32_t specialPermissions = 0;
    int32_t chartingOptIn = 0;
    std::string userMessage;  // "UserMessage" of the login answer; empty: none sent
    std::vector<std::string> knownMachines;  // machine keys (AccountService::MachineKey) seen before
};

// One item of the event-description answer: the item key as sent (so "07" and "7" can both be
// served) and its text.
struct SimEventText {
    std::string key;
    std::string description;
};

class SimDataSet {
public:
    // Reads a data set from JSON text or a file. On failure returns false, leaves out
    // unchanged and says why in error (the JSON path of the bad value where there is one).
    static bool Parse(const std::string& jsonText, SimDataSet& out, std::string& error);
    static bool LoadFile(const std::string& path, SimDataSet& out, std::string& error);

    // Two accounts, two dozen futures of six exchanges, one user whose password and vendor
    // token are generated afresh by each call.
    static SimDataSet Demo();
    // One user with one account of contractCount generated contracts, fresh credentials.
    static SimDataSet Large(size_t contractCount);

    // The data set as JSON text that Parse reads back.
    std::string ToJson() const;

    const std::vector<SimUser>& Users() const { return m_users; }
    const std::vector<SimAccount>& Accounts() const { return m_accounts; }
    const std::vector<SimContract>& Contracts() const { return m_contracts; }

    // The texts of result codes the service answers with; empty: the library's default texts.
    const std::vector<SimEventText>& Events() const { return m_events; }
    void SetEvents(std::vector<SimEventText> events) { m_events = std::move(events); }

    const SimUser* FindUser(const std::string& login) const;
    const SimAccount* FindAccount(int32_t id) const;
    const SimContract* FindContract(int32_t id) const;

    // Adds entries; false with a reason when an id or login is taken or a reference is unknown
    // (contracts before the accounts that list them, accounts before their users).
    bool AddContract(SimContract contract, std::string& error);
    bool AddAccount(SimAccount account, std::string& error);
    bool AddUser(SimUser user, std::string& error);

private:
    std::vector<SimUser> m_users;
    std::vector<SimAccount> m_accounts;
    std::vector<SimContract> m_contracts;
    std::vector<SimEventText> m_events;
    std::map<std::string, size_t> m_userIndex;
    std::map<int32_t, size_t> m_accountIndex;
    std::map<int32_t, size_t> m_contractIndex;
};

// The contract name in exchange notation: symbol, month code (" FGHJKMNQUVXZ"), last year digit.
// The price format code that shows a tick size with the fewest decimals that hold it exactly
// (0.25 gives 252, 1 gives 10); 0 when no code of up to nine decimals holds it.
int32_t PriceFormatCodeFor(double tickSize);
std::string ExchangeNotationName(const std::string& symbol, int16_t month, int16_t year);
// Random letters and digits from the system's random source.
std::string RandomCredential(size_t length);

} // namespace Korvane::sim

/*
 * Builds, checks and writes the simulator's set of contracts, accounts, users and event texts.
 * Parse reads JSON through small typed readers, which throw an error naming the place, and adds
 * contracts first, then accounts, then users, because each Add checks the ids it is given against
 * what the set already holds. Demo and Large fill a set through the same Add methods from a table
 * or a counter, with random credentials. Each of the three lists has an index from its key to a
 * position, which the Find methods use. ToJson writes the names that Parse reads.
 */
#include "sim/SimDataSet.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace Korvane::sim {
namespace {

using nlohmann::json;

// A bad value in a data set file; the text names where it is.
struct DataSetError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An integer of the document; unsigned values too large for 64 signed bits are clamped (and
// then fail every range check).
int64_t IntegerValue(const json& value)
{
    if (value.is_number_unsigned()) {
        // A plain cast would turn 18446744073709551615 into -1, which a range starting at
        // kInt32Min would accept.
        return static_cast<int64_t>(std::min<uint64_t>(value.get<uint64_t>(), std::numeric_limits<int64_t>::max()));
    }
    return value.get<int64_t>();
}

// A member that is absent and one that is null both give nullptr, so null takes the fallback where
// the member is optional and counts as missing where it is required. The pointer leads into the
// document and is good only as long as that lives.
const json* Member(const json& object, const char* name)
{
    auto found = object.find(name);
    return found == object.end() || found->is_null() ? nullptr : &*found;
}

// Required means present, not filled: an empty text passes here, and a caller that needs more must
// check it, as ReadUser does for the login. The fallback is used only for a missing member, not
// for one of the wrong type.
std::string ReadText(const json& object, const char* name, const std::string& where, bool required,
                     const std::string& fallback = {})
{
    const json* value = Member(object, name);
    if (value == nullptr) {
        if (required) throw DataSetError(where + "." + name + ": missing");
        return fallback;
    }
    if (!value->is_string()) throw DataSetError(where + "." + name + ": not a text");
    return value->get<std::string>();
}

// Both bounds belong to the range. The fallback is returned without a range check, so it must suit
// the caller's type already.
int64_t ReadInteger(const json& object, const char* name, const std::string& where, bool required, int64_t low, int64_t high,
                    int64_t fallback = 0)
{
    const json* value = Member(object, name);
    if (value == nullptr) {
        if (required) throw DataSetError(where + "." + name + ": missing");
        return fallback;
    }
    // A number written as 3.0 is a floating-point value to the JSON library and is refused too.
    if (!value->is_number_integer()) throw DataSetError(where + "." + name + ": not an integer");
    const int64_t number = IntegerValue(*value);
    if (number < low || number > high) {
        throw DataSetError(where + "." + name + ": out of range " + std::to_string(low) + " to " + std::to_string(high));
    }
    return number;
}

// Takes whole numbers as well, so a tick size of 1 reads as 1.0. Sign and size are not checked:
// zero and negative values pass.
double ReadNumber(const json& object, const char* name, const std::string& where, double fallback = 0.0)
{
    const json* value = Member(object, name);
    if (value == nullptr) return fallback;
    if (!value->is_number()) throw DataSetError(where + "." + name + ": not a number");
    const double number = value->get<double>();
    if (!std::isfinite(number)) throw DataSetError(where + "." + name + ": not finite");
    return number;
}

bool ReadBool(const json& object, const char* name, const std::string& where, bool fallback = false)
{
    const json* value = Member(object, name);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) throw DataSetError(where + "." + name + ": not true or false");
    return value->get<bool>();
}

const json& ReadArray(const json& object, const char* name, const std::string& where, bool required)
{
    // Static because a reference to it is returned and must outlive the call.
    static const json empty = json::array();
    const json* value = Member(object, name);
    if (value == nullptr) {
        if (required) throw DataSetError(where + "." + name + ": missing");
        return empty;
    }
    if (!value->is_array()) throw DataSetError(where + "." + name + ": not a list");
    return *value;
}

// Keeps the order and any repeats of the list; a missing list gives an empty result.
std::vector<std::string> ReadTexts(const json& object, const char* name, const std::string& where)
{
    std::vector<std::string> texts;
    const json& list = ReadArray(object, name, where, false);
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i].is_string()) throw DataSetError(where + "." + name + "[" + std::to_string(i) + "]: not a text");
        texts.push_back(list[i].get<std::string>());
    }
    return texts;
}

// One bad element refuses the whole list and is named by its place, such as
// "$.accounts[0].contracts[2]: not an integer". Whether an id exists is not asked here but when
// the account or user is added.
std::vector<int32_t> ReadIds(const json& object, const char* name, const std::string& where)
{
    std::vector<int32_t> ids;
    const json& list = ReadArray(object, name, where, false);
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = where + "." + name + "[" + std::to_string(i) + "]";
        if (!list[i].is_number_integer()) throw DataSetError(at + ": not an integer");
        const int64_t id = IntegerValue(list[i]);
        // Checked while still 64 bits wide, since the cast below would silently change a larger
        // value.
        if (id < std::numeric_limits<int32_t>::min() || id > std::numeric_limits<int32_t>::max()) {
            throw DataSetError(at + ": out of range");
        }
        ids.push_back(static_cast<int32_t>(id));
    }
    return ids;
}

// Held as 64 bits so that they compare with a value before it is narrowed.
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// Only id and symbol are required. Each range given here fits the field it is cast to, so no cast
// changes a value; a field made narrower needs its range changed with it.
SimContract ReadContract(const json& item, const std::string& where)
{
    if (!item.is_object()) throw DataSetError(where + ": not an object");
    SimContract contract;
    contract.id = static_cast<int32_t>(ReadInteger(item, "id", where, true, kInt32Min, kInt32Max));
    contract.symbol = ReadText(item, "symbol", where, true);
    contract.month = static_cast<int16_t>(ReadInteger(item, "month", where, false, 0, 12));
    contract.year = static_cast<int16_t>(ReadInteger(item, "year", where, false, 0, 9999));
    // The fallback is built from symbol, month and year, so these must be read first. ES with
    // month 3 and year 2027 gets "ESH7".
    contract.name = ReadText(item, "name", where, false, ExchangeNotationName(contract.symbol, contract.month, contract.year));
    contract.description = ReadText(item, "description", where, false);
    contract.exchangeId = static_cast<int16_t>(ReadInteger(item, "exchangeId", where, false, -32768, 32767));
    contract.exchange = ReadText(item, "exchange", where, false);
    contract.priceFormat = static_cast<int32_t>(ReadInteger(item, "priceFormat", where, false, kInt32Min, kInt32Max));
    contract.tickSize = ReadNumber(item, "tickSize", where);
    contract.tickValue = ReadNumber(item, "tickValue", where);
    contract.currency = ReadText(item, "currency", where, false);
    contract.expirationDate = ReadText(item, "expirationDate", where, false);
    contract.settlePriceInTicks = static_cast<int32_t>(ReadInteger(item, "settlePriceInTicks", where, false, kInt32Min, kInt32Max));
    // Without a base price of its own the contract takes the settlement price read just above.
    contract.basePriceInTicks = static_cast<int32_t>(
        ReadInteger(item, "basePriceInTicks", where, false, kInt32Min, kInt32Max, contract.settlePriceInTicks));
    return contract;
}

// Only the id is required. The loss limit stays a text and is not checked as a number.
SimAccount ReadAccount(const json& item, const std::string& where)
{
    if (!item.is_object()) throw DataSetError(where + ": not an object");
    SimAccount account;
    account.id = static_cast<int32_t>(ReadInteger(item, "id", where, true, kInt32Min, kInt32Max));
    account.name = ReadText(item, "name", where, false);
    account.priceSilo = ReadText(item, "priceSilo", where, false);
    account.lossLimit = ReadText(item, "lossLimit", where, false);
    account.contracts = ReadIds(item, "contracts", where);
    return account;
}

SimUser ReadUser(const json& item, const std::string& where)
{
    if (!item.is_object()) throw DataSetError(where + ": not an object");
    SimUser user;
    user.login = ReadText(item, "login", where, true);
    user.password = ReadText(item, "password", where, true);
    // The login is the key of the user index, so a user without one is refused.
    if (user.login.empty()) throw DataSetError(where + ".login: empty");
    user.vendorTokens = ReadTexts(item, "vendorTokens", where);
    user.accounts = ReadIds(item, "accounts", where);
    user.dtcOptIn = ReadBool(item, "dtcOptIn", where);
    user.specialPermissions = static_cast<int32_t>(ReadInteger(item, "specialPermissions", where, false, kInt32Min, kInt32Max));
    user.chartingOptIn = static_cast<int32_t>(ReadInteger(item, "chartingOptIn", where, false, kInt32Min, kInt32Max));
    user.userMessage = ReadText(item, "userMessage", where, false);
    user.knownMachines = ReadTexts(item, "knownMachines", where);
    return user;
}

struct DemoFuture {
    const char* symbol;
    const char* description;
    int16_t exchangeId;
    const char* exchange;
    int16_t month;
    int16_t year;
    double tickSize;
    double tickValue;
    const char* currency;
    const char* expiration;
    int32_t settleInTicks;
};

// Front months as the calendar stands at the turn of 2026/2027; prices near their levels.
const DemoFuture kDemoFutures[] = {
    {"ES", "E-mini S&P 500, March 2027", 1, "CME", 3, 2027, 0.25, 12.5, "USD", "2027-03-19", 27608},
    {"NQ", "E-mini Nasdaq-100, March 2027", 1, "CME", 3, 2027, 0.25, 5.0, "USD", "2027-03-19", 101230},
    {"RTY", "E-mini Russell 2000, March 2027", 1, "CME", 3, 2027, 0.1, 5.0, "USD", "2027-03-19", 25114},
    {"6E", "Euro FX, March 2027", 1, "CME", 3, 2027, 0.00005, 6.25, "USD", "2027-03-15", 23562},
    {"6J", "Japanese Yen, March 2027", 1, "CME", 3, 2027, 0.0000005, 6.25, "USD", "2027-03-15", 12874},
    {"LE", "Live Cattle, February 2027", 1, "CME", 2, 2027, 0.025, 10.0, "USD", "2027-02-26", 9214},
    {"YM", "E-mini Dow ($5), March 2027", 2, "CBOT", 3, 2027, 1.0, 5.0, "USD", "2027-03-19", 48212},
    {"ZN", "10-Year T-Note, March 2027", 2, "CBOT", 3, 2027, 0.015625, 15.625, "USD", "2027-03-22", 7206},
    {"ZB", "U.S. Treasury Bond, March 2027", 2, "CBOT", 3, 2027, 0.03125, 31.25, "USD", "2027-03-22", 3748},
    {"ZC", "Corn, March 2027", 2, "CBOT", 3, 2027, 0.25, 12.5, "USD", "2027-03-12", 1797},
    {"ZS", "Soybeans, January 2027", 2, "CBOT", 1, 2027, 0.25, 12.5, "USD", "2027-01-14", 4402},
    {"ZW", "Chicago SRW Wheat, March 2027", 2, "CBOT", 3, 2027, 0.25, 12.5, "USD", "2027-03-12", 2163},
    {"CL", "Crude Oil, February 2027", 3, "NYMEX", 2, 2027, 0.01, 10.0, "USD", "2027-01-20", 5873},
    {"NG", "Henry Hub Natural Gas, February 2027", 3, "NYMEX", 2, 2027, 0.001, 10.0, "USD", "2027-01-27", 4118},
    {"RB", "RBOB Gasoline, February 2027", 3, "NYMEX", 2, 2027, 0.0001, 4.2, "USD", "2027-01-29", 17842},
    {"HO", "NY Harbor ULSD, February 2027", 3, "NYMEX", 2, 2027, 0.0001, 4.2, "USD", "2027-01-29", 23117},
    {"GC", "Gold, February 2027", 4, "COMEX", 2, 2027, 0.1, 10.0, "USD", "2027-02-24", 44106},
    {"SI", "Silver, March 2027", 4, "COMEX", 3, 2027, 0.005, 25.0, "USD", "2027-03-29", 13642},
    {"HG", "Copper, March 2027", 4, "COMEX", 3, 2027, 0.0005, 12.5, "USD", "2027-03-29", 10396},
    {"B", "Brent Crude, March 2027", 5, "ICE", 3, 2027, 0.01, 10.0, "USD", "2027-01-29", 6221},
    {"KC", "Coffee \"C\", March 2027", 5, "ICE", 3, 2027, 0.05, 18.75, "USD", "2027-03-19", 7004},
    {"FDAX", "DAX Futures, March 2027", 6, "EUREX", 3, 2027, 1.0, 25.0, "EUR", "2027-03-19", 24186},
    {"FESX", "Euro STOXX 50, March 2027", 6, "EUREX", 3, 2027, 1.0, 10.0, "EUR", "2027-03-19", 5712},
    {"FGBL", "Euro-Bund, March 2027", 6, "EUREX", 3, 2027, 0.01, 10.0, "EUR", "2027-03-08", 12847},
};

} // namespace

// Packs a tick size into one number: its digits as a whole number, times ten, plus the count of
// decimals. 0.25 gives 0.25, then 2.5, then 25 at two decimals, so the code is 252; 1.0 gives 10
// and 0.0000005 gives 57. The first count that fits wins, so the decimals are as few as possible.
// Zero, negative and NaN sizes, and those that fit at no count up to nine, give 0.
int32_t PriceFormatCodeFor(double tickSize)
{
    double scale = 1.0;
    for (int decimals = 0; decimals <= 9; ++decimals, scale *= 10.0) {
        const double units = tickSize * scale;
        const double whole = std::round(units);
        // The first test drops sizes that still round to 0, the second keeps the code within 32
        // bits even with 9 as its last digit. The last allows a small relative error, since a size
        // such as 0.00005 has no exact binary form and need not scale to an exact whole number.
        if (whole >= 1.0 && whole * 10.0 + 9.0 <= 2147483647.0 && std::fabs(units - whole) < 1e-6 * units) {
            return static_cast<int32_t>(whole) * 10 + decimals;
        }
    }
    return 0;
}

// Joins the symbol, a month letter and the last digit of the year: ZS, 1, 2027 makes "ZSF7". Years
// ten apart give the same name, so the name cannot stand in for the id as a key.
std::string ExchangeNotationName(const std::string& symbol, int16_t month, int16_t year)
{
    // The blank in front lets the month number be the index: 1 is F and 12 is Z. Month 0, which
    // stands for none given, yields the blank, as does a month out of range.
    static const char kMonthCodes[] = " FGHJKMNQUVXZ";
    const char code = month >= 0 && month <= 12 ? kMonthCodes[month] : ' ';
    // The remainder of a negative year is negative in C++, so its sign is turned to keep a single
    // digit.
    return symbol + code + std::to_string(year % 10 < 0 ? -(year % 10) : year % 10);
}

// Draws random bytes in blocks of 32 until the text has the length asked for; length 0 gives an
// empty text without drawing. Throws when no random bytes are to be had.
std::string RandomCredential(size_t length)
{
    // Leaves out I, O, l, 0 and 1, which are easily mistaken for each other.
    static const char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    // 57 characters, without the closing NUL that sizeof counts. 256 % 57 is 28, so bytes from 228
    // up are dropped below, and the 228 left give each character exactly four byte values.
    constexpr size_t kAlphabetSize = sizeof kAlphabet - 1;
    std::string text;
    while (text.size() < length) {
        unsigned char bytes[32];
        if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a credential");
        for (unsigned char byte : bytes) {
            // Bytes above the largest multiple of the alphabet size are dropped, so every letter is equally likely.
            if (byte >= 256 - 256 % kAlphabetSize) continue;
            // A block usually holds more usable bytes than are still needed; the surplus is passed
            // over.
            if (text.size() < length) text += kAlphabet[byte % kAlphabetSize];
        }
    }
    return text;
}

// Refuses a second contract with the same id and leaves the set as it was.
bool SimDataSet::AddContract(SimContract contract, std::string& error)
{
    if (m_contractIndex.count(contract.id) != 0) {
        error = "contract " + std::to_string(contract.id) + " is listed twice";
        return false;
    }
    // The size before the push is the position the contract is about to get, so this line must
    // come before it.
    m_contractIndex.emplace(contract.id, m_contracts.size());
    m_contracts.push_back(std::move(contract));
    return true;
}

// An account is taken only if every contract it lists is in the set, so those contracts have to be
// added before it. All checks come before the first change, and a refusal therefore leaves nothing
// half added. A contract listed twice by one account is not refused.
bool SimDataSet::AddAccount(SimAccount account, std::string& error)
{
    if (m_accountIndex.count(account.id) != 0) {
        error = "account " + std::to_string(account.id) + " is listed twice";
        return false;
    }
    for (int32_t id : account.contracts) {
        if (FindContract(id) == nullptr) {
            error = "account " + std::to_string(account.id) + " lists unknown contract " + std::to_string(id);
            return false;
        }
    }
    m_accountIndex.emplace(account.id, m_accounts.size());
    m_accounts.push_back(std::move(account));
    return true;
}

// Follows the same pattern one level up: the accounts a user lists must be in the set already.
bool SimDataSet::AddUser(SimUser user, std::string& error)
{
    if (m_userIndex.count(user.login) != 0) {
        error = "user " + user.login + " is listed twice";
        return false;
    }
    for (int32_t id : user.accounts) {
        if (FindAccount(id) == nullptr) {
            error = "user " + user.login + " lists unknown account " + std::to_string(id);
            return false;
        }
    }
    // The login is copied into the index before the move below empties the user.
    m_userIndex.emplace(user.login, m_users.size());
    m_users.push_back(std::move(user));
    return true;
}

// Returns nullptr for an unknown login. The pointer leads into the set's own storage, so it must
// not outlive the set; look the user up again after an AddUser rather than keep it.
const SimUser* SimDataSet::FindUser(const std::string& login) const
{
    auto found = m_userIndex.find(login);
    return found == m_userIndex.end() ? nullptr : &m_users[found->second];
}

const SimAccount* SimDataSet::FindAccount(int32_t id) const
{
    auto found = m_accountIndex.find(id);
    return found == m_accountIndex.end() ? nullptr : &m_accounts[found->second];
}

const SimContract* SimDataSet::FindContract(int32_t id) const
{
    // The index holds positions rather than pointers, so it stays right as the list grows.
    auto found = m_contractIndex.find(id);
    return found == m_contractIndex.end() ? nullptr : &m_contracts[found->second];
}

// Returns true and replaces out only when the whole text was accepted. On any failure out keeps
// its former content and error holds the first reason found; reading stops there.
bool SimDataSet::Parse(const std::string& jsonText, SimDataSet& out, std::string& error)
{
    try {
        const json document = json::parse(jsonText);
        if (!document.is_object()) throw DataSetError("the data set is not a JSON object");
        // Filled apart from out, so that a bad entry late in the text cannot leave the caller with
        // half a set.
        SimDataSet set;
        std::string reason;
        const json& contracts = ReadArray(document, "contracts", "$", false);
        for (size_t i = 0; i < contracts.size(); ++i) {
            // The index in the path counts from zero, so an error in the third contract starts
            // with "$.contracts[2]".
            if (!set.AddContract(ReadContract(contracts[i], "$.contracts[" + std::to_string(i) + "]"), reason)) throw DataSetError(reason);
        }
        const json& accounts = ReadArray(document, "accounts", "$", false);
        for (size_t i = 0; i < accounts.size(); ++i) {
            if (!set.AddAccount(ReadAccount(accounts[i], "$.accounts[" + std::to_string(i) + "]"), reason)) throw DataSetError(reason);
        }
        // The only list that must be present, though it may be empty. It comes last of the three
        // because users refer to accounts and accounts to contracts.
        const json& users = ReadArray(document, "users", "$", true);
        for (size_t i = 0; i < users.size(); ++i) {
            if (!set.AddUser(ReadUser(users[i], "$.users[" + std::to_string(i) + "]"), reason)) throw DataSetError(reason);
        }
        // Event texts refer to nothing else in the set, and a repeated key is not refused here.
        const json& events = ReadArray(document, "events", "$", false);
        std::vector<SimEventText> texts;
        for (size_t i = 0; i < events.size(); ++i) {
            const std::string where = "$.events[" + std::to_string(i) + "]";
            if (!events[i].is_object()) throw DataSetError(where + ": not an object");
            texts.push_back({ReadText(events[i], "key", where, true), ReadText(events[i], "description", where, true)});
        }
        set.SetEvents(std::move(texts));
        out = std::move(set);
        return true;
    } catch (const DataSetError& e) {
        // Both this type and the JSON library's derive from std::exception, so their handlers must
        // stand before the general one. This text already names its place and needs no words in
        // front.
        error = e.what();
    } catch (const json::exception& e) {
        error = std::string("not valid JSON: ") + e.what();
    } catch (const std::exception& e) {
        error = e.what();
    }
    return false;
}

bool SimDataSet::LoadFile(const std::string& path, SimDataSet& out, std::string& error)
{
    // Binary, so that the bytes reach the parser without any translation of line ends.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open data set file " + path;
        return false;
    }
    std::ostringstream text;
    // An empty file is no read error: nothing is inserted, and Parse then refuses the empty text
    // as not valid JSON.
    text << file.rdbuf();
    if (file.bad()) {
        error = "cannot read data set file " + path;
        return false;
    }
    if (!Parse(text.str(), out, error)) {
        // Puts the file in front of the reason, as the paths Parse gives start at the document.
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Builds a small set from the table: one user with two accounts, the first with all contracts and
// the second with some of them. The results of the Adds are not looked at, so a change here must
// keep ids distinct and add contracts before accounts and accounts before the user, or an entry
// would go missing without a word.
SimDataSet SimDataSet::Demo()
{
    SimDataSet set;
    std::string ignored;
    // Ids follow the order of the table: ES gets 100101 and the last row, FGBL, 100124. A row put
    // in between shifts the ids of those after it.
    int32_t id = 100101;
    std::vector<int32_t> all;
    std::vector<int32_t> equityAndRates;
    for (const DemoFuture& future : kDemoFutures) {
        SimContract contract;
        contract.id = id++;
        contract.symbol = future.symbol;
        contract.month = future.month;
        contract.year = future.year;
        contract.name = ExchangeNotationName(contract.symbol, contract.month, contract.year);
        contract.description = future.description;
        contract.exchangeId = future.exchangeId;
        contract.exchange = future.exchange;
        contract.tickSize = future.tickSize;
        contract.priceFormat = PriceFormatCodeFor(future.tickSize);
        contract.tickValue = future.tickValue;
        contract.currency = future.currency;
        contract.expirationDate = future.expiration;
        contract.settlePriceInTicks = future.settleInTicks;
        contract.basePriceInTicks = future.settleInTicks;
        all.push_back(contract.id);
        // Takes exchanges 1 and 2 apart from symbols that start with L, which leaves out LE.
        // Despite the name of the list the currencies and grains are in it too, 11 contracts
        // together.
        if (contract.exchangeId <= 2 && contract.symbol[0] != 'L') equityAndRates.push_back(contract.id);
        set.AddContract(std::move(contract), ignored);
    }
    set.AddAccount(SimAccount{210001, "DEMO-FUT-01", "127.0.0.1", "25000", all}, ignored);
    set.AddAccount(SimAccount{210002, "DEMO-FUT-02", "127.0.0.1", "5000", equityAndRates}, ignored);
    SimUser user;
    user.login = "demo";
    // Drawn anew on each call, so two demo sets have different passwords and vendor tokens;
    // whoever needs them must read them from the set.
    user.password = RandomCredential(12);
    user.vendorTokens = {RandomCredential(20)};
    user.accounts = {210001, 210002};
    user.chartingOptIn = 1;
    set.AddUser(std::move(user), ignored);
    return set;
}

// Generates contractCount contracts, all of one account and one user. Everything but the
// credentials follows from the index, so two calls with the same count give the same contracts.
// With a count of 0 the account is there but lists none.
SimDataSet SimDataSet::Large(size_t contractCount)
{
    static const char* const kExchanges[] = {"CME", "CBOT", "NYMEX", "COMEX", "ICE", "EUREX"};
    SimDataSet set;
    std::string ignored;
    SimAccount account{900001, "LOAD-01", "127.0.0.1", "1000000", {}};
    account.contracts.reserve(contractCount);
    for (size_t i = 0; i < contractCount; ++i) {
        SimContract contract;
        // Ids count up from 1000000 and so stay distinct; the count must leave them within 32
        // bits.
        contract.id = static_cast<int32_t>(1000000 + i);
        // Contracts go round the six exchanges. Index 17 gives exchange 5, EUREX with id 6, symbol
        // S17, month 6 and year 2028, so its name is "S17M8".
        const size_t exchange = i % 6;
        contract.symbol = std::to_string(i).insert(0, 1, 'S');
        contract.month = static_cast<int16_t>(1 + i % 12);
        // The year moves on after every 12 contracts and starts again at 2027 after 36.
        contract.year = static_cast<int16_t>(2027 + (i / 12) % 3);
        contract.name = ExchangeNotationName(contract.symbol, contract.month, contract.year);
        contract.description = "Generated future " + std::to_string(i) + " of " + kExchanges[exchange];
        contract.exchangeId = static_cast<int16_t>(exchange + 1);
        contract.exchange = kExchanges[exchange];
        contract.tickSize = 0.25;
        contract.priceFormat = PriceFormatCodeFor(contract.tickSize);
        contract.tickValue = 12.5;
        contract.currency = exchange == 5 ? "EUR" : "USD";
        // Pads the month to two digits, as in "2027-03-15"; the day is the same for all.
        contract.expirationDate = std::to_string(contract.year) + "-" + (contract.month < 10 ? "0" : "") +
                                  std::to_string(contract.month) + "-15";
        // Runs from 10000 to 14999 ticks, which at 0.25 is 2500 to 3749.75, and then repeats.
        contract.settlePriceInTicks = static_cast<int32_t>(10000 + i % 5000);
        contract.basePriceInTicks = contract.settlePriceInTicks;
        account.contracts.push_back(contract.id);
        set.AddContract(std::move(contract), ignored);
    }
    // Comes after the loop because AddAccount refuses contracts the set does not hold yet.
    set.AddAccount(std::move(account), ignored);
    SimUser user;
    user.login = "load";
    user.password = RandomCredential(12);
    user.vendorTokens = {RandomCredential(20)};
    user.accounts = {900001};
    set.AddUser(std::move(user), ignored);
    return set;
}

// Writes the set in the form Parse reads, so a name changed here must be changed in the readers
// too. Passwords and vendor tokens are written as they are, which lets a set with random
// credentials be saved and loaded with the same logins.
std::string SimDataSet::ToJson() const
{
    json document = json::object();
    // The reference stays good while accounts, users and events are added, since the library's
    // default object is a map whose elements do not move.
    json& contracts = document["contracts"] = json::array();
    for (const SimContract& c : m_contracts) {
        // Each inner pair starts with a text, so the JSON library makes an object of the list and
        // not an array of arrays.
        contracts.push_back({{"id", c.id}, {"symbol", c.symbol}, {"name", c.name}, {"description", c.description},
                             {"exchangeId", c.exchangeId}, {"exchange", c.exchange}, {"month", c.month}, {"year", c.year},
                             {"priceFormat", c.priceFormat}, {"tickSize", c.tickSize}, {"tickValue", c.tickValue},
                             {"currency", c.currency}, {"expirationDate", c.expirationDate},
                             {"settlePriceInTicks", c.settlePriceInTicks}, {"basePriceInTicks", c.basePriceInTicks}});
    }
    json& accounts = document["accounts"] = json::array();
    for (const SimAccount& a : m_accounts) {
        accounts.push_back({{"id", a.id}, {"name", a.name}, {"priceSilo", a.priceSilo}, {"lossLimit", a.lossLimit},
                            {"contracts", a.contracts}});
    }
    json& users = document["users"] = json::array();
    for (const SimUser& u : m_users) {
        users.push_back({{"login", u.login}, {"password", u.password}, {"vendorTokens", u.vendorTokens},
                         {"accounts", u.accounts}, {"dtcOptIn", u.dtcOptIn}, {"specialPermissions", u.specialPermissions},
                         {"chartingOptIn", u.chartingOptIn}, {"userMessage", u.userMessage},
                         {"knownMachines", u.knownMachines}});
    }
    // Left out when there are none; Parse reads a missing list as an empty one, so nothing is
    // lost.
    if (!m_events.empty()) {
        json& events = document["events"] = json::array();
        for (const SimEventText& e : m_events) events.push_back({{"key", e.key}, {"description", e.description}});
    }
    // Indented by two spaces. The library throws here if a text is not valid UTF-8.
    return document.dump(2);
}

} // namespace Korvane::sim

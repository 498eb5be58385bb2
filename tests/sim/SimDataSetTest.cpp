// The simulator's data set: the JSON file format, its refusals, the demo and the large set.
#include "sim/SimDataSet.h"

#include "common/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace Korvane {
namespace {

using sim::SimDataSet;

// Omitted fields are derived or defaulted. The name CLZ0 is the symbol CL, the futures month
// letter Z for month 12 and the last digit of 2020. The base price falls back to the settle price
// of 5873, the tick value to 0, and the unknown field of the user is ignored.
TEST(SimDataSetTest, ReadsAFileWithDefaultsForOmittedFields)
{
    testing::TempFolder folder;
    {
        // The inner scope closes the stream, which flushes the file before LoadFile reads it.
        std::ofstream file(folder / "data.json");
        file << R"({"contracts": [{"id": 7, "symbol": "CL", "month": 12, "year": 2020, "settlePriceInTicks": 5873}],
                    "accounts": [{"id": 3, "contracts": [7]}],
                    "users": [{"login": "u", "password": "p", "accounts": [3], "unknownField": 1}]})";
    }
    SimDataSet data;
    std::string error;
    ASSERT_TRUE(SimDataSet::LoadFile(folder / "data.json", data, error)) << error;
    const sim::SimContract* contract = data.FindContract(7);
    ASSERT_NE(contract, nullptr);
    EXPECT_EQ(contract->name, "CLZ0");
    EXPECT_EQ(contract->basePriceInTicks, 5873);
    EXPECT_EQ(contract->tickValue, 0.0);
    ASSERT_NE(data.FindAccount(3), nullptr);
    EXPECT_EQ(data.FindAccount(3)->contracts, (std::vector<int32_t>{7}));
    ASSERT_NE(data.FindUser("u"), nullptr);
    EXPECT_TRUE(data.FindUser("u")->vendorTokens.empty());
    EXPECT_EQ(data.FindUser("v"), nullptr);
}

TEST(SimDataSetTest, RefusesBadDataWithAReasonAndKeepsWhatItHad)
{
    // Each reason is a part of the expected message, with the JSON path where a single field is at
    // fault. 99999999999 does not fit in 32 bits. 18446744073709551615 is the largest unsigned
    // 64-bit value, which would turn into -1 if it were converted without a range check. The byte
    // FF never occurs in valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"", "not valid JSON"},
        {"{\"users\": [", "not valid JSON"},
        {"[1, 2]", "not a JSON object"},
        {"{}", "$.users: missing"},
        {R"({"users": {}})", "$.users: not a list"},
        {R"({"users": [{"password": "p"}]})", "$.users[0].login: missing"},
        {R"({"users": [{"login": "", "password": "p"}]})", "$.users[0].login: empty"},
        {R"({"users": [{"login": 5, "password": "p"}]})", "$.users[0].login: not a text"},
        {R"({"users": [{"login": "a", "password": "p"}, {"login": "a", "password": "q"}]})", "user a is listed twice"},
        {R"({"users": [{"login": "a", "password": "p", "accounts": [4]}]})", "user a lists unknown account 4"},
        {R"({"users": [{"login": "a", "password": "p", "accounts": ["4"]}]})", "$.users[0].accounts[0]: not an integer"},
        {R"({"users": [{"login": "a", "password": "p", "accounts": [99999999999]}]})", "$.users[0].accounts[0]: out of range"},
        {R"({"users": [], "accounts": [{"id": 1, "contracts": [2]}]})", "account 1 lists unknown contract 2"},
        {R"({"users": [], "accounts": [{"id": 1}, {"id": 1}]})", "account 1 is listed twice"},
        {R"({"users": [], "contracts": [{"id": 1, "symbol": "ES", "month": 13}]})", "$.contracts[0].month: out of range 0 to 12"},
        {R"({"users": [], "contracts": [{"id": 1, "symbol": "ES", "tickValue": "12.5"}]})", "$.contracts[0].tickValue: not a number"},
        {R"({"users": [], "contracts": [{"id": 1}]})", "$.contracts[0].symbol: missing"},
        {R"({"users": [], "contracts": [{"id": 18446744073709551615, "symbol": "ES"}]})", "$.contracts[0].id: out of range"},
        {R"({"users": [{"login": "a", "password": "p", "dtcOptIn": "yes"}]})", "$.users[0].dtcOptIn: not true or false"},
        {"{\"users\": [{\"login\": \"\xFF\", \"password\": \"p\"}]}", "not valid JSON"},
    };
    for (const auto& [json, reason] : cases) {
        SCOPED_TRACE(json);
        SimDataSet data;
        std::string error;
        // Every case starts from a set that holds the user "kept". Finding that user after the
        // refusal shows that a failed Parse leaves its target alone, even when the fault lies late
        // in the text.
        ASSERT_TRUE(SimDataSet::Parse(R"({"users": [{"login": "kept", "password": "p"}]})", data, error)) << error;
        EXPECT_FALSE(SimDataSet::Parse(json, data, error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_NE(data.FindUser("kept"), nullptr);
    }

    SimDataSet data;
    std::string error;
    EXPECT_FALSE(SimDataSet::LoadFile("/nonexistent/korvane/data.json", data, error));
    EXPECT_EQ(error, "cannot open data set file /nonexistent/korvane/data.json");
}

// Checks properties of the demo set and not its full content, so contracts can be added without
// changing the test as long as these rules hold.
TEST(SimDataSetTest, TheDemoSetHasTwoAccountsOfRealLookingFuturesAndFreshCredentials)
{
    const SimDataSet demo = SimDataSet::Demo();
    ASSERT_EQ(demo.Users().size(), 1u);
    ASSERT_EQ(demo.Accounts().size(), 2u);
    EXPECT_GE(demo.Contracts().size(), 20u);
    std::set<std::string> exchanges;
    std::set<std::string> names;
    for (const sim::SimContract& contract : demo.Contracts()) {
        exchanges.insert(contract.exchange);
        names.insert(contract.name);
        EXPECT_GT(contract.tickSize, 0.0) << contract.symbol;
        EXPECT_GT(contract.tickValue, 0.0) << contract.symbol;
        EXPECT_NE(contract.id, 489);
    }
    EXPECT_GE(exchanges.size(), 4u);
    // The set drops duplicates, so equal sizes mean that no two contracts share a name.
    EXPECT_EQ(names.size(), demo.Contracts().size());
    // The first contract of the first account is fixed by name: symbol ES, month letter H for
    // March and a year ending in 7.
    EXPECT_EQ(demo.FindContract(demo.Accounts()[0].contracts[0])->name, "ESH7");
    for (const sim::SimAccount& account : demo.Accounts()) EXPECT_FALSE(account.contracts.empty());

    const sim::SimUser& user = demo.Users()[0];
    EXPECT_EQ(user.accounts.size(), 2u);
    EXPECT_EQ(user.password.size(), 12u);
    ASSERT_EQ(user.vendorTokens.size(), 1u);
    // A second call must give another password and other tokens, so the credentials are made on
    // each call and are not constants.
    const SimDataSet other = SimDataSet::Demo();
    EXPECT_NE(other.Users()[0].password, user.password);
    EXPECT_NE(other.Users()[0].vendorTokens, user.vendorTokens);
}

TEST(SimDataSetTest, WritesJsonThatReadsBackTheSame)
{
    SimDataSet demo = SimDataSet::Demo();
    // The key "07" would come back as 7 if it were handled as a number anywhere on the way, so it
    // shows that keys stay text.
    demo.SetEvents({{"07", "oh seven"}, {"13", "Bad login"}});
    SimDataSet back;
    std::string error;
    ASSERT_TRUE(SimDataSet::Parse(demo.ToJson(), back, error)) << error;
    // Comparing the two texts covers every field that ToJson writes. The checks after it look at
    // the parsed objects themselves, since a field left out of both texts would not show here.
    EXPECT_EQ(back.ToJson(), demo.ToJson());
    EXPECT_EQ(back.Users()[0].password, demo.Users()[0].password);
    EXPECT_EQ(back.Contracts().size(), demo.Contracts().size());
    ASSERT_EQ(back.Events().size(), 2u);
    EXPECT_EQ(back.Events()[0].key, "07");
}

// Checks the links from user to account to contracts as well as the sizes. The account's id is
// read from the set, so the test does not depend on how ids are numbered.
TEST(SimDataSetTest, TheLargeSetHasOneAccountOfTheContractsAsked)
{
    const SimDataSet large = SimDataSet::Large(10000);
    ASSERT_EQ(large.Accounts().size(), 1u);
    EXPECT_EQ(large.Accounts()[0].contracts.size(), 10000u);
    EXPECT_EQ(large.Contracts().size(), 10000u);
    ASSERT_EQ(large.Users().size(), 1u);
    EXPECT_EQ(large.Users()[0].accounts, (std::vector<int32_t>{large.Accounts()[0].id}));
}

} // namespace
} // namespace Korvane

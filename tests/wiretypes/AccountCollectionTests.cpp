// Accounts and contract collections: ownership of what is added, and lookups by id, by text
// and by index.
#include <korvane/KVWireTypes.h>

#include <gtest/gtest.h>

namespace Korvane {
namespace {

// Entries that report their own destruction, to prove who deletes them.
class TrackedContract : public CKVWireAccountContract {
public:
    // Exchange 2, month 3, year 2019 and the default price format are the same for each tracked
    // entry, because the tests tell entries apart by id, symbol and name alone.
    TrackedContract(int32_t id, const std::string& symbol, const std::string& name, int* deleted)
        : CKVWireAccountContract(id, 2, 3, 2019, PriceFormatDefault, symbol, name), m_deleted(deleted) {}
    // Runs when a collection deletes the entry through a base class pointer; override compiles
    // only because the base destructor is virtual.
    ~TrackedContract() override { ++*m_deleted; }

private:
    // Borrowed from the test, not owned. Several entries share one counter, so it gives the total
    // number of deletions.
    int* m_deleted;
};

class TrackedAccount : public CKVWireAccount {
public:
    TrackedAccount(int32_t id, int* deleted) : CKVWireAccount(id), m_deleted(deleted) {}
    // Accounts get a counter separate from the contracts', so a test can see that deleting an
    // account also deletes the contracts inside it.
    ~TrackedAccount() override { ++*m_deleted; }

private:
    int* m_deleted;
};

// The constructor's numbers all differ, so two swapped arguments would show up. Negative exchange
// ids and negative settle prices have to survive unchanged.
TEST(WireContract, AccountContractHoldsEverythingItWasGiven)
{
    CKVWireAccountContract entry(4711, -3, 12, 2020, static_cast<enumPriceFormatCode>(6), "CL", "CLZ0");
    entry.setPreviousSettle(-340);
    // The wire contract belongs to the entry. Setters called through this pointer change the
    // entry's own contract, and the last check proves that a second call returns the same object
    // and not a copy.
    CKVWireContract* contract = entry.getWireContract();
    contract->setContractType(ContractTypeFuture);
    contract->setTickValue(12.5);

    EXPECT_EQ(contract->getContractID(), 4711);
    EXPECT_EQ(contract->getExchangeID(), -3);
    EXPECT_EQ(contract->getMonth(), 12);
    EXPECT_EQ(contract->getYear(), 2020);
    EXPECT_EQ(contract->getPriceFormat(), 6);
    EXPECT_EQ(contract->getSymbol(), "CL");
    EXPECT_EQ(contract->getName(), "CLZ0");
    EXPECT_EQ(contract->getContractType(), ContractTypeFuture);
    // 12.5 has an exact binary form, so comparing with plain equality is sound here.
    EXPECT_EQ(contract->getTickValue(), 12.5);
    EXPECT_EQ(entry.getPreviousSettle(), -340);
    EXPECT_EQ(entry.getWireContract(), contract);
}

TEST(ContractCollection, FindsByIdByNameThenSymbolAndByIndex)
{
    CKVWireAccountContractCollection contracts;
    int deleted = 0;
    // The order in which entries are added matters below: index and first-match results depend on
    // it. esh9 and esm9 share a symbol, and twin reuses the id of esh9.
    auto* esh9 = new TrackedContract(10, "ES", "ESH9", &deleted);
    auto* esm9 = new TrackedContract(11, "ES", "ESM9", &deleted);
    auto* nq = new TrackedContract(12, "NQ", "ES", &deleted); // a name that is another's symbol
    auto* twin = new TrackedContract(10, "XX", "XXH9", &deleted);
    contracts.AddAccountContract(esh9);
    contracts.AddAccountContract(esm9);
    // A null entry is dropped without taking a slot, which is why twin ends up at index 3 and the
    // count at 4 after five calls.
    contracts.AddAccountContract(nullptr);
    contracts.AddAccountContract(nq);
    contracts.AddAccountContract(twin);

    struct Lookup {
        std::string text;
        CKVWireAccountContract* expected;
    };
    // Names of all entries are tried before any symbol. "ES" is the symbol of the entries at index
    // 0 and 1, yet the result is nq at index 2, whose name it is. "ESM" finds nothing because a
    // prefix is no match.
    const Lookup byText[] = {
        {"ESM9", esm9},   // by name
        {"ES", nq},       // a name wins over an earlier entry's symbol
        {"NQ", nq},       // by symbol
        {"XX", twin},     // by symbol of an entry whose id is shadowed
        {"esm9", nullptr}, // exact, case matters
        {"ESM", nullptr},
        {"", nullptr},
    };
    for (const auto& lookup : byText)
        EXPECT_EQ(contracts.GetWireAccountContract(lookup.text), lookup.expected) << lookup.text;

    EXPECT_EQ(contracts.GetWireAccountContract(10), esh9); // first added of a shared id
    EXPECT_EQ(contracts.GetWireAccountContract(12), nq);
    EXPECT_EQ(contracts.GetWireAccountContract(99), nullptr);

    // Sharing an id does not replace or reject an entry: twin is counted and reachable by index
    // and text, though a lookup of id 10 returns esh9.
    ASSERT_EQ(contracts.GetNumberOfContracts(), 4);
    EXPECT_EQ(contracts.GetAtIndex(0), esh9);
    EXPECT_EQ(contracts.GetAtIndex(3), twin);
    // An index equal to the count is the first one out of range; like a negative index it gives
    // null.
    EXPECT_EQ(contracts.GetAtIndex(4), nullptr);
    EXPECT_EQ(contracts.GetAtIndex(-1), nullptr);
    EXPECT_EQ(deleted, 0);
}

TEST(ContractCollection, EmptyTextNeverMatchesANamelessContract)
{
    CKVWireAccountContractCollection contracts;
    // Both texts are empty, so a plain comparison with an empty search text would match this
    // entry.
    contracts.AddAccountContract(new CKVWireAccountContract(1, 0, 0, 0, PriceFormatDefault, "", ""));
    EXPECT_EQ(contracts.GetWireAccountContract(std::string()), nullptr);
    // Finding the entry by id shows it was really added, so the null above comes from the rule on
    // empty text.
    EXPECT_NE(contracts.GetWireAccountContract(1), nullptr);
}

TEST(ContractCollection, RemoveAllAndDestructionDeleteEveryEntry)
{
    // Declared outside the inner block so the count can still be read after the collection is
    // destroyed.
    int deleted = 0;
    {
        CKVWireAccountContractCollection contracts;
        contracts.AddAccountContract(new TrackedContract(1, "A", "AH9", &deleted));
        contracts.AddAccountContract(new TrackedContract(2, "B", "BH9", &deleted));
        contracts.RemoveAll();
        // RemoveAll deletes the entries itself, before the collection goes out of scope.
        EXPECT_EQ(deleted, 2);
        EXPECT_EQ(contracts.GetNumberOfContracts(), 0);
        // All three ways of looking up must forget the deleted entries; a leftover id, name or
        // symbol would lead to a dangling pointer.
        EXPECT_EQ(contracts.GetWireAccountContract(1), nullptr);
        EXPECT_EQ(contracts.GetWireAccountContract("AH9"), nullptr);
        EXPECT_EQ(contracts.GetWireAccountContract("A"), nullptr);
        // A new entry with an id, name and symbol of a deleted one is the one found.
        auto* again = new TrackedContract(1, "A", "AH9", &deleted);
        contracts.AddAccountContract(again);
        EXPECT_EQ(contracts.GetWireAccountContract(1), again);
        EXPECT_EQ(contracts.GetWireAccountContract("AH9"), again);
        EXPECT_EQ(contracts.GetWireAccountContract("A"), again);
    }
    // Two deletions come from RemoveAll and the third from the collection's destructor, which
    // deletes the entry added afterwards.
    EXPECT_EQ(deleted, 3);
}

TEST(Accounts, FindByIdAndIndexAndOwnTheirAccountsAndContracts)
{
    int accountsDeleted = 0;
    int contractsDeleted = 0;
    {
        CKVWireAccounts accounts;
        auto* first = new TrackedAccount(1234, &accountsDeleted);
        auto* second = new TrackedAccount(5678, &accountsDeleted);
        first->setLossLimitValue("2500.00");
        // Ownership is a chain: the account's collection owns this contract, and accounts owns the
        // account once it is added.
        first->GetAccountContractCollection()->AddAccountContract(
            new TrackedContract(7, "ES", "ESH9", &contractsDeleted));
        accounts.AddAccount(first);
        accounts.AddAccount(nullptr);
        accounts.AddAccount(second);
        // This repeats an id already present. The account is kept and counted, but
        // getAccount(1234) still returns the first one added.
        accounts.AddAccount(new TrackedAccount(1234, &accountsDeleted));

        EXPECT_EQ(accounts.getAccount(1234), first);
        EXPECT_EQ(accounts.getAccount(5678), second);
        EXPECT_EQ(accounts.getAccount(42), nullptr);
        ASSERT_EQ(accounts.GetNumberOfAccounts(), 3);
        // Index 1 holds second because the null added before it took no slot.
        EXPECT_EQ(accounts.GetAtIndex(1), second);
        EXPECT_EQ(accounts.GetAtIndex(3), nullptr);
        EXPECT_EQ(accounts.GetAtIndex(-1), nullptr);
        EXPECT_EQ(first->getLossLimitValue(), "2500.00");
        EXPECT_EQ(first->GetAccountContractCollection()->GetWireAccountContract("ESH9")->getWireContract()->getContractID(), 7);

        // From here on first and second point to deleted accounts and must not be used. The count
        // of 3 includes the account with the repeated id, and the contract goes with its account.
        accounts.RemoveAll();
        EXPECT_EQ(accountsDeleted, 3);
        EXPECT_EQ(contractsDeleted, 1);
        EXPECT_EQ(accounts.GetNumberOfAccounts(), 0);
        EXPECT_EQ(accounts.getAccount(1234), nullptr);
        // The emptied collection can be filled again; its destructor deletes this account,
        // bringing the total to 4.
        accounts.AddAccount(new TrackedAccount(9, &accountsDeleted));
    }
    EXPECT_EQ(accountsDeleted, 4);
}

} // namespace
} // namespace Korvane

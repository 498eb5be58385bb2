// The 86-byte price record: field offsets, encoding, short records and ShowTopBook, and the
// engine's inline top-of-book read beside it.
#include <korvane/CWirePrice.h>

#include "wiretypes/PriceRecordCodec.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace Korvane {
namespace {

using Record = std::array<unsigned char, kPriceRecordSize>;

void PutLE(Record& record, int at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        record[static_cast<std::size_t>(at + i)] = static_cast<unsigned char>(value >> (8 * i));
}

// A record with a distinct value in every field, written at the documented offsets.
Record SampleRecord()
{
    Record r{};
    PutLE(r, 0, 0x11223344, 4);                 // contract id
    PutLE(r, 4, 1718000000123ULL, 8);           // time stamp, ms
    PutLE(r, 12, static_cast<uint32_t>(-5), 4); // last price
    PutLE(r, 16, 7, 4);                         // last size
    PutLE(r, 20, 0xFFFFFFF0u, 4);               // volume, unsigned
    for (int level = 0; level < 3; ++level) {
        PutLE(r, 24 + 8 * level, 1000 - level, 4);
        PutLE(r, 28 + 8 * level, 10 + level, 4);
        PutLE(r, 48 + 8 * level, 1001 + level, 4);
        PutLE(r, 52 + 8 * level, 20 + level, 4);
    }
    PutLE(r, 72, 990, 4);
    PutLE(r, 76, 1010, 4);
    PutLE(r, 80, 980, 4);
    PutLE(r, 84, 0x8000, 2); // a flag bit other than top-of-book
    return r;
}

Record Encoded(const CWirePrice& price)
{
    Record out{};
    price.EncodeRecord(out.data());
    return out;
}

TEST(WirePrice, ReadsEveryFieldAtItsOffset)
{
    const Record record = SampleRecord();
    const CWirePrice price(record.data());
    EXPECT_EQ(price.GetContractID(), 0x11223344);
    EXPECT_EQ(price.GetTimeStamp(), 1718000000123LL);
    EXPECT_EQ(price.GetLastPrice(), -5);
    EXPECT_EQ(price.GetLastSize(), 7);
    EXPECT_EQ(price.GetVolume(), 0xFFFFFFF0u);
    for (int level = 1; level <= 3; ++level) {
        EXPECT_EQ(price.GetBidPrice(level), 1001 - level);
        EXPECT_EQ(price.GetBidSize(level), 9 + level);
        EXPECT_EQ(price.GetAskPrice(level), 1000 + level);
        EXPECT_EQ(price.GetAskSize(level), 19 + level);
    }
    for (int level : {0, 4, -1}) {
        EXPECT_EQ(price.GetBidPrice(level), 0);
        EXPECT_EQ(price.GetAskSize(level), 0);
    }
    EXPECT_EQ(price.GetOpen(), 990);
    EXPECT_EQ(price.GetHigh(), 1010);
    EXPECT_EQ(price.GetLow(), 980);
    EXPECT_EQ(price.GetFlags(), 0x8000);
    EXPECT_FALSE(price.IsTopOfBookOnly());
    EXPECT_EQ(Encoded(price), record);
}

TEST(WirePrice, SettersBuildTheSameRecord)
{
    CWirePrice price;
    EXPECT_EQ(Encoded(price), Record{});
    price.SetContractID(0x11223344);
    price.SetTimeStamp(1718000000123LL);
    price.SetLastPrice(-5);
    price.SetLastSize(7);
    price.SetVolume(0xFFFFFFF0u);
    for (int level = 1; level <= 3; ++level) {
        price.SetBid(level, 1001 - level, 9 + level);
        price.SetAsk(level, 1000 + level, 19 + level);
    }
    price.SetBid(4, 1, 1); // ignored
    price.SetAsk(0, 1, 1);
    price.SetOpen(990);
    price.SetHigh(1010);
    price.SetLow(980);
    price.SetFlags(0x8000);
    EXPECT_EQ(Encoded(price), SampleRecord());
}

TEST(WirePrice, ShowTopBookKeepsLevelOneAndMarksTheRecord)
{
    CWirePrice price(SampleRecord().data());
    price.ShowTopBook();
    EXPECT_EQ(price.GetBidPrice(1), 1000);
    EXPECT_EQ(price.GetBidSize(1), 10);
    EXPECT_EQ(price.GetAskPrice(1), 1001);
    EXPECT_EQ(price.GetAskSize(1), 20);
    for (int level : {2, 3}) {
        EXPECT_EQ(price.GetBidPrice(level), 0);
        EXPECT_EQ(price.GetBidSize(level), 0);
        EXPECT_EQ(price.GetAskPrice(level), 0);
        EXPECT_EQ(price.GetAskSize(level), 0);
    }
    EXPECT_TRUE(price.IsTopOfBookOnly());
    EXPECT_EQ(price.GetFlags(), 0x8001);

    // Everything but the deep levels and the flag is as it arrived.
    Record expected = SampleRecord();
    std::fill(expected.begin() + 32, expected.begin() + 48, 0);
    std::fill(expected.begin() + 56, expected.begin() + 72, 0);
    expected[84] = 0x01;
    EXPECT_EQ(Encoded(price), expected);
}

// The engine's price reader in top-of-book mode reads only what ShowTopBook keeps; the price
// it hands on is the same in every field.
TEST(WirePrice, TheInlineTopOfBookReadEqualsAFullReadThenShowTopBook)
{
    Record alreadyTop = SampleRecord();
    PutLE(alreadyTop, 84, 0x8001, 2);
    Record allOnes;
    allOnes.fill(0xFF);
    Record mixed;
    for (std::size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<unsigned char>(i * 37 + 11);
    for (const Record& record : {SampleRecord(), alreadyTop, allOnes, mixed, Record{}}) {
        CWirePrice full(record.data());
        full.ShowTopBook();
        // Over a price that held other values, as a reused object would.
        CWirePrice top(allOnes.data());
        PriceRecordCodec::ReadTopOfBook(record.data(), top);
        EXPECT_EQ(Encoded(top), Encoded(full));
        EXPECT_TRUE(top.IsTopOfBookOnly());
    }
}

// A short record reads what arrived and zeros for the rest, never more than length bytes.
TEST(WirePrice, ShortRecordsReadAsZeroPadded)
{
    const Record full = SampleRecord();
    for (int length = 0; length <= kPriceRecordSize + 4; ++length) {
        SCOPED_TRACE(length);
        std::unique_ptr<unsigned char[]> exact(new unsigned char[length > 0 ? length : 1]);
        for (int i = 0; i < length; ++i)
            exact[static_cast<std::size_t>(i)] = i < kPriceRecordSize ? full[static_cast<std::size_t>(i)] : 0xEE;
        Record expected = full;
        if (length < kPriceRecordSize)
            std::fill(expected.begin() + length, expected.end(), 0);
        EXPECT_EQ(Encoded(CWirePrice(exact.get(), length)), expected);
    }
    EXPECT_EQ(Encoded(CWirePrice(nullptr, 86)), Record{});
    EXPECT_EQ(Encoded(CWirePrice(full.data(), -1)), Record{});
}

} // namespace
} // namespace Korvane

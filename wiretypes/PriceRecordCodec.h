// The layout of the price record and its decode, inline so that the price reader of this
// library reads each record with fixed-width loads and no call into the wire types library,
// in top-of-book mode too. The exported CWirePrice constructors and ShowTopBook run the same
// code.
#pragma once

#include <korvane/CWirePrice.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

struct PriceRecordCodec {
    // Offsets of the fields of a price record.
    static constexpr int kContractIDAt = 0;
    static constexpr int kTimeStampAt = 4;
    static constexpr int kLastPriceAt = 12;
    static constexpr int kLastSizeAt = 16;
    static constexpr int kVolumeAt = 20;
    static constexpr int kBidsAt = 24;
    static constexpr int kAsksAt = 48;
    static constexpr int kLevelBytes = 8;  // price, size
    static constexpr int kOpenAt = 72;
    static constexpr int kHighAt = 76;
    static constexpr int kLowAt = 80;
    static constexpr int kFlagsAt = 84;

    // Reads one record of exactly kPriceRecordSize bytes into price; the caller guarantees them.
    static void Read(const unsigned char* record, CWirePrice& price)
    {
        ReadAllButTheBook(record, price);
        // Unrolled: a few loads and stores per level, no loop on the price path.
#pragma GCC unroll 3
        for (int i = 0; i < kPriceBookLevels; ++i) ReadLevel(record, i, price);
    }

    // Read followed by ShowTopBook, without reading the levels that ShowTopBook clears.
    static void ReadTopOfBook(const unsigned char* record, CWirePrice& price)
    {
        ReadAllButTheBook(record, price);
        ReadLevel(record, 0, price);
        ShowTopBook(price);
    }

    // Keeps level 1 of each side, clears the levels below it and marks the price as top of
    // book only (CWirePrice::ShowTopBook).
    static void ShowTopBook(CWirePrice& price)
    {
#pragma GCC unroll 2
        for (int i = 1; i < kPriceBookLevels; ++i) {
            price.m_bidPrice[i] = price.m_bidSize[i] = 0;
            price.m_askPrice[i] = price.m_askSize[i] = 0;
        }
        price.m_flags = static_cast<uint16_t>(price.m_flags | kPriceFlagTopOfBookOnly);
    }

private:
    static void ReadAllButTheBook(const unsigned char* record, CWirePrice& price)
    {
        price.m_contractID = Int32At(record, kContractIDAt);
        price.m_timeStamp = static_cast<int64_t>(wire::LoadLittleEndian<uint64_t>(record + kTimeStampAt));
        price.m_lastPrice = Int32At(record, kLastPriceAt);
        price.m_lastSize = Int32At(record, kLastSizeAt);
        price.m_volume = wire::LoadLittleEndian<uint32_t>(record + kVolumeAt);
        price.m_open = Int32At(record, kOpenAt);
        price.m_high = Int32At(record, kHighAt);
        price.m_low = Int32At(record, kLowAt);
        price.m_flags = wire::LoadLittleEndian<uint16_t>(record + kFlagsAt);
    }

    // Level i (0 is the best) of both sides.
    static void ReadLevel(const unsigned char* record, int i, CWirePrice& price)
    {
        price.m_bidPrice[i] = Int32At(record, kBidsAt + i * kLevelBytes);
        price.m_bidSize[i] = Int32At(record, kBidsAt + i * kLevelBytes + 4);
        price.m_askPrice[i] = Int32At(record, kAsksAt + i * kLevelBytes);
        price.m_askSize[i] = Int32At(record, kAsksAt + i * kLevelBytes + 4);
    }

    static int32_t Int32At(const unsigned char* record, int at)
    {
        return static_cast<int32_t>(wire::LoadLittleEndian<uint32_t>(record + at));
    }
};

static_assert(PriceRecordCodec::kFlagsAt + 2 == kPriceRecordSize);
static_assert(PriceRecordCodec::kBidsAt + kPriceBookLevels * PriceRecordCodec::kLevelBytes == PriceRecordCodec::kAsksAt);
static_assert(PriceRecordCodec::kAsksAt + kPriceBookLevels * PriceRecordCodec::kLevelBytes == PriceRecordCodec::kOpenAt);

} // namespace Korvane

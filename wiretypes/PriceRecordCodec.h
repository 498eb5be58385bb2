// The layout of the price record and its decode, inline so that the price reader of this
// library reads each record with fixed-width loads and no call into the wire types library.
// The exported CWirePrice constructors decode through the same code.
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
        price.m_contractID = Int32At(record, kContractIDAt);
        price.m_timeStamp = static_cast<int64_t>(wire::LoadLittleEndian<uint64_t>(record + kTimeStampAt));
        price.m_lastPrice = Int32At(record, kLastPriceAt);
        price.m_lastSize = Int32At(record, kLastSizeAt);
        price.m_volume = wire::LoadLittleEndian<uint32_t>(record + kVolumeAt);
        // Unrolled: a few loads and stores per level, no loop on the price path.
#pragma GCC unroll 3
        for (int i = 0; i < kPriceBookLevels; ++i) {
            price.m_bidPrice[i] = Int32At(record, kBidsAt + i * kLevelBytes);
            price.m_bidSize[i] = Int32At(record, kBidsAt + i * kLevelBytes + 4);
            price.m_askPrice[i] = Int32At(record, kAsksAt + i * kLevelBytes);
            price.m_askSize[i] = Int32At(record, kAsksAt + i * kLevelBytes + 4);
        }
        price.m_open = Int32At(record, kOpenAt);
        price.m_high = Int32At(record, kHighAt);
        price.m_low = Int32At(record, kLowAt);
        price.m_flags = wire::LoadLittleEndian<uint16_t>(record + kFlagsAt);
    }

private:
    static int32_t Int32At(const unsigned char* record, int at)
    {
        return static_cast<int32_t>(wire::LoadLittleEndian<uint32_t>(record + at));
    }
};

static_assert(PriceRecordCodec::kFlagsAt + 2 == kPriceRecordSize);
static_assert(PriceRecordCodec::kBidsAt + kPriceBookLevels * PriceRecordCodec::kLevelBytes == PriceRecordCodec::kAsksAt);
static_assert(PriceRecordCodec::kAsksAt + kPriceBookLevels * PriceRecordCodec::kLevelBytes == PriceRecordCodec::kOpenAt);

} // namespace Korvane

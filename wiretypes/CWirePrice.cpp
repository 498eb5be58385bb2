#include <korvane/CWirePrice.h>

#include "wiretypes/WireBytes.h"

#include <cstring>

namespace Korvane {

namespace {
// Offsets of the fields of a price record.
constexpr int kContractIDAt = 0;
constexpr int kTimeStampAt = 4;
constexpr int kLastPriceAt = 12;
constexpr int kLastSizeAt = 16;
constexpr int kVolumeAt = 20;
constexpr int kBidsAt = 24;
constexpr int kAsksAt = 48;
constexpr int kLevelBytes = 8; // price, size
constexpr int kOpenAt = 72;
constexpr int kHighAt = 76;
constexpr int kLowAt = 80;
constexpr int kFlagsAt = 84;
static_assert(kFlagsAt + 2 == kPriceRecordSize);
static_assert(kBidsAt + kPriceBookLevels * kLevelBytes == kAsksAt);
static_assert(kAsksAt + kPriceBookLevels * kLevelBytes == kOpenAt);

int32_t Int32At(const unsigned char* record, int at)
{
    return static_cast<int32_t>(wire::LoadLittleEndian<uint32_t>(record + at));
}
} // namespace

CWirePrice::CWirePrice(const unsigned char* record)
{
    m_contractID = Int32At(record, kContractIDAt);
    m_timeStamp = static_cast<int64_t>(wire::LoadLittleEndian<uint64_t>(record + kTimeStampAt));
    m_lastPrice = Int32At(record, kLastPriceAt);
    m_lastSize = Int32At(record, kLastSizeAt);
    m_volume = wire::LoadLittleEndian<uint32_t>(record + kVolumeAt);
    for (int i = 0; i < kPriceBookLevels; ++i) {
        m_bidPrice[i] = Int32At(record, kBidsAt + i * kLevelBytes);
        m_bidSize[i] = Int32At(record, kBidsAt + i * kLevelBytes + 4);
        m_askPrice[i] = Int32At(record, kAsksAt + i * kLevelBytes);
        m_askSize[i] = Int32At(record, kAsksAt + i * kLevelBytes + 4);
    }
    m_open = Int32At(record, kOpenAt);
    m_high = Int32At(record, kHighAt);
    m_low = Int32At(record, kLowAt);
    m_flags = wire::LoadLittleEndian<uint16_t>(record + kFlagsAt);
}

// Short records are padded with zeros on the stack, so no allocation on the price path.
CWirePrice::CWirePrice(const unsigned char* record, int length)
{
    unsigned char padded[kPriceRecordSize] = {};
    if (record != nullptr && length > 0)
        std::memcpy(padded, record, static_cast<std::size_t>(length < kPriceRecordSize ? length : kPriceRecordSize));
    *this = CWirePrice(padded);
}

void CWirePrice::ShowTopBook()
{
    for (int i = 1; i < kPriceBookLevels; ++i) {
        m_bidPrice[i] = m_bidSize[i] = 0;
        m_askPrice[i] = m_askSize[i] = 0;
    }
    m_flags = static_cast<uint16_t>(m_flags | kPriceFlagTopOfBookOnly);
}

void CWirePrice::SetBid(int level, int32_t priceTicks, int32_t size)
{
    if (!ValidLevel(level))
        return;
    m_bidPrice[level - 1] = priceTicks;
    m_bidSize[level - 1] = size;
}

void CWirePrice::SetAsk(int level, int32_t priceTicks, int32_t size)
{
    if (!ValidLevel(level))
        return;
    m_askPrice[level - 1] = priceTicks;
    m_askSize[level - 1] = size;
}

void CWirePrice::EncodeRecord(unsigned char out[kPriceRecordSize]) const
{
    auto put32 = [out](int at, int32_t value) { wire::StoreLE(out + at, static_cast<uint32_t>(value), 4); };
    put32(kContractIDAt, m_contractID);
    wire::StoreLE(out + kTimeStampAt, static_cast<uint64_t>(m_timeStamp), 8);
    put32(kLastPriceAt, m_lastPrice);
    put32(kLastSizeAt, m_lastSize);
    wire::StoreLE(out + kVolumeAt, m_volume, 4);
    for (int i = 0; i < kPriceBookLevels; ++i) {
        put32(kBidsAt + i * kLevelBytes, m_bidPrice[i]);
        put32(kBidsAt + i * kLevelBytes + 4, m_bidSize[i]);
        put32(kAsksAt + i * kLevelBytes, m_askPrice[i]);
        put32(kAsksAt + i * kLevelBytes + 4, m_askSize[i]);
    }
    put32(kOpenAt, m_open);
    put32(kHighAt, m_high);
    put32(kLowAt, m_low);
    wire::StoreLE(out + kFlagsAt, m_flags, 2);
}

} // namespace Korvane

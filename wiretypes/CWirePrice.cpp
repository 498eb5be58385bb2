/*
 * Decodes a price through the shared record codec and encodes it at the same offsets, so both
 * directions follow one layout. The codec reads a full record without a length check, which is why
 * the constructor taking a length goes through a full-size buffer first.
 */
#include <korvane/CWirePrice.h>

#include "wiretypes/PriceRecordCodec.h"
#include "wiretypes/WireBytes.h"

#include <cstring>

namespace Korvane {

using Codec = PriceRecordCodec;

CWirePrice::CWirePrice(const unsigned char* record)
{
    Codec::Read(record, *this);
}

// Short records are padded with zeros on the stack, so no allocation on the price path.
CWirePrice::CWirePrice(const unsigned char* record, int length)
{
    unsigned char padded[kPriceRecordSize] = {};
    // A null record or a length of 0 or less leaves every field 0; bytes beyond kPriceRecordSize
    // are ignored.
    if (record != nullptr && length > 0)
        std::memcpy(padded, record, static_cast<std::size_t>(length < kPriceRecordSize ? length : kPriceRecordSize));
    *this = CWirePrice(padded);
}

void CWirePrice::ShowTopBook()
{
    Codec::ShowTopBook(*this);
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
    // The cast to uint32_t keeps the bit pattern, so negative prices survive the round trip.
    auto put32 = [out](int at, int32_t value) { wire::StoreLE(out + at, static_cast<uint32_t>(value), 4); };
    put32(Codec::kContractIDAt, m_contractID);
    wire::StoreLE(out + Codec::kTimeStampAt, static_cast<uint64_t>(m_timeStamp), 8);
    put32(Codec::kLastPriceAt, m_lastPrice);
    put32(Codec::kLastSizeAt, m_lastSize);
    wire::StoreLE(out + Codec::kVolumeAt, m_volume, 4);
    for (int i = 0; i < kPriceBookLevels; ++i) {
        // Bids and asks are separate blocks, not interleaved: for level 2 (i = 1) the bid price
        // goes to 24 + 8 = 32 and the ask price to 48 + 8 = 56, each size 4 bytes further.
        put32(Codec::kBidsAt + i * Codec::kLevelBytes, m_bidPrice[i]);
        put32(Codec::kBidsAt + i * Codec::kLevelBytes + 4, m_bidSize[i]);
        put32(Codec::kAsksAt + i * Codec::kLevelBytes, m_askPrice[i]);
        put32(Codec::kAsksAt + i * Codec::kLevelBytes + 4, m_askSize[i]);
    }
    put32(Codec::kOpenAt, m_open);
    put32(Codec::kHighAt, m_high);
    put32(Codec::kLowAt, m_low);
    // The flags take bytes 84 and 85, the last of the record, so no byte of out is left unwritten.
    wire::StoreLE(out + Codec::kFlagsAt, m_flags, 2);
}

} // namespace Korvane

// One price of one contract, read from the fixed-size price record that the price server
// sends in price frames, price batches and UDP datagrams. Built on the stack for every price:
// it holds plain fields and never allocates.
#pragma once

#include <korvane/KVWireExport.h>

#include <cstdint>

namespace Korvane {

// Size in bytes of one price record.
inline constexpr int kPriceRecordSize = 86;
// Number of book levels a record carries on each side.
inline constexpr int kPriceBookLevels = 3;
// Flag bit: the record carries only the top of the book.
inline constexpr uint16_t kPriceFlagTopOfBookOnly = 0x0001;

struct PriceRecordCodec;

class KVWIRE_API CWirePrice {
public:
    // An empty price: every field 0.
    CWirePrice() = default;
    // Reads one record of exactly kPriceRecordSize bytes; the caller guarantees them.
    explicit CWirePrice(const unsigned char* record);
    // Reads a record of length bytes; bytes missing up to kPriceRecordSize read as 0.
    CWirePrice(const unsigned char* record, int length);
    virtual ~CWirePrice() = default;

    // Keeps level 1 of each side, clears levels 2 and 3 and sets kPriceFlagTopOfBookOnly.
    void ShowTopBook();

    // Writes the record (kPriceRecordSize bytes) into out.
    void EncodeRecord(unsigned char out[kPriceRecordSize]) const;

    int32_t GetContractID() const { return m_contractID; }
    // Exchange time stamp, milliseconds since 1970-01-01 UTC.
    int64_t GetTimeStamp() const { return m_timeStamp; }
    int32_t GetLastPrice() const { return m_lastPrice; }
    int32_t GetLastSize() const { return m_lastSize; }
    uint32_t GetVolume() const { return m_volume; }
    // Book levels count from 1 (best) to kPriceBookLevels; other levels read as 0.
    int32_t GetBidPrice(int level) const { return ValidLevel(level) ? m_bidPrice[level - 1] : 0; }
    int32_t GetBidSize(int level) const { return ValidLevel(level) ? m_bidSize[level - 1] : 0; }
    int32_t GetAskPrice(int level) const { return ValidLevel(level) ? m_askPrice[level - 1] : 0; }
    int32_t GetAskSize(int level) const { return ValidLevel(level) ? m_askSize[level - 1] : 0; }
    int32_t GetOpen() const { return m_open; }
    int32_t GetHigh() const { return m_high; }
    int32_t GetLow() const { return m_low; }
    uint16_t GetFlags() const { return m_flags; }
    bool IsTopOfBookOnly() const { return (m_flags & kPriceFlagTopOfBookOnly) != 0; }

    void SetContractID(int32_t id) { m_contractID = id; }
    void SetTimeStamp(int64_t millisecondsSinceEpoch) { m_timeStamp = millisecondsSinceEpoch; }
    void SetLastPrice(int32_t ticks) { m_lastPrice = ticks; }
    void SetLastSize(int32_t size) { m_lastSize = size; }
    void SetVolume(uint32_t volume) { m_volume = volume; }
    // A level outside 1 to kPriceBookLevels is ignored.
    void SetBid(int level, int32_t priceTicks, int32_t size);
    void SetAsk(int level, int32_t priceTicks, int32_t size);
    void SetOpen(int32_t ticks) { m_open = ticks; }
    void SetHigh(int32_t ticks) { m_high = ticks; }
    void SetLow(int32_t ticks) { m_low = ticks; }
    void SetFlags(uint16_t flags) { m_flags = flags; }

private:
    // Reads records into the fields.
    friend struct PriceRecordCodec;

    static bool ValidLevel(int level) { return level >= 1 && level <= kPriceBookLevels; }

    int64_t m_timeStamp = 0;
    int32_t m_contractID = 0;
    int32_t m_lastPrice = 0;
    int32_t m_lastSize = 0;
    uint32_t m_volume = 0;
    int32_t m_bidPrice[kPriceBookLevels] = {};
    int32_t m_bidSize[kPriceBookLevels] = {};
    int32_t m_askPrice[kPriceBookLevels] = {};
    int32_t m_askSize[kPriceBookLevels] = {};
    int32_t m_open = 0;
    int32_t m_high = 0;
    int32_t m_low = 0;
    uint16_t m_flags = 0;
};

} // namespace Korvane

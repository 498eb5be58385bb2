/*
 * Turns the recording's file header and chunk headers into little-endian bytes and back. Encoding
 * appends through Put and PutText or writes at fixed offsets through PutAt; decoding uses a
 * bounds-checked Cursor or GetAt. Values are built byte by byte, so the layout depends neither on
 * the host's byte order nor on struct padding. Both sides must list the same fields in the same
 * order and widths, since nothing in the bytes names a field.
 */
#include "recording/RecordingFormat.h"

#include <algorithm>
#include <cstring>

namespace Korvane::recording {
namespace {

// The byte count comes from the argument's type, which is why callers cast first: a uint16_t
// 0x1234 appends 34 12, while a uint32_t of the same value appends 34 12 00 00.
template <typename Unsigned>
void Put(std::vector<uint8_t>& out, Unsigned value)
{
    for (size_t i = 0; i < sizeof(Unsigned); ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

template <typename Unsigned>
void PutAt(uint8_t* out, Unsigned value)
{
    for (size_t i = 0; i < sizeof(Unsigned); ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename Unsigned>
Unsigned GetAt(const uint8_t* in)
{
    Unsigned value = 0;
    for (size_t i = 0; i < sizeof(Unsigned); ++i) value |= static_cast<Unsigned>(static_cast<Unsigned>(in[i]) << (8 * i));
    return value;
}

void PutText(std::vector<uint8_t>& out, const std::string& text)
{
    // The length prefix has 16 bits, so longer text is cut to 65535 bytes; prefix and bytes then
    // still agree and the fields after them stay readable.
    const size_t length = std::min<size_t>(text.size(), 0xFFFF);
    Put(out, static_cast<uint16_t>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

// Reads fields from the front of a buffer; once a read would pass its end, every read fails.
class Cursor {
public:
    Cursor(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    template <typename Unsigned>
    bool Read(Unsigned& value)
    {
        // m_at never passes m_size, so this subtraction cannot wrap. A failed read leaves value
        // and m_at as they were.
        if (m_size - m_at < sizeof(Unsigned)) return false;
        value = GetAt<Unsigned>(m_data + m_at);
        m_at += sizeof(Unsigned);
        return true;
    }
    bool ReadText(std::string& text)
    {
        uint16_t length = 0;
        if (!Read(length) || m_size - m_at < length) return false;
        text.assign(reinterpret_cast<const char*>(m_data + m_at), length);
        m_at += length;
        return true;
    }
    size_t Left() const { return m_size - m_at; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// The fixed part of one contract entry: id, exchange, month, year, price format.
constexpr size_t kContractFixedSize = 4 + 2 + 2 + 2 + 4;

} // namespace

// Linear search; the first entry with the id wins. The pointer aims into contracts, so it lasts
// only until that vector changes.
const RecordedContract* RecordingHeader::Contract(int32_t id) const
{
    for (const auto& contract : contracts)
        if (contract.id == id) return &contract;
    return nullptr;
}

std::vector<uint8_t> EncodeHeader(const RecordingHeader& header)
{
    std::vector<uint8_t> body;
    PutText(body, header.libraryVersion);
    Put(body, static_cast<uint64_t>(header.startTimeNs));
    Put(body, static_cast<uint32_t>(header.account));
    Put(body, static_cast<uint32_t>(header.contracts.size()));
    for (const auto& contract : header.contracts) {
        Put(body, static_cast<uint32_t>(contract.id));
        Put(body, static_cast<uint16_t>(contract.exchange));
        Put(body, static_cast<uint16_t>(contract.month));
        Put(body, static_cast<uint16_t>(contract.year));
        Put(body, static_cast<uint32_t>(contract.priceFormat));
        PutText(body, contract.symbol);
        PutText(body, contract.name);
    }
    std::vector<uint8_t> out(kFileMagic, kFileMagic + sizeof kFileMagic);
    Put(out, header.formatVersion);
    Put(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// On false, header may already hold some of the decoded fields. formatVersion is not set here,
// because it comes from the preamble.
bool DecodeHeaderBody(const uint8_t* data, size_t size, RecordingHeader& header, std::string& error)
{
    Cursor cursor(data, size);
    uint64_t start = 0;
    uint32_t account = 0;
    uint32_t count = 0;
    if (!cursor.ReadText(header.libraryVersion) || !cursor.Read(start) || !cursor.Read(account) || !cursor.Read(count)) {
        error = "the header is cut short";
        return false;
    }
    header.startTimeNs = static_cast<int64_t>(start);
    header.account = static_cast<int32_t>(account);
    // Every entry takes at least its fixed fields and two text lengths.
    if (count > cursor.Left() / (kContractFixedSize + 4)) {
        error = "the header lists more contracts than it holds";
        return false;
    }
    // count is now bounded by the bytes present: 36 bytes left allow at most 36 / 18 = 2 entries,
    // so a false count cannot cause a huge reserve.
    header.contracts.clear();
    header.contracts.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RecordedContract contract;
        uint32_t id = 0;
        uint16_t exchange = 0;
        uint16_t month = 0;
        uint16_t year = 0;
        uint32_t format = 0;
        if (!cursor.Read(id) || !cursor.Read(exchange) || !cursor.Read(month) || !cursor.Read(year) || !cursor.Read(format) ||
            !cursor.ReadText(contract.symbol) || !cursor.ReadText(contract.name)) {
            error = "the header's contract table is cut short";
            return false;
        }
        // Signed fields travel as unsigned ones of the same width; casting back restores
        // negatives, so a 16-bit 0xFFFF becomes -1.
        contract.id = static_cast<int32_t>(id);
        contract.exchange = static_cast<int16_t>(exchange);
        contract.month = static_cast<int16_t>(month);
        contract.year = static_cast<int16_t>(year);
        contract.priceFormat = static_cast<enumPriceFormatCode>(static_cast<int32_t>(format));
        header.contracts.push_back(std::move(contract));
    }
    // Bytes after the table belong to fields a later writer added.
    return true;
}

// The offsets follow from the field widths: a 4-byte marker, three u32 at 4, 8 and 12, two u64 at
// 16 and 24, 32 bytes in all. PutAt takes its width from the ChunkHeader field, so changing a
// field's type changes the layout.
void EncodeChunkHeader(const ChunkHeader& chunk, uint8_t out[kChunkHeaderSize])
{
    std::memcpy(out, kChunkMagic, sizeof kChunkMagic);
    PutAt(out + 4, chunk.compressedLength);
    PutAt(out + 8, chunk.rawLength);
    PutAt(out + 12, chunk.records);
    PutAt(out + 16, chunk.firstTimeNs);
    PutAt(out + 24, chunk.lastTimeNs);
}

bool DecodeChunkHeader(const uint8_t in[kChunkHeaderSize], ChunkHeader& chunk)
{
    if (std::memcmp(in, kChunkMagic, sizeof kChunkMagic) != 0) return false;
    chunk.compressedLength = GetAt<uint32_t>(in + 4);
    chunk.rawLength = GetAt<uint32_t>(in + 8);
    chunk.records = GetAt<uint32_t>(in + 12);
    chunk.firstTimeNs = GetAt<uint64_t>(in + 16);
    chunk.lastTimeNs = GetAt<uint64_t>(in + 24);
    // The fields are already stored by now, so after a false return chunk can hold lengths beyond
    // the limit.
    return chunk.compressedLength <= kMaxChunkBytes && chunk.rawLength <= kMaxChunkBytes;
}

} // namespace Korvane::recording

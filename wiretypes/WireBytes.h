// Little-endian readers and writers of packet bodies. A text is a 16-bit little-endian byte
// count followed by that many bytes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace Korvane::wire {

inline constexpr std::size_t kMaxTextBytes = 0xFFFF;

// Builds a body and hands it over as an array-new buffer.
class ByteWriter {
public:
    void PutInt16(int16_t value) { PutUnsigned(static_cast<uint16_t>(value), 2); }
    void PutUInt16(uint16_t value) { PutUnsigned(value, 2); }
    void PutInt32(int32_t value) { PutUnsigned(static_cast<uint32_t>(value), 4); }
    void PutUInt32(uint32_t value) { PutUnsigned(value, 4); }
    void PutInt64(int64_t value) { PutUnsigned(static_cast<uint64_t>(value), 8); }
    void PutDouble(double value);
    // Texts longer than kMaxTextBytes are cut to that many bytes.
    void PutText(const std::string& text);

    // A new buffer (array new) holding the body; its size goes to *length when length is set.
    unsigned char* Release(int* length) const;

private:
    void PutUnsigned(uint64_t value, int bytes);
    std::vector<unsigned char> m_bytes;
};

// Reads a received body front to back. The first field that does not fit whole makes the
// reader fail: that read and every later one give 0 or an empty text and consume nothing.
class ByteReader {
public:
    // A null body or a negative length reads as an empty body.
    ByteReader(const unsigned char* body, int length);

    int16_t GetInt16() { return static_cast<int16_t>(GetUnsigned(2)); }
    uint16_t GetUInt16() { return static_cast<uint16_t>(GetUnsigned(2)); }
    int32_t GetInt32() { return static_cast<int32_t>(GetUnsigned(4)); }
    uint32_t GetUInt32() { return static_cast<uint32_t>(GetUnsigned(4)); }
    int64_t GetInt64() { return static_cast<int64_t>(GetUnsigned(8)); }
    double GetDouble();
    // A text whose count runs past the body reads as empty and fails the reader.
    std::string GetText();

    // True while every read so far found its bytes.
    bool Ok() const { return m_ok; }
    std::size_t Remaining() const { return m_ok ? m_length - m_position : 0; }

private:
    bool Take(std::size_t bytes);
    uint64_t GetUnsigned(int bytes);

    const unsigned char* m_body;
    std::size_t m_length;
    std::size_t m_position = 0;
    bool m_ok = true;
};

// Little-endian field access at a fixed offset of a buffer the caller has checked.
uint64_t LoadLE(const unsigned char* at, int bytes);
void StoreLE(unsigned char* at, uint64_t value, int bytes);

// One fixed-width little-endian field, read in place: a single load on a little-endian
// machine, for the fields of every price record.
template <typename Unsigned>
inline Unsigned LoadLittleEndian(const unsigned char* at)
{
    static_assert(std::is_unsigned_v<Unsigned>);
    Unsigned value;
    std::memcpy(&value, at, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        Unsigned swapped = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) swapped = static_cast<Unsigned>((swapped << 8) | at[sizeof value - 1 - i]);
        value = swapped;
    }
    return value;
}

} // namespace Korvane::wire

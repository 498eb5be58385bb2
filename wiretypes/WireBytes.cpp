/*
 * Turns integers, doubles and texts into little-endian bytes and back, whatever the byte order of
 * the machine. Writes append to one growing vector, which Release copies out. Reads go through
 * Take, which checks the bounds and moves the position before any byte is loaded; after one failed
 * read it refuses all later ones.
 */
#include "wiretypes/WireBytes.h"

#include <algorithm>
#include <cstring>

namespace Korvane::wire {

uint64_t LoadLE(const unsigned char* at, int bytes)
{
    uint64_t value = 0;
    // Starts at the last byte, the most significant: bytes 34 12 give 0x12, then 0x1200 | 0x34 =
    // 0x1234.
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | at[i];
    return value;
}

void StoreLE(unsigned char* at, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i, value >>= 8)
        at[i] = static_cast<unsigned char>(value & 0xFF);
}

void ByteWriter::PutUnsigned(uint64_t value, int bytes)
{
    const std::size_t at = m_bytes.size();
    m_bytes.resize(at + static_cast<std::size_t>(bytes));
    StoreLE(m_bytes.data() + at, value, bytes);
}

void ByteWriter::PutDouble(double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    PutUnsigned(bits, 8);
}

void ByteWriter::PutText(const std::string& text)
{
    // A larger count would wrap in the 16-bit prefix: 65536 would be written as 0.
    const std::size_t count = std::min(text.size(), kMaxTextBytes);
    PutUInt16(static_cast<uint16_t>(count));
    m_bytes.insert(m_bytes.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count));
}

unsigned char* ByteWriter::Release(int* length) const
{
    // Never a zero-size array, so the caller always has something to delete[].
    auto* buffer = new unsigned char[std::max<std::size_t>(m_bytes.size(), 1)];
    if (!m_bytes.empty())
        std::memcpy(buffer, m_bytes.data(), m_bytes.size());
    if (length != nullptr)
        *length = static_cast<int>(m_bytes.size());
    return buffer;
}

ByteReader::ByteReader(const unsigned char* body, int length)
    : m_body(body), m_length(body != nullptr && length > 0 ? static_cast<std::size_t>(length) : 0)
{
}

bool ByteReader::Take(std::size_t bytes)
{
    // m_position never exceeds m_length, so the subtraction cannot wrap below zero.
    if (!m_ok || bytes > m_length - m_position) {
        m_ok = false;
        return false;
    }
    m_position += bytes;
    return true;
}

uint64_t ByteReader::GetUnsigned(int bytes)
{
    if (!Take(static_cast<std::size_t>(bytes)))
        return 0;
    // Take has already moved past the field, so step back by its width to reach its first byte.
    return LoadLE(m_body + m_position - static_cast<std::size_t>(bytes), bytes);
}

double ByteReader::GetDouble()
{
    const uint64_t bits = GetUnsigned(8);
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string ByteReader::GetText()
{
    const std::size_t count = GetUInt16();
    if (!m_ok || !Take(count))
        return {};
    return std::string(reinterpret_cast<const char*>(m_body + m_position - count), count);
}

} // namespace Korvane::wire

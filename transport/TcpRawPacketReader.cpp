#include "transport/TcpRawPacketReader.h"

#include <algorithm>
#include <cstring>

namespace Korvane {

TcpRawPacketReader::TcpRawPacketReader(int32_t capacity) : m_chunk(static_cast<size_t>(std::max(capacity, 1)), 0) {}

TcpRawPacketReader::TcpRawPacketReader(int32_t capacity, const unsigned char* data, int32_t count)
    : TcpRawPacketReader(capacity)
{
    const int32_t copied = std::clamp(count, 0, Capacity());
    if (copied > 0 && data != nullptr) std::memcpy(m_chunk.data(), data, static_cast<size_t>(copied));
}

void TcpRawPacketReader::CollectBody(const unsigned char* from, int32_t available)
{
    const int32_t take = std::min(available, m_bodyMissing);
    // A body that started in this chunk stays where it is; the rest of a straddling one is
    // appended to what was kept of it.
    if (take > 0 && !m_bodyInChunk) {
        std::memcpy(m_assembly[m_assemblyTurn].data() + m_bodyCount, from, static_cast<size_t>(take));
    }
    m_readOffset += take;
    m_unreadCount -= take;
    m_bodyMissing -= take;
    m_bodyCount += take;
}

void TcpRawPacketReader::KeepPartialBody()
{
    // The next chunk is received over this one: what arrived of the body moves out of the
    // chunk buffer, into room for the whole declared body, in the buffer whose turn it is (the
    // other may hold the frame this chunk completed).
    m_assemblyTurn ^= 1;
    std::vector<unsigned char>& assembly = m_assembly[m_assemblyTurn];
    if (assembly.size() < static_cast<size_t>(DeclaredLength())) assembly.resize(static_cast<size_t>(DeclaredLength()));
    if (m_bodyCount > 0) std::memcpy(assembly.data(), m_bodyStart, static_cast<size_t>(m_bodyCount));
    m_bodyStart = assembly.data();
    m_bodyInChunk = false;
}

void TcpRawPacketReader::Process(int32_t count)
{
    ProcessAt(0, count);
}

void TcpRawPacketReader::RestartInGeneral()
{
    const int32_t offset = m_readOffset;
    const int32_t count = m_unreadCount;
    m_phase = 0;
    m_complete = false;
    m_bodyMissing = 0;
    m_type = 0;
    m_declaredLength = 0;
    m_bodyStart = nullptr;
    m_bodyInChunk = false;
    m_headerCount = 0;
    m_bodyCount = 0;
    ProcessAt(offset, count);
}

void TcpRawPacketReader::HeaderComplete(uint8_t type, int32_t declaredLength)
{
    m_type = type;
    m_declaredLength = declaredLength;
    m_headerCount = 3;
    m_phase = 1;
    m_bodyMissing = declaredLength;
    m_bodyStart = m_chunk.data() + m_readOffset;
    m_bodyInChunk = true;
    CollectBody(m_bodyStart, m_unreadCount);
}

void TcpRawPacketReader::ProcessAt(int32_t offset, int32_t count)
{
    m_readOffset = std::clamp(offset, 0, Capacity());
    m_unreadCount = std::clamp(count, 0, Capacity() - m_readOffset);
    if (m_complete) return;  // a reader holds one frame; the chunk is all leftover

    if (m_phase == 0) {
        const unsigned char* at = m_chunk.data() + m_readOffset;
        if (m_headerCount == 0 && m_unreadCount >= 3) {
            // The usual case: the whole header lies in the chunk.
            m_readOffset += 3;
            m_unreadCount -= 3;
            HeaderComplete(at[0], at[1] | (at[2] << 8));
        } else {
            const int32_t take = std::min(m_unreadCount, 3 - m_headerCount);
            std::memcpy(m_headerCollect.data() + m_headerCount, at, static_cast<size_t>(take));
            m_readOffset += take;
            m_unreadCount -= take;
            m_headerCount += take;
            if (m_headerCount == 3) HeaderComplete(m_headerCollect[0], m_headerCollect[1] | (m_headerCollect[2] << 8));
        }
    } else {
        CollectBody(m_chunk.data() + m_readOffset, m_unreadCount);
    }

    if (m_phase == 1 && m_bodyCount == DeclaredLength()) m_complete = true;
    else if (m_phase == 1 && m_bodyInChunk) KeepPartialBody();
}

} // namespace Korvane

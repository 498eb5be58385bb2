// Rebuilds one inbound frame from the chunks that a socket delivers, whatever their size.
// The socket writes each chunk at the start of ChunkBuffer(); Process(count) consumes as much
// of it as the current frame needs. Bytes behind a complete frame stay in the chunk buffer as
// the leftover (LeftoverStart(), UnreadCount()).
// A body that lies whole in one chunk is not copied: Body() points into the chunk buffer. Only
// a frame that straddles chunks is assembled, once, in a buffer of the reader's own. The frames
// cut from one chunk all stay where they are until the next chunk is received: the reader
// assembles in two buffers by turns, so the frame that a chunk completes and the one it
// begins never share a buffer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Korvane {

class TcpRawPacketReader {
public:
    explicit TcpRawPacketReader(int32_t capacity);
    // A reader whose chunk buffer starts with count bytes of data (a leftover carried over);
    // count is clamped to the capacity.
    TcpRawPacketReader(int32_t capacity, const unsigned char* data, int32_t count);
    virtual ~TcpRawPacketReader() = default;
    TcpRawPacketReader(const TcpRawPacketReader&) = delete;
    TcpRawPacketReader& operator=(const TcpRawPacketReader&) = delete;

    unsigned char* ChunkBuffer() { return m_chunk.data(); }
    int32_t Capacity() const { return static_cast<int32_t>(m_chunk.size()); }

    // Consumes the first count bytes of the chunk buffer (clamped to the capacity), as far as
    // the current frame needs them.
    void Process(int32_t count);
    // Drops the complete frame and starts the next one from the leftover, in place: the same
    // result as a fresh reader built from the leftover, without moving or reallocating the
    // chunk buffer (a chunk of small frames would otherwise cost one buffer per frame).
    void RestartWithLeftover()
    {
        // The usual case on a busy stream: the next frame lies whole in the chunk. The same
        // state as the general restart reaches, in a few stores (this runs once per price frame).
        if (m_complete && m_unreadCount >= 3) {
            const unsigned char* at = m_chunk.data() + m_readOffset;
            const int32_t declared = at[1] | (at[2] << 8);
            if (m_unreadCount - 3 >= declared) {
                m_type = at[0];
                m_declaredLength = declared;
                m_headerCount = 3;
                m_phase = 1;
                m_bodyMissing = 0;
                m_bodyStart = at + 3;
                m_bodyInChunk = true;
                m_bodyCount = declared;
                m_readOffset += 3 + declared;
                m_unreadCount -= 3 + declared;
                return;  // still complete: the next frame
            }
        }
        RestartInGeneral();
    }

    bool IsHeaderComplete() const { return m_phase == 1; }
    bool IsComplete() const { return m_complete; }
    uint8_t Type() const { return m_type; }
    int32_t DeclaredLength() const { return m_declaredLength; }
    std::array<unsigned char, 3> Header() const
    {
        return {m_type, static_cast<unsigned char>(m_declaredLength & 0xFF), static_cast<unsigned char>(m_declaredLength >> 8)};
    }
    // Replaces the type byte (the transport marks oversized frames).
    void SetType(uint8_t type) { m_type = type; }

    // Body bytes collected so far, at the start of Body(); valid until the next chunk is
    // received or the reader restarts.
    const unsigned char* Body() const { return m_bodyStart; }
    int32_t BodyCount() const { return m_bodyCount; }

    int32_t UnreadCount() const { return m_unreadCount; }
    const unsigned char* LeftoverStart() const { return m_chunk.data() + m_readOffset; }

private:
    void RestartInGeneral();
    void CollectBody(const unsigned char* from, int32_t available);
    void KeepPartialBody();
    void ProcessAt(int32_t offset, int32_t count);
    void HeaderComplete(uint8_t type, int32_t declaredLength);

    int32_t m_phase = 0;  // 0: collecting the header, 1: header complete
    bool m_complete = false;
    std::vector<unsigned char> m_chunk;
    int32_t m_unreadCount = 0;
    int32_t m_readOffset = 0;
    int32_t m_bodyMissing = 0;
    // The header, read straight from the chunk as type and length (no round trip through a
    // byte copy); only a header split across chunks is collected in m_headerCollect.
    uint8_t m_type = 0;
    int32_t m_declaredLength = 0;
    const unsigned char* m_bodyStart = nullptr;  // in the chunk buffer or in an assembly buffer
    bool m_bodyInChunk = false;
    // Straddling bodies, by turns; each grows to the largest seen.
    std::array<std::vector<unsigned char>, 2> m_assembly;
    int32_t m_assemblyTurn = 0;
    std::array<unsigned char, 3> m_headerCollect{};
    int32_t m_headerCount = 0;
    int32_t m_bodyCount = 0;
};

} // namespace Korvane

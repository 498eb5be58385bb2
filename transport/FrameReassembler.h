// Cuts frames from a byte stream, chunk by chunk, with TcpRawPacketReader: receive into
// ChunkBuffer(), call Received(count), then take frames while HasFrame(). Several frames in one
// chunk come out one after the other, in order; a partial frame waits for the next chunk. The
// frames of a chunk stay where they lie until the next chunk is received, so they can be cut
// first and handed on afterwards. The connection core cuts them for the TCP session's reader;
// servers reading their own sockets use ReadFrames.
#pragma once

#include "transport/TcpRawPacket.h"
#include "transport/TcpRawPacketReader.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace Korvane {

class FrameReassembler {
public:
    explicit FrameReassembler(int32_t capacity);
    virtual ~FrameReassembler() = default;

    // Where the next chunk is received; Capacity() bytes are free there.
    unsigned char* ChunkBuffer() { return m_reader->ChunkBuffer(); }
    int32_t Capacity() const { return m_capacity; }

    // Processes a chunk of count bytes that was received into ChunkBuffer().
    void Received(int32_t count);

    // The reader that holds the current frame (complete or not).
    TcpRawPacketReader& Current() { return *m_reader; }
    bool HasFrame() const { return m_reader->IsComplete(); }
    // The current complete frame as a packet (the caller owns it). Does not advance.
    std::unique_ptr<TcpRawPacket> BuildPacket() const { return std::make_unique<TcpRawPacket>(*m_reader); }
    // Moves past the current complete frame: the reader starts over on the leftover of its
    // chunk, if any, in place, and may hold the next complete frame at once.
    // With or without a leftover the reader starts over; its chunk buffer is reused, which is
    // safe because the next chunk is received only once every byte of this one is consumed.
    void Advance() { m_reader->RestartWithLeftover(); }

private:
    int32_t m_capacity;
    std::unique_ptr<TcpRawPacketReader> m_reader;
};

// Reads a stream to its end: receive(buffer, capacity) returns the bytes read, 0 at the end or
// below 0 on an error; onFrame gets every complete frame in order and returns false to stop.
// Returns the last receive result (0 or negative) or 1 when onFrame stopped.
int64_t ReadFrames(int32_t capacity, const std::function<int64_t(unsigned char*, int32_t)>& receive,
                   const std::function<bool(std::unique_ptr<TcpRawPacket>)>& onFrame);

} // namespace Korvane

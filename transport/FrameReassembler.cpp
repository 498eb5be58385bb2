/*
 * Pulls chunks through one callback and hands complete frames to another, draining each chunk
 * before receiving the next.
 */
#include "transport/FrameReassembler.h"

namespace Korvane {

// The reader is built from m_capacity, which is declared first, so it gets the raised value: -5
// becomes 1.
FrameReassembler::FrameReassembler(int32_t capacity)
    : m_capacity(capacity > 0 ? capacity : 1), m_reader(std::make_unique<TcpRawPacketReader>(m_capacity))
{
}

void FrameReassembler::Received(int32_t count)
{
    m_reader->Process(count);
}

int64_t ReadFrames(int32_t capacity, const std::function<int64_t(unsigned char*, int32_t)>& receive,
                   const std::function<bool(std::unique_ptr<TcpRawPacket>)>& onFrame)
{
    FrameReassembler reassembler(capacity);
    for (;;) {
        const int64_t received = receive(reassembler.ChunkBuffer(), reassembler.Capacity());
        if (received <= 0) return received;
        reassembler.Received(static_cast<int32_t>(received > capacity ? capacity : received));
        while (reassembler.HasFrame()) {
            // Stopping here drops any frames left in the chunk, because the reassembler is local.
            if (!onFrame(reassembler.BuildPacket())) return 1;
            reassembler.Advance();
        }
    }
}

} // namespace Korvane

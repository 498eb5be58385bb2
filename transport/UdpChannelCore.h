// The rules of the UDP price channel, with no socket, no thread, no lock and no clock: what
// becomes of each received datagram (handed on, lost as oversized while the receive size
// doubles, lost as cut), how the reader's receive slots are shaped, and when a keep-alive is
// due. The channel's threads feed it lengths and times under the channel's lock and act on
// its answers after releasing it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace Korvane {

class UdpChannelCore {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr int32_t kInitialReceiveSize = 86;  // one price record
    static constexpr int32_t kSocketBufferRecords = 300;
    // One receive takes up to this many datagrams that are waiting, in at most kBatchBytes.
    static constexpr size_t kBatchSlots = 16;
    static constexpr size_t kBatchBytes = 256 * 1024;
    // Each slot holds this many times the receive size, so that the datagrams behind an
    // oversized one in the same batch are judged by the grown size, as if each came alone.
    static constexpr size_t kSlotHeadroom = 4;

    enum class Verdict : uint8_t {
        HandOn,     // to the price callback
        Oversized,  // larger than the receive size: lost, and the receive size doubled
        Cut,        // fits the grown receive size but not the slot it arrived in: lost
        Empty,      // no byte: nothing to hand on
    };
    struct BatchShape {
        size_t slots;
        size_t slotSize;
    };

    // keepAliveFloor: the first keep-alive interval, and the least that the server may set.
    explicit UdpChannelCore(std::chrono::milliseconds keepAliveFloor);

    // The receive size: one record at first, doubled by each oversized datagram.
    int32_t ReceiveSize() const { return m_receiveSize; }
    // The socket's receive buffer, in bytes.
    int32_t SocketBufferBytes() const { return kInitialReceiveSize * kSocketBufferRecords; }
    // The slots for the current receive size; the datagrams judged next arrived in them.
    // Large slots (after many oversized datagrams) come in fewer numbers.
    BatchShape ShapeBatch();
    // One datagram of the batch, by its full length; the verdicts of a batch come in order.
    Verdict OnDatagram(int64_t length);
    // True when the receive size has grown since the batch was shaped: shape a new one.
    bool BatchOutgrown() const { return static_cast<int32_t>(m_slotSize / kSlotHeadroom) != m_receiveSize; }

    // The keep-alives start: the first one is due one interval later.
    void StartKeepAlives(TimePoint now);
    TimePoint NextKeepAlive() const { return m_nextKeepAlive; }
    // True when a keep-alive is to be sent now; the next one is then due an interval after now,
    // with the interval as it is at this moment.
    bool KeepAliveDue(TimePoint now);
    // The server's HolePunchDelay; never below the floor. It counts from the next keep-alive
    // on: the one already due keeps its time.
    void SetKeepAliveInterval(int32_t milliseconds);
    int32_t KeepAliveInterval() const { return m_keepAliveIntervalMs; }

private:
    const int32_t m_keepAliveFloorMs;
    int32_t m_keepAliveIntervalMs;
    TimePoint m_nextKeepAlive{};
    int32_t m_receiveSize = kInitialReceiveSize;
    size_t m_slotSize = static_cast<size_t>(kInitialReceiveSize) * kSlotHeadroom;
};

} // namespace Korvane

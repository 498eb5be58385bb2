#include "transport/UdpChannelCore.h"

#include <algorithm>
#include <limits>

namespace Korvane {

UdpChannelCore::UdpChannelCore(std::chrono::milliseconds keepAliveFloor)
    : m_keepAliveFloorMs(static_cast<int32_t>(keepAliveFloor.count())), m_keepAliveIntervalMs(m_keepAliveFloorMs)
{
}

UdpChannelCore::BatchShape UdpChannelCore::ShapeBatch()
{
    m_slotSize = static_cast<size_t>(m_receiveSize) * kSlotHeadroom;
    return BatchShape{std::clamp<size_t>(kBatchBytes / m_slotSize, 1, kBatchSlots), m_slotSize};
}

UdpChannelCore::Verdict UdpChannelCore::OnDatagram(int64_t length)
{
    if (length > m_receiveSize) {
        // The datagram is lost; the next ones of its size fit. The size stops short of
        // overflowing (a datagram is never larger than 64 KiB, so this is never reached).
        if (m_receiveSize <= std::numeric_limits<int32_t>::max() / 2) m_receiveSize *= 2;
        return Verdict::Oversized;
    }
    // One that fits the grown size but not its slot (only after more oversized datagrams in
    // one batch than the slots' headroom covers) arrived cut.
    if (length > static_cast<int64_t>(m_slotSize)) return Verdict::Cut;
    if (length <= 0) return Verdict::Empty;
    return Verdict::HandOn;
}

void UdpChannelCore::StartKeepAlives(TimePoint now)
{
    m_nextKeepAlive = now + std::chrono::milliseconds(m_keepAliveIntervalMs);
}

bool UdpChannelCore::KeepAliveDue(TimePoint now)
{
    if (now < m_nextKeepAlive) return false;
    m_nextKeepAlive = now + std::chrono::milliseconds(m_keepAliveIntervalMs);
    return true;
}

void UdpChannelCore::SetKeepAliveInterval(int32_t milliseconds)
{
    m_keepAliveIntervalMs = std::max(milliseconds, m_keepAliveFloorMs);
}

} // namespace Korvane

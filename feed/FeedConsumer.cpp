// The consumer's handle: its reads go to its queue, its end leaves the feed if the feed lives.
#include "feed/ConsumerQueue.h"
#include "feed/FeedCore.h"

#include <korvane/PriceFeed.h>

namespace Korvane {

FeedConsumer::FeedConsumer(std::weak_ptr<feed::FeedCore> core, std::shared_ptr<feed::ConsumerQueue> queue)
    : m_core(std::move(core)), m_queue(std::move(queue))
{
}

FeedConsumer::~FeedConsumer()
{
    Leave();
}

// Moving empties the source's queue pointer, so its destructor finds nothing to leave.
FeedConsumer::FeedConsumer(FeedConsumer&& other) noexcept
    : m_core(std::move(other.m_core)), m_queue(std::move(other.m_queue))
{
}

// The old queue leaves first: the core holds a reference of its own to it and would go on pushing
// events that nobody reads.
FeedConsumer& FeedConsumer::operator=(FeedConsumer&& other) noexcept
{
    // Without this test a self-move would leave the feed and empty the handle.
    if (this != &other) {
        Leave();
        m_core = std::move(other.m_core);
        m_queue = std::move(other.m_queue);
    }
    return *this;
}

void FeedConsumer::Leave()
{
    if (!m_queue) return;
    // The lock keeps the core alive for the call; once the core is gone it gives null, and only
    // the handle's own references are dropped.
    if (auto core = m_core.lock()) core->Leave(*m_queue);
    m_queue.reset();
    m_core.reset();
}

std::optional<FeedEvent> FeedConsumer::Next(std::chrono::milliseconds timeout)
{
    FeedEvent event;
    if (NextBatch(&event, 1, timeout) == 0) return std::nullopt;
    return event;
}

size_t FeedConsumer::NextBatch(FeedEvent* out, size_t capacity, std::chrono::milliseconds timeout)
{
    if (!m_queue) return 0;
    return m_queue->Pop(out, capacity, timeout);
}

size_t FeedConsumer::NextBatch(std::vector<FeedEvent>& out, size_t max, std::chrono::milliseconds timeout)
{
    // Pop writes through a raw pointer, so the slots must exist before it runs. The second resize
    // cuts off the unfilled ones: max 64 with 3 taken leaves 3.
    out.resize(max);
    const size_t taken = NextBatch(out.data(), max, timeout);
    out.resize(taken);
    return taken;
}

int FeedConsumer::Descriptor()
{
    return m_queue ? m_queue->Descriptor() : -1;
}

bool FeedConsumer::IsClosed() const
{
    return !m_queue || m_queue->IsClosed();
}

ConsumerCounts FeedConsumer::Counts() const
{
    return m_queue ? m_queue->Counts() : ConsumerCounts{};
}

} // namespace Korvane

#include "support/LogLineQueue.h"

namespace Korvane {

LogLineQueue::LogLineQueue() : m_tail(new Segment), m_head(m_tail) {}

LogLineQueue::~LogLineQueue()
{
    // Only after both sides are done: the long texts of lines nobody took, then the segments.
    TakeInPublished();
    while (Front() != nullptr) Pop();
    for (Segment* segment = m_head; segment != nullptr;) {
        Segment* next = segment->next.load(std::memory_order_relaxed);
        delete segment;
        segment = next;
    }
    delete m_spare.load(std::memory_order_relaxed);
}

char* LogLineQueue::Prepare(int64_t order, size_t length, bool& segmentFilled)
{
    segmentFilled = false;
    if (m_prepared == m_tailStart + kSlotsPerSegment) {
        Segment* segment = m_spare.exchange(nullptr, std::memory_order_acquire);
        if (segment == nullptr) {
            segment = new Segment;  // the slots stay uninitialised until a line is laid into them
        } else {
            segment->next.store(nullptr, std::memory_order_relaxed);
        }
        // Linked before any line in it is published, so the consumer finds it.
        m_tail->next.store(segment, std::memory_order_release);
        m_tail = segment;
        m_tailStart += kSlotsPerSegment;
        segmentFilled = m_tailStart % (kSlotsPerSegment * kSegmentsPerWake) == 0;
    }
    Slot& slot = m_tail->slots[m_prepared % kSlotsPerSegment];
    slot.longText = length > kShortLine ? new char[length] : nullptr;
    slot.order = order;
    slot.length = length;
    return slot.longText != nullptr ? slot.longText : slot.shortText;
}

void LogLineQueue::Publish()
{
    // A plain store: the consumer's acquiring read of the count sees the line whole.
    m_published.store(++m_prepared, std::memory_order_release);
}

const LogLineQueue::Slot* LogLineQueue::Front()
{
    if (m_taken == m_publishedSeen) return nullptr;
    if (m_taken == m_headStart + kSlotsPerSegment) {
        Segment* emptied = m_head;
        m_head = emptied->next.load(std::memory_order_acquire);
        m_headStart += kSlotsPerSegment;
        // Handed back for the producer's next segment; a second spare one is freed.
        Segment* none = nullptr;
        if (!m_spare.compare_exchange_strong(none, emptied, std::memory_order_release, std::memory_order_relaxed)) {
            delete emptied;
        }
    }
    return &m_head->slots[m_taken % kSlotsPerSegment];
}

void LogLineQueue::Pop()
{
    delete[] m_head->slots[m_taken % kSlotsPerSegment].longText;
    ++m_taken;
}

} // namespace Korvane

/*
 * Buffers feed events between the threads that push and one consumer that pops. Push writes to a
 * fixed ring under m_lock; when the consumer has used up its held batch, TakeWaiting swaps the
 * whole ring out, and Pop then copies from it without the lock. Overflow drops the oldest event,
 * while the Conflate policy replaces a contract's waiting price. Losses and slow-consumer changes
 * travel as notices, which are delivered ahead of the events taken with them. After Close nothing
 * more is accepted, but what is queued can still be read.
 */
#include "feed/ConsumerQueue.h"

#include "feed/FeedClock.h"
#include "platform/ReadySignal.h"

#include <algorithm>
#include <thread>

namespace Korvane::feed {
namespace {

// Fill level at which the consumer counts as slow: by default three quarters of the capacity, so
// 750 of 1000, and at least 1 so that LowWater can subtract from it.
size_t HighWater(const ConsumerOptions& options, size_t capacity)
{
    if (options.highWater > 0) return std::min(options.highWater, capacity);
    return std::max<size_t>(1, capacity - capacity / 4);
}

// Level at which a slow consumer has recovered. It stays below the high mark, so the state does
// not flip on every event; a capacity of 1000 gives 250 by default, a capacity of 1 gives 0.
size_t LowWater(const ConsumerOptions& options, size_t capacity, size_t highWater)
{
    if (options.lowWater > 0) return std::min(options.lowWater, highWater - 1);
    return std::min(capacity / 4, highWater - 1);
}

// A consumer that has just found events looks again this many times, this far apart, before it
// waits to be woken: in a flood it takes hundreds of events a look and the engine's reader makes
// no wake-up call per price for it (a system call, and for sixteen consumers sixteen); a price
// that comes after a quiet spell wakes its consumer at once.
constexpr int kLooksBeforeWaiting = 20;
constexpr auto kLookInterval = std::chrono::microseconds(50);

} // namespace

ConsumerQueue::ConsumerQueue(std::vector<int32_t> contracts, bool everyContract, bool pricesOnly,
                             const ConsumerOptions& options)
    : m_capacity(std::max<size_t>(1, options.capacity)),
      m_highWater(HighWater(options, m_capacity)),
      m_lowWater(LowWater(options, m_capacity, m_highWater)),
      m_policy(options.policy),
      m_everyContract(everyContract),
      m_pricesOnly(pricesOnly),
      m_contracts(std::move(contracts)),
      m_ring(m_capacity),
      m_held(m_capacity)
{
}

ConsumerQueue::~ConsumerQueue() = default;

FeedEvent ConsumerQueue::NoticeLocked(FeedEventKind kind) const
{
    FeedEvent notice;
    notice.kind = kind;
    notice.receiveTimeNs = NowNanoseconds();
    return notice;
}

void ConsumerQueue::NoteDroppedLocked()
{
    ++m_counts.dropped;
    // One Dropped notice for a run of losses that the consumer has not heard of yet.
    if (!m_notices.empty() && m_notices.back().kind == FeedEventKind::Dropped) {
        // Only the last notice is extended, so a loss after a SlowConsumerOn notice starts a new
        // Dropped notice and the notices keep their order.
        ++m_notices.back().count;
        return;
    }
    FeedEvent notice = NoticeLocked(FeedEventKind::Dropped);
    notice.count = 1;
    m_notices.push_back(std::move(notice));
}

void ConsumerQueue::Push(const FeedEvent& event)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed) return;
        const bool price = event.kind == FeedEventKind::Price;
        if (m_policy == OverflowPolicy::Conflate) {
            if (price) {
                const auto waiting = m_waitingPrice.find(event.contractId);
                // An entry below m_headSeq belongs to a price already dropped from the ring, whose
                // slot may hold another event. A live entry is overwritten in place: the newer
                // price keeps the older one's turn and the size does not change.
                if (waiting != m_waitingPrice.end() && waiting->second >= m_headSeq) {
                    m_ring[waiting->second % m_capacity] = event;
                    ++m_counts.conflated;
                    return;
                }
            } else {
                // A later price must not be merged into a slot ahead of this event, or the
                // consumer would see it too early.
                m_waitingPrice.clear();
            }
        }
        const bool wasEmpty = !HasEventsLocked();
        if (m_size == m_capacity) {
            ++m_headSeq;
            --m_size;
            NoteDroppedLocked();
        }
        // Sequences keep growing and the slot is the remainder: with head 10, size 3 and capacity
        // 8, the event gets sequence 13 and slot 5.
        const uint64_t sequence = m_headSeq + m_size;
        m_ring[sequence % m_capacity] = event;
        ++m_size;
        if (price && m_policy == OverflowPolicy::Conflate) m_waitingPrice[event.contractId] = sequence;
        if (!m_slow.load(std::memory_order_relaxed) && m_size >= m_highWater) {
            m_slow.store(true, std::memory_order_relaxed);
            m_notices.push_back(NoticeLocked(FeedEventKind::SlowConsumerOn));
        }
        if (wasEmpty && m_ready) m_ready->Set();
        // m_readers changes under the same lock, so a consumer about to wait is either counted
        // here or sees the new event itself.
        wake = wasEmpty && m_readers > 0;
    }
    if (wake) m_changed.notify_one();
}

void ConsumerQueue::Close()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_closed) return;
        m_closed = true;
        if (m_ready) m_ready->Set();
    }
    m_changed.notify_all();
}

bool ConsumerQueue::TakeWaiting(std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // A bound past any real wait is no bound (and no overflow of the deadline).
    const bool bounded = timeout < std::chrono::hours(24 * 365);
    const Clock::time_point deadline = bounded ? Clock::now() + timeout : Clock::time_point::max();
    std::unique_lock<std::mutex> lock(m_lock);
    // These short sleeps are not counted in m_readers, so pushes make no wake-up call meanwhile.
    // The looks are refilled only when events are taken; once spent, an idle consumer goes
    // straight to the wait below.
    while (!HasEventsLocked() && !m_closed && timeout.count() > 0 && m_looksLeft > 0 && Clock::now() < deadline) {
        --m_looksLeft;
        lock.unlock();
        std::this_thread::sleep_for(kLookInterval);
        lock.lock();
    }
    if (!HasEventsLocked() && !m_closed && timeout.count() > 0) {
        ++m_readers;
        if (bounded) {
            m_changed.wait_until(lock, deadline, [&] { return HasEventsLocked() || m_closed; });
        } else {
            m_changed.wait(lock, [&] { return HasEventsLocked() || m_closed; });
        }
        --m_readers;
    }
    if (!HasEventsLocked()) return false;
    m_looksLeft = kLooksBeforeWaiting;
    m_heldNotices.clear();
    m_heldNotices.swap(m_notices);
    m_heldNoticeNext = 0;
    // Both rings have the same capacity, so a sequence maps to the same slot after the swap. From
    // here the held ring belongs to the consumer alone, which is why only one thread at a time may
    // pop.
    m_held.swap(m_ring);
    m_heldNext = m_headSeq;
    m_heldEnd = m_headSeq + m_size;
    m_headSeq += m_size;
    m_size = 0;
    m_waitingPrice.clear();  // the prices waiting are taken: a new one starts its own entry
    // With 2 notices, head 40 and size 5, the held range is 40 to 45 and 7 entries are left. Other
    // threads learn the held amount only from this counter.
    m_heldLeft.store(m_heldNotices.size() + (m_heldEnd - m_heldNext), std::memory_order_release);
    return true;
}

size_t ConsumerQueue::Pop(FeedEvent* out, size_t capacity, std::chrono::milliseconds timeout)
{
    if (capacity == 0) return 0;
    if (m_heldLeft.load(std::memory_order_acquire) == 0 && !TakeWaiting(timeout)) return 0;
    size_t taken = 0;
    while (taken < capacity && m_heldNoticeNext < m_heldNotices.size()) {
        out[taken++] = std::move(m_heldNotices[m_heldNoticeNext++]);
    }
    while (taken < capacity && m_heldNext < m_heldEnd) {
        out[taken++] = std::move(m_held[m_heldNext % m_capacity]);
        ++m_heldNext;
    }
    m_delivered.fetch_add(taken, std::memory_order_relaxed);
    const size_t left = m_heldLeft.fetch_sub(taken, std::memory_order_acq_rel) - taken;
    // The lock is needed only when the held batch is used up or the consumer is marked slow; other
    // pops skip it.
    if (left == 0 || m_slow.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> guard(m_lock);
        // The backlog is what is still held plus what has arrived in the ring since the swap.
        if (m_slow.load(std::memory_order_relaxed) && left + m_size <= m_lowWater) {
            m_slow.store(false, std::memory_order_relaxed);
            m_notices.push_back(NoticeLocked(FeedEventKind::SlowConsumerOff));
        }
        // The descriptor stays readable only while something is left to read.
        if (m_ready) {
            // A closed queue stays readable, so a consumer polling the descriptor wakes up and
            // finds the end.
            if (left > 0 || HasEventsLocked() || m_closed) {
                m_ready->Set();
            } else {
                m_ready->Clear();
            }
        }
    }
    return taken;
}

int ConsumerQueue::Descriptor()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_ready) {
        m_ready = std::make_unique<platform::ReadySignal>();
        // Created on first request, the signal has to catch up with events or a close that came
        // before it existed.
        if (HasEventsLocked() || m_closed || m_heldLeft.load() > 0) m_ready->Set();
    }
    return m_ready->Descriptor();
}

bool ConsumerQueue::IsClosed() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closed && !HasEventsLocked() && m_heldLeft.load() == 0;
}

ConsumerCounts ConsumerQueue::Counts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    ConsumerCounts counts = m_counts;
    counts.delivered = m_delivered.load();
    // Includes notices and the entries already swapped out but not yet popped, so it can exceed
    // the ring's capacity.
    counts.queued = m_size + m_notices.size() + m_heldLeft.load();
    counts.slow = m_slow;
    return counts;
}

} // namespace Korvane::feed

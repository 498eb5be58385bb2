// One consumer's bounded queue: the feed pushes under its own lock on the engine's threads,
// the consumer pops on its own. A push never waits for the consumer: a full queue loses its
// oldest event (or, conflating, a price replaces its contract's waiting one) and the loss is
// counted and told to the consumer ahead of what follows. Notices (dropped, slow consumer on
// and off) go out before the queued events, as they speak of the queue's head.
//
// The consumer takes every waiting event at once by swapping the ring with a spare one of its
// own, so it holds the lock for a moment whatever the batch, and the feed's push rarely finds
// the lock taken; it then hands the taken events out without the lock. The high-water mark is
// judged by the push on what waits in the ring, the low-water mark by the consumer on what it
// has not read yet, taken or not.
#pragma once

#include <korvane/PriceFeed.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Korvane::platform {
class ReadySignal;
}

namespace Korvane::feed {

class ConsumerQueue {
public:
    // everyContract: the consumer hears every contract, else only those it lists (AddContract
    // may list more). pricesOnly: session events are not queued (the callback thread's queue).
    ConsumerQueue(std::vector<int32_t> contracts, bool everyContract, bool pricesOnly, const ConsumerOptions& options);
    ~ConsumerQueue();
    ConsumerQueue(const ConsumerQueue&) = delete;
    ConsumerQueue& operator=(const ConsumerQueue&) = delete;

    // The feed's side, under the feed's lock.
    void Push(const FeedEvent& event);
    void AddContract(int32_t contract) { m_contracts.push_back(contract); }
    const std::vector<int32_t>& Contracts() const { return m_contracts; }
    bool EveryContract() const { return m_everyContract; }
    bool PricesOnly() const { return m_pricesOnly; }
    // No more pushes; a waiting Pop returns once the queue is empty.
    void Close();

    // The consumer's side: up to capacity events, waiting up to timeout for the first.
    size_t Pop(FeedEvent* out, size_t capacity, std::chrono::milliseconds timeout);
    int Descriptor();
    bool IsClosed() const;
    ConsumerCounts Counts() const;

private:
    bool HasEventsLocked() const { return !m_notices.empty() || m_size > 0; }
    // Waits up to timeout for events, then takes all of them into the held ones.
    bool TakeWaiting(std::chrono::milliseconds timeout);
    void NoteDroppedLocked();
    FeedEvent NoticeLocked(FeedEventKind kind) const;

    const std::vector<int32_t>::size_type m_capacity;
    const size_t m_highWater;
    const size_t m_lowWater;
    const OverflowPolicy m_policy;
    const bool m_everyContract;
    const bool m_pricesOnly;
    std::vector<int32_t> m_contracts;  // under the feed's lock

    mutable std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    // Event at sequence number s is m_ring[s % capacity]; the queue holds [m_headSeq, m_headSeq + m_size).
    std::vector<FeedEvent> m_ring;
    uint64_t m_headSeq = 0;
    size_t m_size = 0;
    std::vector<FeedEvent> m_notices;
    // Conflating: the sequence number of each contract's price waiting in the queue since the
    // last session event (a price never moves ahead of a session event).
    std::unordered_map<int32_t, uint64_t> m_waitingPrice;
    int m_readers = 0;  // Pops waiting on m_changed
    bool m_closed = false;
    std::atomic<bool> m_slow{false};  // written under m_lock; the consumer looks without it
    ConsumerCounts m_counts;
    std::unique_ptr<platform::ReadySignal> m_ready;  // made by the first Descriptor call

    // The consumer's side, touched by the thread that pops only: the events it has taken and
    // not yet handed out. m_held is the spare ring, [m_heldNext, m_heldEnd) by sequence number.
    std::vector<FeedEvent> m_held;
    uint64_t m_heldNext = 0;
    uint64_t m_heldEnd = 0;
    std::vector<FeedEvent> m_heldNotices;
    size_t m_heldNoticeNext = 0;
    // Looks left before the consumer asks the push to wake it: set when a take found events.
    int m_looksLeft = 0;
    // How many of them are left, and how many were handed out: read by Counts and IsClosed.
    std::atomic<size_t> m_heldLeft{0};
    std::atomic<uint64_t> m_delivered{0};
};

} // namespace Korvane::feed

// The lines of one logging thread on their way to the log's writer thread: an unbounded queue
// with one producer (the thread that holds it) and one consumer (the writer). The producer
// builds each line straight into its slot and publishes it with one plain release store, so
// a log call takes no lock, makes no atomic read-modify-write (which would wait for the
// line's stores to reach the cache) and shares no cache line with other logging threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Korvane {

class LogLineQueue {
public:
    // A line of up to this many bytes lives in its slot; a longer one gets an allocation.
    static constexpr size_t kShortLine = 232;

    struct Slot {
        int64_t order;     // when its call began: its place among the lines of other threads
        size_t length;
        char* longText;    // the text of a longer line, else null
        char shortText[kShortLine];
        const char* Text() const { return longText != nullptr ? longText : shortText; }
    };
    static_assert(sizeof(Slot) == 256, "a slot fills four cache lines");

    LogLineQueue();
    ~LogLineQueue();
    LogLineQueue(const LogLineQueue&) = delete;
    LogLineQueue& operator=(const LogLineQueue&) = delete;

    // Producer. Room for the text of the next line; the writer does not see it before Publish.
    // `segmentFilled` is set when the line starts a segment after kSegmentsPerWake filled ones:
    // that many segments' worth of lines waits, and the writer should be woken rather than left
    // to its next poll. An allocation failure leaves the queue as it was.
    char* Prepare(int64_t order, size_t length, bool& segmentFilled);
    void Publish();

    // Consumer. Takes in the lines published so far; Front offers them one by one, and lines
    // published later wait for the next call.
    void TakeInPublished() { m_publishedSeen = m_published.load(std::memory_order_acquire); }
    // The oldest line taken in and not yet popped, or null.
    const Slot* Front();
    // Takes the front line away; its slot may be reused.
    void Pop();

private:
    // Small segments keep an idle thread's queue small (16 KiB); the writer is woken once per
    // kSegmentsPerWake of them, so a busy thread pays for a wake-up once per 256 lines.
    static constexpr size_t kSlotsPerSegment = 64;
    static constexpr size_t kSegmentsPerWake = 4;
    struct alignas(64) Segment {  // each slot on four cache lines of its own
        Slot slots[kSlotsPerSegment];
        std::atomic<Segment*> next{nullptr};
    };

    // Written by the producer, read by the consumer: how many lines were ever published.
    alignas(64) std::atomic<uint64_t> m_published{0};
    // The producer's.
    uint64_t m_prepared = 0;   // lines prepared and published
    Segment* m_tail;
    uint64_t m_tailStart = 0;  // the number of the tail segment's first line
    // An emptied segment the consumer hands back for the producer's next one.
    alignas(64) std::atomic<Segment*> m_spare{nullptr};
    // The consumer's.
    alignas(64) uint64_t m_taken = 0;
    uint64_t m_publishedSeen = 0;  // the consumer's latest reading of m_published
    Segment* m_head;
    uint64_t m_headStart = 0;      // the number of the head segment's first line
};

} // namespace Korvane

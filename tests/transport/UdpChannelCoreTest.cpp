// The UDP channel's rules with lengths and times only: what becomes of each datagram of a
// batch, the shape of the receive slots, and when keep-alives are due.
#include "transport/UdpChannelCore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;
using Verdict = UdpChannelCore::Verdict;

// One datagram and what the core must answer. length is what a receive reported, so it is signed:
// -1 stands for a slot whose receive failed.
struct Step {
    int64_t length;
    Verdict verdict;
    int32_t receiveSize;  // after the datagram
};

// The batches of a case run on one core, so the receive size reached in one batch is where the
// next begins.
struct DatagramCase {
    const char* what;
    std::vector<std::vector<Step>> batches;  // each batch is shaped before its datagrams
};

// Lets a failed comparison print a word instead of a raw enum value. The switch has no default, so
// a compiler that warns about unhandled enumerators points here when a verdict is added.
std::string Name(Verdict verdict)
{
    switch (verdict) {
    case Verdict::HandOn: return "hand on";
    case Verdict::Oversized: return "oversized";
    case Verdict::Cut: return "cut";
    case Verdict::Empty: return "empty";
    }
    return "?";
}

TEST(UdpChannelCoreTest, EachDatagramIsHandedOnOrLostAndOversizedOnesDoubleTheReceiveSize)
{
    // In the cut case the slots are shaped at 4 x 86 = 344 bytes and keep that size while the
    // receive size climbs to 688. 500 bytes then fit the size but not the slot, so they are cut
    // without growing anything. The next batch is shaped at 4 x 688 = 2752 and takes the same
    // length.
    const DatagramCase cases[] = {
        {"records, a short one and an empty one",
         {{{86, Verdict::HandOn, 86}, {20, Verdict::HandOn, 86}, {1, Verdict::HandOn, 86}, {0, Verdict::Empty, 86}}}},
        {"three of 200 bytes one at a time: two lost while the size grows, the third handed on",
         {{{200, Verdict::Oversized, 172}}, {{200, Verdict::Oversized, 344}}, {{200, Verdict::HandOn, 344}}}},
        {"the same three in one batch: the slots' headroom takes the third",
         {{{200, Verdict::Oversized, 172}, {200, Verdict::Oversized, 344}, {200, Verdict::HandOn, 344}}}},
        {"one byte over the size is oversized; exactly the size is not",
         {{{87, Verdict::Oversized, 172}, {172, Verdict::HandOn, 172}, {173, Verdict::Oversized, 344}}}},
        {"a very large datagram doubles the size once per datagram",
         {{{1000, Verdict::Oversized, 172}, {1000, Verdict::Oversized, 344}}, {{1000, Verdict::Oversized, 688}}}},
        {"more growth in one batch than the slots hold: a datagram that fits the size but not its slot is cut",
         {{{100, Verdict::Oversized, 172},
           {200, Verdict::Oversized, 344},
           {400, Verdict::Oversized, 688},
           {500, Verdict::Cut, 688},
           {344, Verdict::HandOn, 688}},
          {{500, Verdict::HandOn, 688}}}},
        {"a failed slot counts as empty", {{{-1, Verdict::Empty, 86}, {86, Verdict::HandOn, 86}}}},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.what);
        UdpChannelCore core(60000ms);
        EXPECT_EQ(core.ReceiveSize(), 86);
        for (size_t b = 0; b < c.batches.size(); ++b) {
            // Taken before the batch is shaped, so the last check of the loop sees only the growth
            // this batch caused.
            const int32_t sizeBefore = core.ReceiveSize();
            core.ShapeBatch();
            // Shaping adopts the current size, which clears whatever growth the batch before it
            // left.
            EXPECT_FALSE(core.BatchOutgrown());
            for (const Step& step : c.batches[b]) {
                SCOPED_TRACE("batch " + std::to_string(b) + ", " + std::to_string(step.length) + " bytes");
                // The verdict comes first because this call is also what grows the size checked
                // next.
                EXPECT_EQ(Name(core.OnDatagram(step.length)), Name(step.verdict));
                EXPECT_EQ(core.ReceiveSize(), step.receiveSize);
            }
            // A batch after which the size grew must be shaped anew.
            EXPECT_EQ(core.BatchOutgrown(), core.ReceiveSize() != sizeBefore);
        }
    }
}

// The slot count stays at 16 while slots are small, then falls as they grow: 11 x 22016 is 242176
// bytes, where 16 would take 352256. It does not fall below one, even for a slot of 1409024 bytes.
TEST(UdpChannelCoreTest, SlotsHoldFourTimesTheReceiveSizeAndComeFewerAsTheyGrow)
{
    struct Case {
        int oversized;  // doublings before the batch is shaped
        size_t slots;
        size_t slotSize;
    };
    for (const Case c : {Case{0, 16, 344}, Case{5, 16, 11008}, Case{6, 11, 22016}, Case{9, 1, 176128},
                         Case{12, 1, 1409024}}) {
        SCOPED_TRACE(c.oversized);
        UdpChannelCore core(60000ms);
        core.ShapeBatch();
        // One byte over the current size doubles it on each pass. From the third pass the length,
        // 345, also exceeds the 344-byte slot, yet it still counts as oversized: the size is
        // judged before the slot.
        for (int i = 0; i < c.oversized; ++i) core.OnDatagram(core.ReceiveSize() + 1);
        // Six doublings give 86 x 64 = 5504, so slots of 22016 bytes.
        const UdpChannelCore::BatchShape shape = core.ShapeBatch();
        EXPECT_EQ(shape.slots, c.slots);
        EXPECT_EQ(shape.slotSize, c.slotSize);
        EXPECT_FALSE(core.BatchOutgrown());
    }
    // 300 times the initial receive size of 86.
    EXPECT_EQ(UdpChannelCore(60000ms).SocketBufferBytes(), 25800);
}

TEST(UdpChannelCoreTest, KeepAlivesAreDueEveryIntervalAndTheServersIntervalCountsFromTheNextOne)
{
    using TimePoint = UdpChannelCore::TimePoint;
    // A made-up time: the core is handed every time it uses, so deadlines compare exactly and
    // nothing sleeps.
    const TimePoint start{1000s};
    struct Tick {
        std::chrono::milliseconds at;  // since the start
        bool due;
        std::chrono::milliseconds next;  // the deadline after the tick, since the start
        int32_t setInterval = 0;         // a HolePunchDelay before the tick, 0 for none
        int32_t interval = 60000;        // the interval after it
    };
    struct Case {
        const char* what;
        std::vector<Tick> ticks;
    };
    // In the last case 61000 is set just before the tick at 60000, so the next deadline is 121000,
    // not the 150000 that the earlier 90000 would have given.
    const Case cases[] = {
        {"the first one interval after the start, then one interval after each",
         {{59999ms, false, 60000ms}, {60000ms, true, 120000ms}, {120000ms, true, 180000ms}}},
        {"a late wake sends once and counts from when it sent",
         {{60500ms, true, 120500ms}, {120499ms, false, 120500ms}, {120500ms, true, 180500ms}}},
        {"a longer interval from the server: the deadline under way stays, the next one is longer",
         {{10000ms, false, 60000ms, 90000, 90000}, {60000ms, true, 150000ms, 0, 90000}, {150000ms, true, 240000ms, 0, 90000}}},
        {"a shorter interval than the floor leaves the floor",
         {{10000ms, false, 60000ms, 30000, 60000}, {60000ms, true, 120000ms, 0, 60000}}},
        {"the interval as it is when a keep-alive leaves sets the next deadline",
         {{0ms, false, 60000ms, 90000, 90000}, {60000ms, true, 121000ms, 61000, 61000}, {121000ms, true, 182000ms, 0, 61000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 60000 ms is both the first interval and the floor that a later setting cannot go below.
        UdpChannelCore core(60000ms);
        core.StartKeepAlives(start);
        EXPECT_EQ(core.NextKeepAlive(), start + 60000ms);
        for (const Tick& tick : c.ticks) {
            SCOPED_TRACE(tick.at.count());
            // Set before the tick is asked, so a keep-alive leaving at this very tick already uses
            // the new interval.
            if (tick.setInterval != 0) core.SetKeepAliveInterval(tick.setInterval);
            // A true answer also moves the deadline on, so it is asked once per tick and before
            // the deadline is read. The deadline itself counts as due: 60000 is, 59999 is not.
            EXPECT_EQ(core.KeepAliveDue(start + tick.at), tick.due);
            EXPECT_EQ(core.NextKeepAlive(), start + tick.next);
            EXPECT_EQ(core.KeepAliveInterval(), tick.interval);
        }
    }
}

} // namespace
} // namespace Korvane::testing

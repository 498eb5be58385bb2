// The feed driven through its engine's event calls, without a server: the slots it takes, the
// events it makes, the queue policies and water marks, last values and snapshots, staleness,
// the descriptor, the callback thread and the end of the feed under a waiting consumer.
#include "feed/FeedTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace Korvane::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Pins down what consumers of a price feed read, and in what order, when engine events are fired
// by hand. The usual path is subscribe, fire, drain with TakeAll, then compare the descriptions as
// text, so kinds, values and order are checked together. Events fired on the test's own thread are
// already queued when the call returns, so reads with a zero wait are enough. The thread tests
// fire from a reader thread and join it before using the plain variables it wrote. The fixture's
// feed holds the engine's slots, so another feed on that engine must wait until m_feed is reset.
int64_t NowNs()
{
    // The system clock is needed because receiveTimeNs is compared with two of these readings; a
    // steady clock counts from another origin and could not bracket it.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Both ends are included: from 93 to 100 gives eight texts, and a from above to gives none. The
// prefix must bring its own trailing space.
std::vector<std::string> Repeat(const std::string& prefix, int from, int to)
{
    std::vector<std::string> texts;
    for (int i = from; i <= to; ++i) texts.push_back(prefix + std::to_string(i));
    return texts;
}

// Keeps the order of the parts, so single notices can stand before and after a long run made by
// Repeat in one expected stream.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts)
{
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Adds nothing to the fixture; a type of its own gives these tests their own suite name.
class PriceFeedSlotsTest : public EngineFeedFixture {};

TEST_F(PriceFeedSlotsTest, TheFeedRefusesAnEngineWithASlotSetAndNamesTheSlot)
{
    m_feed.reset();
    // The slots differ in signature, so a lambda does the setting and the table holds one common
    // function type. The name beside it is what the refusal must mention.
    const std::vector<std::pair<std::string, std::function<void(CPriceEngineClass&)>>> slots = {
        {"OnSessionDisconnected", [](auto& e) { e.OnSessionDisconnected = [](CPriceEngineClass*, void*, std::string) {}; }},
        {"OnSessionConnected", [](auto& e) { e.OnSessionConnected = [](CPriceEngineClass*, void*) {}; }},
        {"OnSessionReconnected", [](auto& e) { e.OnSessionReconnected = [](CPriceEngineClass*, void*, std::string) {}; }},
        {"OnSessionReconnecting", [](auto& e) { e.OnSessionReconnecting = [](CPriceEngineClass*, void*, int32_t, int32_t) {}; }},
        {"OnPriceUpdate", [](auto& e) { e.OnPriceUpdate = [](CPriceEngineClass*, void*, CWirePrice*) {}; }},
        {"OnRawPriceUpdate", [](auto& e) { e.OnRawPriceUpdate = [](CPriceEngineClass*, void*, const unsigned char*) {}; }},
        {"OnAdminMessage", [](auto& e) { e.OnAdminMessage = [](CPriceEngineClass*, void*, std::string) {}; }},
        {"OnRiskLevelMessage", [](auto& e) { e.OnRiskLevelMessage = [](CPriceEngineClass*, void*, int32_t, double) {}; }},
        {"OnLogonAccount", [](auto& e) {
             e.OnLogonAccount = [](CPriceEngineClass*, void*, CKVWireAccountContractCollection*, enumErrors) {};
         }},
    };
    for (const auto& [name, set] : slots) {
        SCOPED_TRACE(name);
        // A new engine for each row, so that the only slot set is the row's own and an earlier row
        // cannot cause the refusal.
        CPriceEngineClass engine("prices.example", "TOKEN", "trader", "secret", APIModeInteractive);
        set(engine);
        // A try block instead of EXPECT_THROW, because the message is checked as well as the type.
        try {
            // The construction is the test: the failure on the next line is reached only if the
            // constructor accepted the engine.
            PriceFeed feed(engine);
            ADD_FAILURE() << "the feed took an engine whose " << name << " was set";
        } catch (const std::logic_error& refused) {
            EXPECT_THAT(refused.what(), HasSubstr(name + " is already set"));
        }
    }
}

TEST_F(PriceFeedSlotsTest, TheFeedGivesTheSlotsBackSoAnotherFeedMayTakeThem)
{
    EXPECT_NE(m_engine->OnPriceUpdate, nullptr);
    EXPECT_NE(m_engine->GetCaller(), nullptr);
    // The fixture's feed has filled the slots itself, so to a second feed they look just like
    // slots set by a client.
    EXPECT_THROW(PriceFeed second(*m_engine), std::logic_error);
    m_feed.reset();
    EXPECT_EQ(m_engine->OnPriceUpdate, nullptr);
    EXPECT_EQ(m_engine->OnSessionConnected, nullptr);
    EXPECT_EQ(m_engine->OnSessionReconnecting, nullptr);
    EXPECT_EQ(m_engine->GetCaller(), nullptr);
    // Covers the slots not compared above as well: the constructor throws if it finds one still
    // set, and that would fail the test.
    m_feed = std::make_unique<PriceFeed>(*m_engine);
}

class PriceFeedEventsTest : public EngineFeedFixture {};

// Each of the engine's event calls gives one event of its kind, with its fields and the time
// the feed made it; a price carries its own receive time.
TEST_F(PriceFeedEventsTest, EachEngineEventBecomesOneFeedEventWithItsFieldsAndTime)
{
    // fire makes one engine call and check looks at the fields that kind of event carries; what is
    // common to the kinds, the count and the time, is checked in the loop.
    struct Case {
        const char* name;
        std::function<void(CPriceEngineClass&)> fire;
        std::function<void(const FeedEvent&)> check;
    };
    // The order matters. Reconnecting comes after disconnected, when the loss is already known;
    // directly after connected the feed would add a disconnected of its own and the count of one
    // would fail.
    const std::vector<Case> cases = {
        {"connected", [](auto& e) { e.fireConnected(); },
         [](const FeedEvent& event) { EXPECT_EQ(event.kind, FeedEventKind::Connected); }},
        {"disconnected", [](auto& e) { e.fireDisconnected("Connection Lost"); },
         [](const FeedEvent& event) {
             EXPECT_EQ(event.kind, FeedEventKind::Disconnected);
             EXPECT_EQ(event.text, "Connection Lost");
         }},
        {"reconnecting", [](auto& e) { e.fireReconnecting(3, 12); },
         [](const FeedEvent& event) {
             EXPECT_EQ(event.kind, FeedEventKind::Reconnecting);
             EXPECT_EQ(event.attempt, 3);
             EXPECT_EQ(event.limit, 12);
         }},
        {"admin", [](auto& e) { e.fireAdminMessage("Closing at five"); },
         [](const FeedEvent& event) {
             EXPECT_EQ(event.kind, FeedEventKind::Admin);
             EXPECT_EQ(event.text, "Closing at five");
         }},
        {"risk", [](auto& e) { e.fireRiskLevelMessage(5001, 0.75); },
         [](const FeedEvent& event) {
             EXPECT_EQ(event.kind, FeedEventKind::Risk);
             EXPECT_EQ(event.account, 5001);
             EXPECT_EQ(event.value, 0.75);
         }},
    };
    FeedConsumer consumer = m_feed->Subscribe();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The two readings enclose the call, so an event stamped while the call runs must lie
        // between them, ends included.
        const int64_t before = NowNs();
        c.fire(*m_engine);
        const int64_t after = NowNs();
        const auto events = TakeAll(consumer);
        // Stops the test here on a wrong count, since the lines below index the first event.
        ASSERT_EQ(events.size(), 1u);
        c.check(events[0]);
        EXPECT_GE(events[0].receiveTimeNs, before);
        EXPECT_LE(events[0].receiveTimeNs, after);
    }

    const auto record = PriceRecord(488, 20125, 1767225600123);
    // The exchange time travels inside the record in milliseconds, the receive time beside it in
    // nanoseconds. Both name the same moment, so a mix-up of the units or of the two fields would
    // show below.
    m_engine->firePriceUpdate(record.data(), 1767225600123456789);
    const auto price = consumer.Next(0ms);
    ASSERT_TRUE(price);
    EXPECT_EQ(price->kind, FeedEventKind::Price);
    EXPECT_EQ(price->contractId, 488);
    EXPECT_EQ(price->price.GetLastPrice(), 20125);
    EXPECT_EQ(price->ExchangeTimeMs(), 1767225600123);
    EXPECT_EQ(price->receiveTimeNs, 1767225600123456789);
    EXPECT_FALSE(price->snapshot);
}

// The engine reports a loss it reconnects only by the reconnect: the stream shows it all the same.
TEST_F(PriceFeedEventsTest, ALossTheEngineReportsOnlyByItsReconnectShowsAsDisconnected)
{
    FeedConsumer consumer = m_feed->Subscribe();
    m_engine->fireConnected();
    // Four calls give five events: the first attempt after connected brings a disconnected before
    // it, while the second attempt adds none because the loss has been told.
    m_engine->fireReconnecting(1, 12);
    m_engine->fireReconnecting(2, 12);
    m_engine->fireReconnected("Reconnected");
    auto events = TakeAll(consumer);
    EXPECT_THAT(Describe(events), ElementsAre("connected", "disconnected", "reconnecting", "reconnecting", "reconnected"));
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[1].text, "Connection Lost");
    EXPECT_EQ(events[3].attempt, 2);
    EXPECT_EQ(events[4].text, "Reconnected");

    // With no attempt told, the reconnect itself brings the loss to light; after the last
    // attempt, the engine's own disconnected ends the session.
    m_engine->fireReconnected("Reconnected");
    // Three calls give five events here. The reconnected and the first attempt each bring a
    // disconnected before them, and the engine's own disconnected still passes through although
    // this loss was already shown.
    m_engine->fireReconnecting(1, 12);
    m_engine->fireDisconnected("Connection Closed");
    EXPECT_THAT(Describe(TakeAll(consumer)),
                ElementsAre("disconnected", "reconnected", "disconnected", "reconnecting", "disconnected"));
}

TEST_F(PriceFeedEventsTest, AConsumerHearsItsContractsOnlyAndEverySessionEvent)
{
    // The list filters prices only; a subscription without a list hears all contracts. The note
    // fired between prices keeps its place in both streams.
    FeedConsumer some = m_feed->Subscribe({488, 490});
    FeedConsumer every = m_feed->Subscribe();
    Fire(488, 1);
    Fire(489, 2);
    m_engine->fireAdminMessage("note");
    Fire(490, 3);
    EXPECT_THAT(Describe(TakeAll(some)), ElementsAre("price 488 1", "admin", "price 490 3"));
    EXPECT_THAT(Describe(TakeAll(every)), ElementsAre("price 488 1", "price 489 2", "admin", "price 490 3"));
}

class PriceFeedPolicyTest : public EngineFeedFixture {};

// A consumer that does not read loses exactly what its queue cannot hold, oldest first, and
// hears how many; a consumer beside it that reads loses nothing.
TEST_F(PriceFeedPolicyTest, DropOldestCountsExactlyAndTheOtherConsumerLosesNothing)
{
    // The two zeros leave the water marks to the feed's defaults. They do not switch the signal
    // off, as the slow notices below show.
    FeedConsumer stalled = m_feed->Subscribe({488}, {8, OverflowPolicy::DropOldest, 0, 0});
    FeedConsumer reading = m_feed->Subscribe({488}, {16, OverflowPolicy::DropOldest, 0, 0});
    std::vector<FeedEvent> read;
    for (int i = 1; i <= 100; ++i) {
        Fire(488, i);
        // Drained after each price, this queue holds one event at most, so it neither drops nor
        // turns slow.
        for (auto& event : TakeAll(reading)) read.push_back(std::move(event));
    }
    EXPECT_EQ(Describe(read), Repeat("price 488 ", 1, 100));
    EXPECT_EQ(reading.Counts().dropped, 0u);

    // Taken before the queue is drained, because reading it ends the slow state. Of 100 prices 8
    // fit, which leaves 92 dropped.
    const ConsumerCounts counts = stalled.Counts();
    EXPECT_EQ(counts.dropped, 92u);
    EXPECT_TRUE(counts.slow);
    // The notices speak of the head of the queue: slow from the sixth event on (three quarters
    // of eight), 92 lost, then the eight newest; no longer slow once the consumer took them.
    EXPECT_EQ(Describe(TakeAll(stalled)),
              Join({{"slow consumer on", "dropped 92"}, Repeat("price 488 ", 93, 100), {"slow consumer off"}}));
    // Notices count as delivered too: two before the prices, eight prices and one after them make
    // 11.
    EXPECT_EQ(stalled.Counts().delivered, 11u);
    EXPECT_FALSE(stalled.Counts().slow);
}

TEST_F(PriceFeedPolicyTest, ConflateKeepsTheLatestOfEachContractInItsFirstPlaceAndCountsTheRest)
{
    FeedConsumer board = m_feed->Subscribe({}, {8, OverflowPolicy::Conflate, 0, 0});
    // Room for all 30 prices with space to spare, so no notice joins them and the size below
    // counts prices alone.
    FeedConsumer every = m_feed->Subscribe({}, {128, OverflowPolicy::DropOldest, 0, 0});
    for (int i = 1; i <= 10; ++i) {
        // 490 is fired first so that the place of first arrival differs from the order by number;
        // the expected stream starts with 490.
        Fire(490, 300 + i);
        Fire(488, 100 + i);
        Fire(489, 200 + i);
    }
    // Thirty prices less the three kept, one for each contract.
    EXPECT_EQ(board.Counts().conflated, 27u);
    EXPECT_EQ(board.Counts().dropped, 0u);
    EXPECT_THAT(Describe(TakeAll(board)), ElementsAre("price 490 310", "price 488 110", "price 489 210"));
    EXPECT_EQ(TakeAll(every).size(), 30u);

    // A price never moves ahead of a session event: the two sides of a loss stay apart.
    Fire(488, 1);
    m_engine->fireDisconnected("lost");
    Fire(488, 2);
    Fire(488, 3);
    EXPECT_THAT(Describe(TakeAll(board)), ElementsAre("price 488 1", "disconnected", "price 488 3"));
    // Adds one to the 27 from before, since draining does not reset the count. Price 3 replaced
    // price 2, but price 2 did not replace price 1 across the disconnect.
    EXPECT_EQ(board.Counts().conflated, 28u);
}

TEST_F(PriceFeedPolicyTest, AConflatingQueueFullOfDistinctContractsDropsTheOldest)
{
    FeedConsumer board = m_feed->Subscribe({}, {2, OverflowPolicy::Conflate, 0, 0});
    Fire(488, 1);
    Fire(489, 2);
    Fire(490, 3);
    // The queue holds 489 and 490 by now, 488 having been pushed out by the third price. This one
    // replaces the waiting 490 in place, so it counts as conflated and drops nothing.
    Fire(490, 4);
    EXPECT_EQ(board.Counts().dropped, 1u);
    EXPECT_EQ(board.Counts().conflated, 1u);
    // Five events come out of a queue of two: the notices take no room from the prices.
    EXPECT_THAT(Describe(TakeAll(board)),
                ElementsAre("slow consumer on", "dropped 1", "price 489 2", "price 490 4", "slow consumer off"));
}

TEST_F(PriceFeedPolicyTest, TheWaterMarksGiveOneSlowSignalEachWayAtTheMarksAsked)
{
    // Ten places, slow from 5 waiting, and a low-water mark of 2.
    FeedConsumer consumer = m_feed->Subscribe({}, {10, OverflowPolicy::DropOldest, 5, 2});
    for (int i = 1; i <= 4; ++i) Fire(488, i);
    EXPECT_FALSE(consumer.Counts().slow);
    Fire(488, 5);
    EXPECT_TRUE(consumer.Counts().slow);
    // Still above the high-water mark, but the signal was given at the fifth price, so no second
    // one may follow.
    Fire(488, 6);
    FeedEvent batch[4];
    // The notice takes one of the four places in the batch, so only three of the six prices are
    // read and three remain queued.
    ASSERT_EQ(consumer.NextBatch(batch, 4, 0ms), 4u);
    EXPECT_EQ(batch[0].kind, FeedEventKind::SlowConsumerOn);
    EXPECT_TRUE(consumer.Counts().slow);  // 3 left to read: above the low-water mark
    EXPECT_EQ(consumer.Counts().queued, 3u);
    EXPECT_THAT(Describe(TakeAll(consumer)), ElementsAre("price 488 4", "price 488 5", "price 488 6", "slow consumer off"));
    EXPECT_FALSE(consumer.Counts().slow);
    for (int i = 7; i <= 10; ++i) Fire(488, i);  // four: below the high-water mark
    EXPECT_FALSE(consumer.Counts().slow);
    // The fifth price waiting since the queue was emptied. The mark is measured on what waits now,
    // not on the total fired, and a new signal is due because the last one was ended.
    Fire(488, 11);
    EXPECT_TRUE(consumer.Counts().slow);
    EXPECT_EQ(Describe(TakeAll(consumer)),
              Join({{"slow consumer on"}, Repeat("price 488 ", 7, 11), {"slow consumer off"}}));
    EXPECT_EQ(consumer.Counts().dropped, 0u);
    EXPECT_EQ(consumer.Counts().queued, 0u);
}

class PriceFeedLastValueTest : public EngineFeedFixture {};

TEST_F(PriceFeedLastValueTest, ALateConsumerFirstGetsTheLastPriceOfEachOfItsContractsAsASnapshot)
{
    // Nobody has subscribed yet: the feed keeps last values on its own account, and a later price
    // of a contract replaces the earlier one.
    Fire(488, 100);
    Fire(489, 200);
    Fire(488, 101);
    ASSERT_TRUE(m_feed->Last(488));
    EXPECT_EQ(m_feed->Last(488)->price.GetLastPrice(), 101);
    EXPECT_FALSE(m_feed->Last(490));

    // 490 has had no price, so it gives no snapshot and its first price arrives as an ordinary
    // one. The two snapshots come by contract number, not in the order asked for here.
    FeedConsumer late = m_feed->Subscribe({490, 489, 488});
    Fire(490, 300);
    EXPECT_THAT(Describe(TakeAll(late)), ElementsAre("price 488 101 snapshot", "price 489 200 snapshot", "price 490 300"));

    FeedConsumer every = m_feed->Subscribe();
    auto snapshots = Describe(TakeAll(every));
    // Sorted so that the test does not depend on the order of snapshots for a consumer of all
    // contracts.
    std::sort(snapshots.begin(), snapshots.end());
    EXPECT_THAT(snapshots, ElementsAre("price 488 101 snapshot", "price 489 200 snapshot", "price 490 300 snapshot"));
}

// Across a loss, the contracts that had no price before the session was back go stale, in the
// stream and in their last value, until their next price.
TEST_F(PriceFeedLastValueTest, ContractsWithoutAPriceAcrossAReconnectGoStaleUntilTheirNextPrice)
{
    FeedConsumer consumer = m_feed->Subscribe({488, 489, 490});
    Fire(488, 1);
    Fire(489, 2);
    m_engine->fireDisconnected("lost");
    m_engine->fireReconnecting(1, 12);
    // A price between the loss and the reconnect is enough to keep 489 fresh, so only 488 is told
    // stale. 490 never had a price and gets no stale event either.
    Fire(489, 3);
    m_engine->fireReconnected("back");
    Fire(488, 4);
    EXPECT_THAT(Describe(TakeAll(consumer)),
                ElementsAre("price 488 1", "price 489 2", "disconnected", "reconnecting", "price 489 3", "reconnected",
                            "stale 488", "price 488 4"));

    // A new loss starts the judgement afresh: the price 489 got during the previous one no longer
    // helps it, and both contracts go stale.
    m_engine->fireDisconnected("lost");
    m_engine->fireReconnected("back");
    auto stale = Describe(TakeAll(consumer));
    // Only the stale events are sorted; the two session events stay in front so that their place
    // is still checked.
    std::sort(stale.begin() + 2, stale.end());
    EXPECT_THAT(stale, ElementsAre("disconnected", "reconnected", "stale 488", "stale 489"));
    ASSERT_TRUE(m_feed->Last(489));
    EXPECT_TRUE(m_feed->Last(489)->stale);
    FeedConsumer late = m_feed->Subscribe({489});
    EXPECT_THAT(Describe(TakeAll(late)), ElementsAre("price 489 3 snapshot stale"));
    // One new price clears the mark from the last value, with no further session event needed.
    Fire(489, 5);
    EXPECT_FALSE(m_feed->Last(489)->stale);
}

class PriceFeedThreadsTest : public EngineFeedFixture {};

TEST_F(PriceFeedThreadsTest, TheDescriptorWakesAnEpollWaitWhileEventsWait)
{
    FeedConsumer consumer = m_feed->Subscribe({488});
    const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    ASSERT_GE(epoll, 0);
    epoll_event interest{};
    // Without EPOLLET the wait is level-triggered: it reports the descriptor as long as it is
    // readable, which the repeated zero-timeout waits below rely on.
    interest.events = EPOLLIN;
    ASSERT_EQ(::epoll_ctl(epoll, EPOLL_CTL_ADD, consumer.Descriptor(), &interest), 0);
    epoll_event ready{};
    EXPECT_EQ(::epoll_wait(epoll, &ready, 1, 0), 0);

    std::thread reader([&] {
        Fire(488, 1);
        Fire(488, 2);
    });
    // May wake after the first price or after both. The ten seconds only bound a failing run.
    EXPECT_EQ(::epoll_wait(epoll, &ready, 1, 10000), 1);
    // Both prices must be in before the reads below, or the check that one still waits would
    // depend on timing.
    reader.join();
    ASSERT_TRUE(consumer.Next(0ms));
    EXPECT_EQ(::epoll_wait(epoll, &ready, 1, 0), 1);  // one still waits
    ASSERT_TRUE(consumer.Next(0ms));
    EXPECT_EQ(::epoll_wait(epoll, &ready, 1, 0), 0);

    // The end of the feed wakes the loop too, so it learns the consumer is closed.
    m_feed.reset();
    EXPECT_EQ(::epoll_wait(epoll, &ready, 1, 10000), 1);
    // Readable does not promise an event: after the end of the feed the queue is empty, and
    // IsClosed tells this from a plain timeout.
    EXPECT_FALSE(consumer.Next(0ms));
    EXPECT_TRUE(consumer.IsClosed());
    ::close(epoll);
}

TEST_F(PriceFeedThreadsTest, PerContractCallbacksRunOnTheFeedsThreadNeverOnTheReader)
{
    // Fired before the callbacks are registered, so 488 starts with a snapshot, while 490 has no
    // last value to start from.
    Fire(488, 1);
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> seen;
    std::vector<std::thread::id> threads;
    // Runs on the feed's thread while the test thread waits, so both go through the same lock to
    // reach the two vectors.
    auto record = [&](const FeedEvent& event) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(Describe(event));
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
    };
    m_feed->OnPrice(488, record);
    m_feed->OnPrice(490, record);
    std::thread::id readerId;
    std::thread reader([&] {
        readerId = std::this_thread::get_id();
        for (int i = 2; i <= 50; ++i) {
            Fire(488, i);
            Fire(489, i);
            Fire(490, i);
        }
    });
    reader.join();
    std::unique_lock<std::mutex> guard(lock);
    // 99 is one snapshot plus 49 prices for each of the two contracts; 489 has no callback. The
    // predicate also covers callbacks that finished before the wait began.
    ASSERT_TRUE(changed.wait_for(guard, 10s, [&] { return seen.size() == 99; })) << seen.size();
    EXPECT_EQ(seen.front(), "price 488 1 snapshot");
    // The two contracts alternate as they were fired: separate callbacks still share one order of
    // arrival.
    std::vector<std::string> expected;
    for (int i = 2; i <= 50; ++i) {
        expected.push_back("price 488 " + std::to_string(i));
        expected.push_back("price 490 " + std::to_string(i));
    }
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), expected);
    for (const auto& id : threads) {
        EXPECT_NE(id, readerId);
        EXPECT_NE(id, std::this_thread::get_id());
        // One thread serves both contracts and the snapshot, so callbacks of the same feed do not
        // run side by side.
        EXPECT_EQ(id, threads.front());
    }
}

TEST_F(PriceFeedThreadsTest, DestroyingTheFeedEndsANextThatWaits)
{
    FeedConsumer consumer = m_feed->Subscribe({488});
    Fire(488, 1);
    std::atomic<bool> waiting{false};
    std::optional<FeedEvent> first, second;
    std::chrono::steady_clock::duration waited{};
    std::thread reader([&] {
        first = consumer.Next(10s);
        // Set only after the first price was read, so the feed ends with an empty queue. It may
        // end just before the second call or during it, and both must return nothing.
        waiting = true;
        const auto begin = std::chrono::steady_clock::now();
        // Far longer than the ten seconds allowed below, so a wait that merely timed out cannot
        // pass for one ended by the feed.
        second = consumer.Next(60s);
        waited = std::chrono::steady_clock::now() - begin;
    });
    while (!waiting) std::this_thread::yield();
    m_feed.reset();
    reader.join();
    ASSERT_TRUE(first);
    EXPECT_FALSE(second);
    EXPECT_LT(waited, 10s);
    EXPECT_TRUE(consumer.IsClosed());
}

TEST_F(PriceFeedThreadsTest, AConsumerOutlivingTheFeedReadsWhatWasLeftThenReportsClosed)
{
    FeedConsumer consumer = m_feed->Subscribe({488});
    Fire(488, 1);
    Fire(488, 2);
    m_feed.reset();
    // The feed is gone but two prices are unread: a consumer counts as closed only once it has
    // also been emptied.
    EXPECT_FALSE(consumer.IsClosed());
    EXPECT_THAT(Describe(TakeAll(consumer)), ElementsAre("price 488 1", "price 488 2"));
    EXPECT_TRUE(consumer.IsClosed());
    // The closed state moves along with the consumer.
    FeedConsumer moved = std::move(consumer);
    EXPECT_TRUE(moved.IsClosed());
}

// Many consumers subscribing and leaving while the reader pushes as fast as it can: each
// consumer's stream is a snapshot (or nothing) followed by the prices in order, where every gap
// is one its Dropped event told, to the price.
TEST_F(PriceFeedThreadsTest, ConsumersComeAndGoWhileTheReaderPushes)
{
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        for (int i = 1; !stop; ++i) Fire(488, i);
    });
    for (int round = 0; round < 50; ++round) {
        // Room for 4096 events, yet the reader may still outrun the loop, so drops are allowed as
        // long as they are told. The consumer leaves at the end of the round while the reader is
        // pushing.
        FeedConsumer consumer = m_feed->Subscribe({488}, {1 << 12, OverflowPolicy::DropOldest, 0, 0});
        int32_t last = 0;
        uint64_t told = 0;
        int prices = 0;
        while (prices < 200) {
            auto event = consumer.Next(10s);
            ASSERT_TRUE(event);
            if (event->kind == FeedEventKind::Dropped) told += event->count;
            // Slow notices are passed over without touching the told count, which must last until
            // the next price.
            if (event->kind != FeedEventKind::Price) continue;
            // Only the first price may be a snapshot; after that the right side is false, so a
            // flagged price fails.
            ASSERT_EQ(event->snapshot, prices == 0 && event->snapshot);
            if (prices > 0) {
                // The reader counts up by one, so the step shows the loss: after price 10 and a
                // notice of 4 dropped, the next must be 15, a step of 1 + 4. The first price has
                // no predecessor to compare with.
                EXPECT_EQ(static_cast<uint64_t>(event->price.GetLastPrice() - last), 1 + told);
            }
            // Cleared at each price, so that one gap cannot be excused by a notice that belonged
            // to another.
            told = 0;
            last = event->price.GetLastPrice();
            ++prices;
        }
    }
    // Must come before the join, since the reader's loop has no other end.
    stop = true;
    reader.join();
}

} // namespace
} // namespace Korvane::testing

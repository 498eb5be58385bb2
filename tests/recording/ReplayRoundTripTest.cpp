// Record and replay end to end: a session of the simulator recorded, with a dropped connection
// in it; that recording replayed at full speed by a second simulator into a second recorder;
// the two recordings hold the same prices of each contract in the same order, and the same
// session markers.
#include "integration/LogonTestSupport.h"
#include "recording/Recorder.h"
#include "recording/RecordingReader.h"
#include "sim/RecordingReplay.h"

#include <korvane/PriceFeed.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

// One client: an engine, a feed, a recorder on it and a consumer the test waits on.
struct RecordingClient {
    std::unique_ptr<CPriceEngineClass> engine;
    std::unique_ptr<PriceFeed> feed;
    std::unique_ptr<recording::Recorder> recorder;
    FeedConsumer watch;

    // The recorder is built on the feed and the feed on the engine, so they go in that order. The
    // engine, declared first, is destroyed last, after the watch.
    ~RecordingClient()
    {
        recorder.reset();
        feed.reset();
    }
    // Reads the watch until count prices, or the kind, have come (bounded); true when they did.
    bool WaitFor(uint64_t prices, std::optional<FeedEventKind> kind = std::nullopt)
    {
        // The bound covers the whole wait, not one event. The slices of 100 ms let the loop see
        // that the time is up even when nothing arrives.
        const auto end = std::chrono::steady_clock::now() + 20s;
        uint64_t seen = 0;
        while (std::chrono::steady_clock::now() < end) {
            auto event = watch.Next(100ms);
            if (!event) continue;
            // With a kind given, the price count is ignored. Events read on the way are used up,
            // so a marker passed over while waiting for prices cannot be waited for afterwards.
            if (kind && event->kind == *kind) return true;
            // The count starts again at each call: two calls with 200 need 400 prices in all.
            if (!kind && event->kind == FeedEventKind::Price && ++seen >= prices) return true;
        }
        return false;
    }
};

struct Contents {
    std::map<int32_t, std::vector<std::vector<uint8_t>>> prices;  // raw records per contract
    std::vector<std::string> markers;
    uint64_t total = 0;
};

// The checks in here are EXPECT because an ASSERT cannot be used in a function that returns a
// value.
Contents ReadContents(const std::string& path)
{
    Contents contents;
    recording::RecordingReader reader;
    EXPECT_TRUE(reader.Open(path)) << reader.Message();
    FeedEvent event;
    recording::ReadStatus status;
    while ((status = reader.Next(event)) == recording::ReadStatus::Record) {
        if (event.kind == FeedEventKind::Price) {
            // The price is encoded again as a whole record, so the later comparison covers every
            // byte of it and not a few chosen fields.
            std::vector<uint8_t> record(kPriceRecordSize);
            event.price.EncodeRecord(record.data());
            contents.prices[event.contractId].push_back(record);
            ++contents.total;
        } else {
            std::string marker = FeedEventKindName(event.kind);
            // Only these three kinds add a detail to the marker. The others are compared by kind
            // alone, and no marker holds its receive time, which differs between two sessions.
            if (event.kind == FeedEventKind::Stale) marker += " " + std::to_string(event.contractId);
            if (event.kind == FeedEventKind::Reconnecting) marker += " " + std::to_string(event.attempt);
            if (event.kind == FeedEventKind::Disconnected) marker += " " + event.text;
            contents.markers.push_back(marker);
        }
    }
    // The loop ends on any status but Record, so this tells a recording read to its end from one
    // that broke off.
    EXPECT_EQ(recording::ReadStatus::End, status) << reader.Message();
    return contents;
}

class ReplayRoundTripTest : public LogonFixture {
protected:
    // The recorder exists before the logon but starts after it, and the test still expects
    // "connected" as the first marker. Prices are asked for last, once the recorder runs. A failed
    // ASSERT leaves this helper, not the test that called it.
    void Open(RecordingClient& client, const std::string& path)
    {
        client.engine = std::make_unique<CPriceEngineClass>(m_accountAddress, "vendor-token-1", "trader", "pa55-word",
                                                            APIModeInteractive);
        CPriceEngineTestAccess::SetTimings(*client.engine, m_timings);
        client.engine->SetPricingProtocol(PricingProtocolTCP);
        client.feed = std::make_unique<PriceFeed>(*client.engine);
        client.watch = client.feed->Subscribe({}, {1 << 16, OverflowPolicy::DropOldest, 0, 0});
        recording::RecorderOptions options;
        options.path = path;
        client.recorder = std::make_unique<recording::Recorder>(*client.feed, options);
        // Starts as an error, so the check for NoError proves that the logon wrote the result.
        enumErrors error = SocketError;
        ASSERT_NE(client.engine->LogonAccount(5001, &error), nullptr);
        ASSERT_EQ(NoError, error);
        recording::RecordingHeader header;
        header.account = 5001;
        header.contracts = {{488, 0, 0, 0, PriceFormatDefault, "", ""}, {490, 0, 0, 0, PriceFormatDefault, "", ""}};
        client.recorder->Start(header);
        ASSERT_EQ(client.engine->subscribePriceStream({488, 490}), (std::vector<enumErrors>{NoError, NoError}));
    }
    void Close(RecordingClient& client)
    {
        // The recorder is still running when the session logs off, in both runs alike, so that
        // their marker lists can match to the end.
        client.engine->LogOff();
        ASSERT_TRUE(client.recorder->Stop()) << client.recorder->Error();
    }
};

TEST_F(ReplayRoundTripTest, ASessionReplayedAtFullSpeedRecordsTheSamePricesAndMarkers)
{
    const std::string first = (m_folder.Path() / "first.kvrec").string();
    const std::string second = (m_folder.Path() / "second.kvrec").string();

    StartSimulator(CatalogueDataSet(), [](sim::SimulatorOptions& options) { options.prices.pricesPerSecond = 400; });
    {
        RecordingClient client;
        Open(client, first);
        ASSERT_TRUE(client.WaitFor(200));
        // rfind from position 0 can match only at the start, so 0 means that the reply begins with
        // "ok".
        ASSERT_EQ(0u, Simulator().Prices().HandleCommand("drop").rfind("ok", 0));
        ASSERT_TRUE(client.WaitFor(0, FeedEventKind::Reconnected));
        ASSERT_TRUE(client.WaitFor(200));
        Close(client);
    }
    const Contents recorded = ReadContents(first);
    // 200 prices before the drop and 200 after it. Those read while waiting for the reconnect come
    // on top, hence no exact number.
    ASSERT_GE(recorded.total, 400u);
    ASSERT_EQ(2u, recorded.prices.size());
    // The first session's loss, as the feed told it.
    ASSERT_GE(recorded.markers.size(), 4u);
    EXPECT_EQ("connected", recorded.markers.front());
    EXPECT_NE(std::find(recorded.markers.begin(), recorded.markers.end(), "disconnected Connection Lost"), recorded.markers.end());
    EXPECT_NE(std::find(recorded.markers.begin(), recorded.markers.end(), "reconnected"), recorded.markers.end());

    // The first simulator goes before the second takes its place; the only thing carried over is
    // the recording.
    m_simulator.reset();
    StartSimulator(CatalogueDataSet(), [&](sim::SimulatorOptions& options) {
        options.replay.files = {first};
        options.replay.speed = 0;  // max
    });
    {
        RecordingClient client;
        Open(client, second);
        // Waits for exactly as many prices as were recorded. One lost price makes this run into
        // the bound, and the message then tells how many the replay sent.
        ASSERT_TRUE(client.WaitFor(recorded.total)) << "prices replayed: " << Simulator().Replay()->Counts().prices;
        EXPECT_EQ(1u, Simulator().Replay()->Counts().drops);
        Close(client);
    }
    const Contents replayed = ReadContents(second);
    EXPECT_EQ(recorded.total, replayed.total);
    for (const auto& [contract, records] : recorded.prices) {
        SCOPED_TRACE("contract " + std::to_string(contract));
        // The sizes are compared first, and at() throws if the replay lacks the contract. The
        // records are compared as a bool, which keeps their raw bytes out of a failure's output.
        ASSERT_EQ(records.size(), replayed.prices.at(contract).size());
        EXPECT_TRUE(records == replayed.prices.at(contract));
    }
    // The whole lists are compared, so an extra, missing or swapped marker fails too.
    EXPECT_EQ(recorded.markers, replayed.markers);
}

TEST(ReplaySpeed, ReadsOneANumberOrMax)
{
    struct Case {
        const char* text;
        bool ok;
        double speed;
    };
    // The parsed value 0 means full speed and is reached only through "max"; the text "0" is
    // refused. A number with anything behind it, as in "10x", is refused as well.
    const Case cases[] = {{"1", true, 1}, {"10", true, 10}, {"0.5", true, 0.5}, {"max", true, 0},
                          {"0", false, 0}, {"-2", false, 0}, {"fast", false, 0}, {"", false, 0}, {"10x", false, 0}, {"inf", false, 0}};
    for (const auto& c : cases) {
        // No case expects -1, so a parser that returns true without writing the speed is caught.
        double speed = -1;
        EXPECT_EQ(c.ok, sim::ParseReplaySpeed(c.text, speed)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.speed, speed) << c.text;
        }
    }
}

} // namespace
} // namespace Korvane::testing

/*
 * Runs a Recorder on a live feed and reads its files back with RecordingReader. Constructing the
 * recorder attaches it to the feed, Start gives it the header and begins writing, and Stop writes
 * what is still queued and closes the file. Events fired in the test thread thus reach the sink
 * through a bounded queue and a separate writer, so the cases read files only after Stop or
 * WaitEnded. They cover order and times, a stalled disk, a full disk, and rotation by size and by
 * day.
 */
#include "recording/Recorder.h"
#include "recording/RecordingReader.h"

#include "feed/FeedTestSupport.h"
#include "platform/Process.h"
#include "recording/RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace Korvane::recording {
namespace {

using namespace std::chrono_literals;
using Korvane::testing::EngineFeedFixture;
using Korvane::testing::TempFolder;
using testing::Gate;
using testing::MemorySink;
using testing::ReadAll;
using testing::SampleHeader;
using testing::StallingSink;

// Keeps the recorder's output in memory. The sinks write into buffers held by m_files, so a
// recording can still be read after the recorder has closed its sink.
class RecorderTest : public EngineFeedFixture {
protected:
    // Every sink the recorder opens, by path, into memory.
    RecorderOptions InMemory(size_t failAfter = SIZE_MAX)
    {
        RecorderOptions options;
        options.path = "day.kvrec";
        // The callback holds this, so the recorder must not outlive the fixture. Opening a path
        // again gives it a new, empty buffer.
        options.openSink = [this, failAfter](const std::string& path, std::string&) {
            auto& bytes = m_files[path];
            bytes = std::make_shared<std::vector<uint8_t>>();
            return std::make_unique<MemorySink>(bytes, failAfter);
        };
        return options;
    }
    RecordingReader Read(const std::string& path)
    {
        RecordingReader reader;
        // A path the recorder never opened makes at() throw, which fails the test.
        EXPECT_TRUE(reader.OpenBytes(*m_files.at(path), path)) << reader.Message();
        return reader;
    }

    // Shared with the sinks: the bytes live on here when a sink is destroyed.
    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> m_files;
};

TEST_F(RecorderTest, PricesAndSessionEventsAreWrittenInOrderAndStopClosesTheFileWhole)
{
    Recorder recorder(*m_feed, InMemory());
    m_engine->fireConnected();  // before the writer starts: the queue keeps it
    recorder.Start(SampleHeader());
    Fire(488, 100, 11);
    Fire(490, 200, 12);
    m_engine->fireDisconnected("Connection Lost");
    m_engine->fireReconnecting(1, 12);
    m_engine->fireReconnected("Reconnected");
    m_engine->fireAdminMessage("Closing at five");
    m_engine->fireRiskLevelMessage(5001, 0.5);
    Fire(488, 101, 13);
    ASSERT_TRUE(recorder.Stop()) << recorder.Error();
    EXPECT_TRUE(recorder.Ended());

    RecordingReader reader = Read("day.kvrec");
    EXPECT_EQ(5001, reader.Header().account);
    EXPECT_GT(reader.Header().startTimeNs, 0);
    ReadStatus end;
    // Nine events are fired but eleven records expected: after the reconnect the feed itself adds
    // a stale notice for each of the two contracts that had a price.
    const std::vector<std::string> expected{"connected", "price 488 100", "price 490 200", "disconnected Connection Lost",
                                            "reconnecting 1/12", "reconnected", "stale 490", "stale 488",
                                            "admin Closing at five", "risk", "price 488 101"};
    EXPECT_EQ(expected, ReadAll(reader, &end));
    EXPECT_EQ(ReadStatus::End, end);
    const RecorderCounts counts = recorder.Counts();
    EXPECT_EQ(expected.size(), counts.records);
    // The byte count takes in the file header as well as the chunks.
    EXPECT_EQ(m_files.at("day.kvrec")->size(), counts.bytes);
    EXPECT_EQ(0u, counts.dropped);
}

TEST_F(RecorderTest, ReceiveTimesAreKeptToTheNanosecond)
{
    Recorder recorder(*m_feed, InMemory());
    recorder.Start(SampleHeader());
    // Kept in milliseconds, this time would lose its last six digits, 456'789.
    Fire(488, 100, 1'767'225'600'123'456'789);
    ASSERT_TRUE(recorder.Stop());
    RecordingReader reader = Read("day.kvrec");
    FeedEvent event;
    ASSERT_EQ(ReadStatus::Record, reader.Next(event));
    EXPECT_EQ(1'767'225'600'123'456'789, event.receiveTimeNs);
}

TEST_F(RecorderTest, AStalledDiskNeverHoldsTheSessionUpAndItsLossesAreWrittenAsDroppedRecords)
{
    auto gate = std::make_shared<Gate>();
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    RecorderOptions options;
    options.path = "slow.kvrec";
    // Far fewer than the 2000 prices fired during the stall, so the queue has to overflow.
    options.queueCapacity = 64;
    options.chunkInterval = 0ms;  // every batch is a chunk: the first one meets the stall
    // Captures by reference are fine because bytes and gate are declared before the recorder and
    // so are destroyed after it.
    options.openSink = [&](const std::string&, std::string&) { return std::make_unique<StallingSink>(bytes, gate); };
    Recorder recorder(*m_feed, options);
    recorder.Start(SampleHeader());
    Fire(488, 1);
    {
        std::unique_lock<std::mutex> lock(gate->lock);
        // The flood must wait until the writer is stuck, or it could drain the queue and lose
        // nothing. The predicate also covers a writer that got there before the wait began, and
        // the five seconds keep a broken one from hanging the test.
        ASSERT_TRUE(gate->changed.wait_for(lock, 5s, [&] { return gate->reached; }));
    }
    // The writer is stuck in its first chunk; the feed goes on at its own pace.
    constexpr int kPrices = 2000;
    for (int i = 0; i < kPrices; ++i) Fire(488, 1000 + i);
    gate->Open();
    ASSERT_TRUE(recorder.Stop()) << recorder.Error();

    RecordingReader reader;
    ASSERT_TRUE(reader.OpenBytes(*bytes));
    FeedEvent event;
    uint64_t prices = 0;
    uint64_t lost = 0;
    // Below the first price, 1, and later prices rise from 1000, so each one read must exceed the
    // one before.
    int32_t previous = 0;
    while (reader.Next(event) == ReadStatus::Record) {
        if (event.kind == FeedEventKind::Dropped) {
            lost += event.count;
        } else if (event.kind == FeedEventKind::Price) {
            ++prices;
            EXPECT_GT(event.price.GetLastPrice(), previous);  // in order, whatever was lost between
            previous = event.price.GetLastPrice();
        }
    }
    EXPECT_GT(lost, 0u);
    // Each price is either read or counted as lost: 2000 from the loop plus the one that met the
    // stall make 2001.
    EXPECT_EQ(kPrices + 1u, prices + lost);
    EXPECT_EQ(lost, recorder.Counts().dropped);
    // 1000 + 2000 - 1 = 2999, the last price fired. An overflow therefore discards older events,
    // not the new one.
    EXPECT_EQ(1000 + kPrices - 1, previous);  // the newest are kept
}

TEST_F(RecorderTest, AFullDiskEndsTheRecorderWithItsReasonAndTheSessionGoesOn)
{
    // Subscribed before any price is fired and not drained until the end, so its queue has to hold
    // them all.
    FeedConsumer board = m_feed->Subscribe();
    // Room for the header and a few bytes more: the first chunk does not fit.
    RecorderOptions options = InMemory(EncodeHeader(SampleHeader()).size() + 10);
    options.chunkInterval = 0ms;
    Recorder recorder(*m_feed, options);
    recorder.Start(SampleHeader());
    for (int i = 0; i < 50; ++i) Fire(488, i);
    // The recorder ends by itself on a write error; Stop afterwards only reports the failure.
    ASSERT_TRUE(recorder.WaitEnded(5s));
    EXPECT_FALSE(recorder.Stop());
    EXPECT_EQ("No space left on device", recorder.Error());
    // The session's other consumers hear every price, before and after the failure.
    Fire(488, 999);
    uint64_t prices = 0;
    while (auto event = board.Next(0ms)) prices += event->kind == FeedEventKind::Price ? 1 : 0;
    // 50 from the loop and one fired after the recorder had ended.
    EXPECT_EQ(51u, prices);
    // What reached the disk is a whole header and reads.
    RecordingReader reader = Read("day.kvrec");
    ReadAll(reader);
}

TEST_F(RecorderTest, ARealFullDiskIsReportedTheSameWay)
{
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    RecorderOptions options;
    // This device opens normally and fails each write for lack of space. With openSink unset the
    // recorder uses its own file sink, whose error names the path in front of the reason.
    options.path = "/dev/full";
    Recorder recorder(*m_feed, options);
    recorder.Start(SampleHeader());
    Fire(488, 1);
    ASSERT_TRUE(recorder.WaitEnded(5s));
    EXPECT_NE(std::string::npos, recorder.Error().find("/dev/full: No space left on device")) << recorder.Error();
}

TEST_F(RecorderTest, RotationBySizeStartsNumberedFilesThatEachReadOnTheirOwn)
{
    RecorderOptions options = InMemory();
    options.rotateBytes = 600;
    options.chunkInterval = 0ms;
    // Chunks well below the 600 byte limit, so a file can pass it after a few of them and 200
    // prices fill more than two files.
    options.writer.chunkBytes = 256;
    Recorder recorder(*m_feed, options);
    recorder.Start(SampleHeader());
    constexpr int kPrices = 200;
    for (int i = 0; i < kPrices; ++i) Fire(488, i);
    ASSERT_TRUE(recorder.Stop());
    const auto files = recorder.Files();
    ASSERT_GT(files.size(), 2u);
    EXPECT_EQ("day.kvrec", files[0]);
    EXPECT_EQ("day.1.kvrec", files[1]);
    std::vector<std::string> all;
    for (const auto& path : files) {
        RecordingReader reader = Read(path);
        EXPECT_EQ(5001, reader.Header().account);
        ReadStatus end;
        const auto records = ReadAll(reader, &end);
        EXPECT_EQ(ReadStatus::End, end) << path;
        // Files() lists the files in the order they were written, so joining them must give the
        // prices back with no gap or repeat where one file ends and the next starts.
        all.insert(all.end(), records.begin(), records.end());
    }
    ASSERT_EQ(static_cast<size_t>(kPrices), all.size());
    for (int i = 0; i < kPrices; ++i) EXPECT_EQ("price 488 " + std::to_string(i), all[i]);
}

TEST_F(RecorderTest, DailyRotationStartsAFileAtTheFirstRecordOfEachLocalDay)
{
    // Receive times on three local days: the last seconds of one, then the next two. The days
    // are found before the writer starts: the C library's time zone state is one for the
    // process.
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const auto today = platform::LocalDayOf(static_cast<std::time_t>(now));
    // Asked of the platform instead of adding 86,400 seconds, because a local day on which the
    // clocks change is 23 or 25 hours long.
    const auto tomorrow = platform::LocalDayOf(today.nextStart);
    RecorderOptions options = InMemory();
    options.rotateDaily = true;
    Recorder recorder(*m_feed, options);
    recorder.Start(SampleHeader());
    const int64_t second = 1'000'000'000;
    Fire(488, 1, (today.nextStart - 2) * second);
    // The last nanosecond before midnight still belongs to the first file; the next price, at
    // midnight exactly, opens the second.
    Fire(488, 2, (today.nextStart - 1) * second + second - 1);
    Fire(488, 3, today.nextStart * second);
    Fire(488, 4, (today.nextStart + 3600) * second);
    Fire(488, 5, tomorrow.nextStart * second + 5);
    ASSERT_TRUE(recorder.Stop()) << recorder.Error();
    const auto files = recorder.Files();
    ASSERT_EQ((std::vector<std::string>{"day.kvrec", "day.1.kvrec", "day.2.kvrec"}), files);
    const std::vector<std::vector<std::string>> expected{
        {"price 488 1", "price 488 2"}, {"price 488 3", "price 488 4"}, {"price 488 5"}};
    for (size_t i = 0; i < files.size(); ++i) {
        RecordingReader reader = Read(files[i]);
        EXPECT_EQ(expected[i], ReadAll(reader)) << files[i];
    }
}

// Index 0 is the first file and keeps its name. A dot in a folder name, or one that begins the
// file name, does not start an extension, so the number then goes at the end.
TEST(RotatedPath, NumbersGoBeforeTheExtension)
{
    EXPECT_EQ("day.kvrec", RotatedPath("day.kvrec", 0));
    EXPECT_EQ("day.2.kvrec", RotatedPath("day.kvrec", 2));
    EXPECT_EQ("/data/v1.0/day.1", RotatedPath("/data/v1.0/day", 1));
    EXPECT_EQ("/data/.hidden.1", RotatedPath("/data/.hidden", 1));
}

} // namespace
} // namespace Korvane::recording

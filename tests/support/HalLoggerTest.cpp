#include "support/HalLogger.h"

#include "common/TempFolder.h"
#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <barrier>
#include <cstdlib>
#include <future>
#include <thread>
#include <ctime>
#include <sstream>
#include <vector>

namespace Korvane {
namespace {

using namespace std::chrono;
using testing::ReadWholeFile;
using testing::TempFolder;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

system_clock::time_point Utc(int year, int month, int day, int hour, int minute, int second, int millis)
{
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    return system_clock::from_time_t(timegm(&parts)) + milliseconds(millis);
}

class HalLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
        LibrarySettings::Set(SettingName::LogFolder, m_folder.Path().string());
    }
    void TearDown() override
    {
        HalLogger::SetClockForTesting(nullptr);
        HalLogger::SetLineTapForTesting(nullptr);
        HalLogger::SetTimingsForTesting(std::nullopt);
        LibrarySettings::Clear(SettingName::LogFolder);
    }

    void FixClock(system_clock::time_point when)
    {
        m_now = when;
        HalLogger::SetClockForTesting([this] { return m_now.load(); });
    }

    std::string FileOf(const std::string& name, const std::string& date) const
    {
        return m_folder / (name + "_" + std::to_string(platform::ProcessId()) + "_" + date + ".log");
    }

    TempFolder m_folder;
    std::atomic<system_clock::time_point> m_now{};
};

TEST_F(HalLoggerTest, WritesStampedLinesToTheDailyFileAndEndsWithTheFarewell)
{
    FixClock(Utc(2019, 3, 2, 9, 5, 3, 7));
    HalLogger* logger = HalLogger::Instance("TestLog", "ignored-folder");
    EXPECT_EQ(logger->GetLogFilePath(), FileOf("TestLog", "20190302"));
    logger->LogAppTrace("ConnectToServer Enter");
    logger->LogFatal("a|b\nc");  // neither "|" nor a line break is escaped
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("TestLog", "20190302")));
    const std::string prefix = "20190302-09:05:03.007|" + platform::HostName() + "|TestLog|";
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], prefix + "APPTRACE|ConnectToServer Enter");
    EXPECT_EQ(lines[1], prefix + "FATAL|a|b\nc");
    EXPECT_EQ(lines[2], prefix + "APPTRACE|All Instances of Logger have been Disposed");
    // The log names users and accounts: the file is the user's alone.
    const auto permissions = std::filesystem::status(FileOf("TestLog", "20190302")).permissions();
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(HalLoggerTest, FiltersDebugAndNamesEveryOtherLevel)
{
    FixClock(Utc(2019, 1, 15, 0, 0, 0, 0));
    HalLogger* logger = HalLogger::Instance("Levels", "");
    for (int32_t level : {0, 1, 2, 3, 4, 5, -1}) logger->Log(level, "level " + std::to_string(level));
    HalLogger::Release();

    std::string text = ReadWholeFile(FileOf("Levels", "20190115"));
    for (const char* expected : {"|FATAL|level 0", "|WARNING|level 1", "|INFO|level 2", "|APPTRACE|level 3", "|Unknown|level -1"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(text.find("level 4"), std::string::npos);
    EXPECT_EQ(text.find("level 5"), std::string::npos);
}

TEST_F(HalLoggerTest, SharedByReferenceUntilTheLastRelease)
{
    FixClock(Utc(2019, 1, 15, 12, 0, 0, 0));
    HalLogger* first = HalLogger::Instance("Shared", "");
    HalLogger* second = HalLogger::Instance("OtherName", "other-folder");
    EXPECT_EQ(first, second);

    HalLogger::Release();
    first->LogAppTrace("still open");
    first->Flush();
    std::string whileOpen = ReadWholeFile(FileOf("Shared", "20190115"));
    EXPECT_NE(whileOpen.find("still open"), std::string::npos);
    EXPECT_EQ(whileOpen.find("Disposed"), std::string::npos);

    HalLogger::Release();
    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Shared", "20190115")));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("|All Instances of Logger have been Disposed"), std::string::npos);
    HalLogger::Release();  // no logger: nothing happens
}

TEST_F(HalLoggerTest, AppendsToTheSameDaysFileOnRestart)
{
    FixClock(Utc(2019, 1, 15, 12, 0, 0, 0));
    HalLogger::Instance("Restart", "")->LogAppTrace("first run");
    HalLogger::Release();
    HalLogger::Instance("Restart", "")->LogAppTrace("second run");
    HalLogger::Release();

    std::string text = ReadWholeFile(FileOf("Restart", "20190115"));
    size_t first = text.find("first run");
    size_t second = text.find("second run");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

// The file follows the local day of the moment a line is written: forward over midnight,
// back when the clock is set back, and over a day of 23 hours at the spring change of clocks.
TEST_F(HalLoggerTest, MovesToTheFileOfTheLocalDayWhenTheDayChanges)
{
    struct Case {
        const char* zone;
        system_clock::time_point first;
        system_clock::time_point second;
        const char* firstDate;
        const char* secondDate;
        const char* secondStamp;
    };
    const Case cases[] = {
        {"UTC", Utc(2019, 1, 15, 23, 59, 59, 999), Utc(2019, 1, 16, 0, 0, 0, 1), "20190115", "20190116",
         "20190116-00:00:00.001|"},
        {"UTC", Utc(2019, 1, 16, 8, 0, 0, 0), Utc(2019, 1, 15, 8, 0, 0, 0), "20190116", "20190115",
         "20190115-08:00:00.000|"},
        // 10 March 2019 in New York has 23 hours: its local midnight is 04:00 UTC on the 11th.
        {"EST5EDT,M3.2.0,M11.1.0", Utc(2019, 3, 11, 3, 59, 59, 0), Utc(2019, 3, 11, 4, 0, 1, 0), "20190310",
         "20190311", "20190311-00:00:01.000|"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.firstDate + " to " + c.secondDate);
        setenv("TZ", c.zone, 1);
        tzset();
        const std::string name = "Midnight" + std::to_string(index++);
        FixClock(c.first);
        HalLogger* logger = HalLogger::Instance(name, "");
        logger->LogAppTrace("first day");
        logger->Flush();
        m_now = c.second;
        logger->LogAppTrace("second day");
        logger->Flush();
        EXPECT_EQ(logger->GetLogFilePath(), FileOf(name, c.secondDate));
        HalLogger::Release();

        const std::string firstDay = ReadWholeFile(FileOf(name, c.firstDate));
        const std::string secondDay = ReadWholeFile(FileOf(name, c.secondDate));
        EXPECT_NE(firstDay.find("first day"), std::string::npos);
        EXPECT_EQ(firstDay.find("second day"), std::string::npos);
        EXPECT_NE(secondDay.find(std::string(c.secondStamp) + platform::HostName()), std::string::npos);
        EXPECT_EQ(secondDay.find("first day"), std::string::npos);
    }
}

// The date and second of the stamp are kept between lines of the same second; each line still
// gets its own milliseconds, a new second its own text, and a new logger in another time zone
// its own local time.
TEST_F(HalLoggerTest, StampsEachLineWithItsOwnSecondAndMilliseconds)
{
    FixClock(Utc(2019, 3, 2, 9, 5, 3, 7));
    HalLogger* logger = HalLogger::Instance("Stamps", "");
    logger->LogAppTrace("a");
    m_now = Utc(2019, 3, 2, 9, 5, 3, 999);
    logger->LogAppTrace("b");
    m_now = Utc(2019, 3, 2, 9, 5, 4, 0);
    logger->LogAppTrace("c");
    m_now = Utc(2019, 3, 2, 9, 5, 3, 50);  // the clock set back into the cached second's past
    logger->LogAppTrace("d");
    HalLogger::Release();
    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Stamps", "20190302")));
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 22), "20190302-09:05:03.007|");
    EXPECT_EQ(lines[1].substr(0, 22), "20190302-09:05:03.999|");
    EXPECT_EQ(lines[2].substr(0, 22), "20190302-09:05:04.000|");
    EXPECT_EQ(lines[3].substr(0, 22), "20190302-09:05:03.050|");

    setenv("TZ", "JST-9", 1);
    tzset();
    HalLogger::Instance("Stamps", "")->LogAppTrace("e");
    HalLogger::Release();
    lines = Lines(ReadWholeFile(FileOf("Stamps", "20190302")));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 22), "20190302-18:05:03.050|");
}

TEST_F(HalLoggerTest, WritesEveryLineQueuedBeforeTheLastRelease)
{
    FixClock(Utc(2019, 1, 15, 8, 0, 0, 0));
    HalLogger* logger = HalLogger::Instance("Burst", "");
    constexpr int kLines = 5000;
    for (int i = 0; i < kLines; ++i) logger->LogAppTrace("line " + std::to_string(i));
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Burst", "20190115")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kLines + 1));
    EXPECT_NE(lines[kLines - 1].find("|line 4999"), std::string::npos);
}

// Several threads log at once, each far past the size that wakes the writer, so the writer
// takes lines while they are being queued: every line is written once and whole, each thread's
// in the order it logged them, and the farewell comes last.
TEST_F(HalLoggerTest, WritesEveryLineOfSeveralThreadsInEachThreadsOrder)
{
    HalLogger* logger = HalLogger::Instance("Threads", "");
    constexpr int kThreads = 4;
    constexpr int kLines = 3000;
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < kLines; ++i) logger->LogAppTrace("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (std::thread& thread : threads) thread.join();
    const std::string path = logger->GetLogFilePath();
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(path));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines + 1));
    EXPECT_NE(lines.back().find("|APPTRACE|All Instances of Logger have been Disposed"), std::string::npos);
    std::vector<int> next(kThreads, 0);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        int thread = -1;
        int line = -1;
        const size_t message = lines[i].find("|APPTRACE|thread ");
        ASSERT_NE(message, std::string::npos) << lines[i];
        ASSERT_EQ(std::sscanf(lines[i].c_str() + message, "|APPTRACE|thread %d line %d", &thread, &line), 2) << lines[i];
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << lines[i];
        ASSERT_EQ(line, next[static_cast<size_t>(thread)]++) << lines[i];
    }
}

// A line that another thread logs because of a line already logged comes after it, however
// the writer's passes fall and even when the clock that stamps lines is set back between the
// two: two threads hand a turn back and forth, each logging before it hands the turn on.
TEST_F(HalLoggerTest, ALineCausedByAnotherThreadsLineIsWrittenAfterIt)
{
    const auto start = Utc(2019, 1, 15, 8, 0, 30, 0);
    FixClock(start);
    HalLogger* logger = HalLogger::Instance("Turns", "");
    constexpr int kTurns = 20000;
    std::atomic<int> turn{0};
    auto player = [&](int parity) {
        for (int i = parity; i < kTurns; i += 2) {
            while (turn.load(std::memory_order_acquire) != i) std::this_thread::yield();
            m_now = start - milliseconds(i % 1000);
            logger->LogAppTrace("turn " + std::to_string(i));
            turn.store(i + 1, std::memory_order_release);
        }
    };
    std::thread even(player, 0);
    std::thread odd(player, 1);
    even.join();
    odd.join();
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Turns", "20190115")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kTurns + 1));
    for (int i = 0; i < kTurns; ++i) {
        ASSERT_NE(lines[static_cast<size_t>(i)].find("|APPTRACE|turn " + std::to_string(i)), std::string::npos)
            << "line " << i << ": " << lines[static_cast<size_t>(i)];
    }
}

// Lines of every length are written whole, short ones and long ones past the buffer's first
// room and past the size that wakes the writer, mixed in one thread's order.
TEST_F(HalLoggerTest, WritesLinesOfEveryLengthWhole)
{
    FixClock(Utc(2019, 1, 15, 8, 0, 0, 0));
    HalLogger* logger = HalLogger::Instance("Lengths", "");
    const std::string prefix = "20190115-08:00:00.000|" + platform::HostName() + "|Lengths|APPTRACE|";
    std::vector<std::string> messages;
    for (size_t length : {size_t{0}, size_t{1}, size_t{100}, size_t{5000}, size_t{40000}, size_t{70000}}) {
        messages.push_back(std::string(length, static_cast<char>('a' + messages.size())));
    }
    for (int round = 0; round < 40; ++round) {
        for (const std::string& message : messages) logger->LogAppTrace(message);
    }
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Lengths", "20190115")));
    ASSERT_EQ(lines.size(), 40 * messages.size() + 1);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        ASSERT_EQ(lines[i], prefix + messages[i % messages.size()]) << "line " << i;
    }
}

// The lines of a thread that has ended are still written, and before those of the next thread,
// even when the clock has been set back in between (a stamp earlier than the lines queued
// before it).
TEST_F(HalLoggerTest, WritesTheLinesOfEndedThreadsInTheOrderTheyWereLogged)
{
    const auto start = Utc(2019, 1, 15, 8, 0, 0, 900);
    FixClock(start);
    HalLogger* logger = HalLogger::Instance("Ended", "");
    constexpr int kThreads = 30;
    for (int t = 0; t < kThreads; ++t) {
        m_now = start - milliseconds(t);
        std::thread([&, t] {
            for (int i = 0; i < 3; ++i) logger->LogAppTrace("thread " + std::to_string(t) + " line " + std::to_string(i));
        }).join();
    }
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Ended", "20190115")));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * 3 + 1));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < 3; ++i) {
            const std::string& line = lines[static_cast<size_t>(t * 3 + i)];
            EXPECT_NE(line.find("|thread " + std::to_string(t) + " line " + std::to_string(i)), std::string::npos) << line;
        }
    }
}

// A thread that logged to a logger that is gone logs to the next one, with the next one's
// stamps, and ends cleanly after it.
TEST_F(HalLoggerTest, AThreadOutlivesItsLogger)
{
    FixClock(Utc(2019, 1, 15, 8, 0, 0, 0));
    HalLogger* first = HalLogger::Instance("Outlive", "");
    std::promise<void> firstGone;
    std::promise<HalLogger*> second;
    std::thread thread([&] {
        first->LogAppTrace("to the first");
        firstGone.set_value();
        second.get_future().get()->LogAppTrace("to the second");
    });
    firstGone.get_future().wait();
    HalLogger::Release();
    HalLogger* next = HalLogger::Instance("Outlive", "");
    second.set_value(next);
    thread.join();
    HalLogger::Release();

    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("Outlive", "20190115")));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("|to the first"), std::string::npos);
    EXPECT_NE(lines[1].find("|All Instances of Logger have been Disposed"), std::string::npos);
    EXPECT_NE(lines[2].find("|to the second"), std::string::npos);
    EXPECT_NE(lines[3].find("|All Instances of Logger have been Disposed"), std::string::npos);
}

// Flush returns only when the caller's lines are in the file, also when it comes while the
// writer is in the middle of writing other threads' lines.
TEST_F(HalLoggerTest, FlushWaitsForEveryLineLoggedBeforeIt)
{
    HalLogger* logger = HalLogger::Instance("Flush", "");
    std::atomic<bool> done{false};
    std::vector<std::thread> busy;
    for (int t = 0; t < 2; ++t) {
        busy.emplace_back([&] {
            for (int i = 0; i < 20000 && !done.load(); ++i) logger->LogAppTrace("busy line " + std::to_string(i));
        });
    }
    const std::string path = logger->GetLogFilePath();
    for (int i = 0; i < 20; ++i) {
        const std::string marker = "flushed line " + std::to_string(i) + "\r\n";
        logger->LogAppTrace(marker.substr(0, marker.size() - 2));
        logger->Flush();
        EXPECT_NE(ReadWholeFile(path).find(marker), std::string::npos) << marker;
    }
    done = true;
    for (std::thread& thread : busy) thread.join();
    HalLogger::Release();
}

// The last release waits for its writer past the stop wait rather than end it: a writer held
// up (here in the clock it reads to choose the day's file) is reported on standard error at
// once and in the log when it is back, and every line, the farewell and the warning, is
// written before the release returns.
TEST_F(HalLoggerTest, TheLastReleaseWaitsPastTheBoundForAWriterHeldUpAndSaysSo)
{
    Timings timings;
    timings.logStopWaitMs = 50;
    HalLogger::SetTimingsForTesting(timings);
    const auto when = Utc(2019, 1, 15, 8, 0, 0, 0);
    const std::thread::id testThread = std::this_thread::get_id();
    std::promise<void> warned;
    const std::shared_future<void> warning = warned.get_future().share();
    std::atomic<bool> writerHeld{false};
    std::atomic<bool> writerHeldUntilTheWarning{false};
    // Only the writer reads the clock on another thread; it is held until the warning has
    // been logged, with a bound so that a logger that never warns fails instead of hanging.
    HalLogger::SetClockForTesting([&] {
        if (std::this_thread::get_id() != testThread && !writerHeld.exchange(true)) {
            writerHeldUntilTheWarning = warning.wait_for(seconds(30)) == std::future_status::ready;
        }
        return when;
    });
    HalLogger::SetLineTapForTesting([&](const std::string& line) {
        if (line.find("|WARNING|HalLogger::~HalLogger Log Writer Still Running") != std::string::npos) warned.set_value();
    });

    HalLogger* logger = HalLogger::Instance("HeldWriter", "");
    logger->LogAppTrace("before the end");
    ::testing::internal::CaptureStderr();
    HalLogger::Release();
    const std::string standardError = ::testing::internal::GetCapturedStderr();

    EXPECT_TRUE(writerHeld.load());
    EXPECT_TRUE(writerHeldUntilTheWarning.load());
    EXPECT_NE(standardError.find("korvane: the log writer has not ended after 50 ms; still waiting for it"),
              std::string::npos)
        << standardError;
    std::vector<std::string> lines = Lines(ReadWholeFile(FileOf("HeldWriter", "20190115")));
    const std::string prefix = "20190115-08:00:00.000|" + platform::HostName() + "|HeldWriter|";
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], prefix + "APPTRACE|before the end");
    EXPECT_EQ(lines[1], prefix + "APPTRACE|All Instances of Logger have been Disposed");
    EXPECT_EQ(lines[2], prefix + "WARNING|HalLogger::~HalLogger Log Writer Still Running After 50 ms. Waiting For It.");
}

} // namespace
} // namespace Korvane

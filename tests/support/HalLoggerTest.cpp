#include "support/HalLogger.h"

#include "common/TempFolder.h"
#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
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

} // namespace
} // namespace Korvane

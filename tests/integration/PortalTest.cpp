// A login answer with a user message opens the client portal with that message as the reason,
// through the configured opener, unless the engine runs unattended (API mode 2).
#include "integration/LogonTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace Korvane::testing {
namespace {

// An opener program that writes its one argument as a line into a pipe the test reads.
class RecordingOpener {
public:
    explicit RecordingOpener(const TempFolder& folder) : m_pipe(folder / "opened"), m_script(folder / "opener")
    {
        EXPECT_EQ(mkfifo(m_pipe.c_str(), 0600), 0);
        m_reader = open(m_pipe.c_str(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_reader, 0);
        std::ofstream(m_script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << m_pipe << "'\n";
        std::filesystem::permissions(m_script, std::filesystem::perms::owner_all);
        LibrarySettings::Set(SettingName::PortalOpener, m_script);
    }
    ~RecordingOpener()
    {
        if (m_reader >= 0) close(m_reader);
    }

    // The next line an opener wrote, or empty when none came within the bound.
    std::string NextLine(std::chrono::milliseconds timeout = 10s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const auto newline = m_pending.find('\n');
            if (newline != std::string::npos) {
                std::string line = m_pending.substr(0, newline);
                m_pending.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd fd{m_reader, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[1024];
            const ssize_t count = read(m_reader, buffer, sizeof buffer);
            if (count > 0) m_pending.append(buffer, static_cast<size_t>(count));
            // A writer that has closed leaves the pipe reporting its end until the next one opens.
            if (count == 0) {
                pollfd wait{m_reader, POLLIN, 0};
                poll(&wait, 1, 10);
            }
        }
    }

private:
    std::string m_pipe;
    std::string m_script;
    int m_reader = -1;
    std::string m_pending;
};

constexpr const char* kReason = "Your password expires in 3 days & needs a change: ok?";
constexpr const char* kEncodedReason = "Your%20password%20expires%20in%203%20days%20%26%20needs%20a%20change%3A%20ok%3F";

class PortalTest : public LogonFixture {};

TEST_F(PortalTest, UserMessageOpensThePortalWithThePercentEncodedReasonUnlessUnattended)
{
    StartSimulator(CatalogueDataSet(kReason));
    RecordingOpener opener(m_folder);

    // Unattended first: its logon must open nothing, so the first line comes from the second.
    ClientRecorder& robotClient = NewRecorder();
    CPriceEngineClass& robot = NewEngine(robotClient, APIModeUnattended);
    enumErrors error = SocketError;
    ASSERT_NE(robot.LogonAccount(5001, &error), nullptr);
    ASSERT_EQ(error, NoError);
    robot.LogOff();

    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    ASSERT_NE(engine.LogonAccount(5001, &error), nullptr);
    ASSERT_EQ(error, NoError);
    EXPECT_EQ(opener.NextLine(), LibrarySettings::Get(SettingName::PortalBase) + "/NoLogin/SiteLogin.aspx?Reason=" + kEncodedReason);
}

} // namespace
} // namespace Korvane::testing

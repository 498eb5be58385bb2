// A price server that refuses the logon: LogonAccount ends as soon as the refusal arrives,
// with the result callers test for (1), and the server's code and text kept beside it.
#include "integration/LogonTestSupport.h"

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

class LogonRefusalTest : public LogonFixture {};

TEST_F(LogonRefusalTest, EndsAtTheRefusalAndKeepsTheServersCode)
{
    // Ended by the refusal, not by this bound.
    m_timings.logonAnswerWaitMs = 20000;
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    ASSERT_EQ(Simulator().Prices().HandleCommand("refuse-logon 71").rfind("ok", 0), 0u);

    enumErrors error = NoError;
    const auto began = std::chrono::steady_clock::now();
    engine.LogonAccount(5001, &error);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(m_timings.logonAnswerWaitMs));
    EXPECT_EQ(error, SocketError);
    const CPriceEngineClass::LogonRefusal refusal = engine.GetLastLogonRefusal();
    EXPECT_EQ(refusal.code, 71);
    EXPECT_EQ(refusal.text, engine.GetErrorString(static_cast<enumErrors>(71)));
    EXPECT_EQ(engine.GetSessionStatus(), Disconnected);

    // The next logon, accepted, clears it.
    engine.LogonAccount(5001, &error);
    EXPECT_EQ(error, NoError);
    EXPECT_EQ(engine.GetLastLogonRefusal().code, 0);
    engine.LogOff();
}

} // namespace
} // namespace Korvane::testing

// The FATAL lines and result codes of logons whose account service calls break off part way,
// and the session identifier as the logon line shows it.
#include "integration/LogonTestSupport.h"

namespace Korvane::testing {
namespace {

class LogonFaultLinesTest : public LogonFixture {
protected:
    // Stops the account service as soon as line is logged, so every later call fails to connect.
    void StopServiceAfter(const std::string& line)
    {
        m_log.OnLine(line, [this] { Simulator().Accounts().Stop(); });
    }
};

struct BrokenCall {
    const char* name;
    const char* stopAfter;  // the line after which the service goes away; empty: never reached
    const char* fatalLine;  // the FATAL line the broken call leaves
};

void PrintTo(const BrokenCall& call, std::ostream* out)
{
    *out << call.name;
}

class BrokenCallTest : public LogonFaultLinesTest, public ::testing::WithParamInterface<BrokenCall> {};

TEST_P(BrokenCallTest, TheBrokenCallIsLoggedAtFatalAndTheLogonFailsWithSixty)
{
    const BrokenCall& call = GetParam();
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine =
        NewEngine(client, APIModeInteractive, "trader", "pa55-word", "vendor-token-1",
                  *call.stopAfter == '\0' ? NextLoopbackAddress() : m_accountAddress);
    if (*call.stopAfter != '\0') StopServiceAfter(call.stopAfter);

    enumErrors error = NoError;
    EXPECT_EQ(engine.LogonAccount(5001, &error), nullptr);
    EXPECT_EQ(error, GateKeeperAccessError);
    EXPECT_EQ(m_log.Count(std::string("|FATAL|") + call.fatalLine), 1u) << call.fatalLine;
    EXPECT_NE(engine.GetSessionStatus(), Connected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BrokenCallTest,
    ::testing::Values(
        // No service at all: the first call, for the error texts, throws.
        BrokenCall{"ErrorTexts", "",
                   "CPriceEngineClass::LoadErrorCodeMap Leave Exception([WebServiceClient::SendRequest]- HttpSendRequestA Failed)"},
        // The texts arrived; the account call throws inside GetAccountList.
        BrokenCall{"AccountList", "CPriceEngineClass::LoadErrorCodeMap: Leave Code(0)",
                   "CPriceEngineClass::GetAccountList User Exception([WebServiceClient::SendRequest]- HttpSendRequestA Failed)"},
        // The accounts arrived; the login call throws inside ValidateUser.
        BrokenCall{"Login", "CPriceEngineClass::GetAccountList Leave",
                   "CPriceEngineClass::Validate User Exception([WebServiceClient::SendRequest]- HttpSendRequestA Failed)"},
        // The login succeeded; the contract call throws an exception without a code, which
        // the catalogue build reports as 60.
        BrokenCall{"Catalogue", "CPriceEngineClass::ValidateUser: BuildUserAccountContractInfo",
                   "CPriceEngineClass::BuildUserAccountContractInfo Exception Text([WebServiceClient::SendRequest]- "
                   "HttpSendRequestA Failed) ErrorCode(0)"}),
    [](const ::testing::TestParamInfo<BrokenCall>& info) { return std::string(info.param.name); });

TEST_F(LogonFaultLinesTest, TheLogonLineShowsOnlyTheLastFourCharactersOfTheSessionIdentifier)
{
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = NoError;
    ASSERT_NE(engine.LogonAccount(5001, &error), nullptr);
    ASSERT_EQ(error, NoError);

    const std::string prefix = "CPriceEngineClass::LogonAccount PriceSilo(";
    std::string line;
    for (const std::string& candidate : m_log.Lines()) {
        if (candidate.find(prefix) != std::string::npos) line = candidate;
    }
    ASSERT_FALSE(line.empty());
    // The service issued one identifier (a GUID of 36 characters); the line names only its tail.
    ASSERT_EQ(Simulator().Sessions().Count(), 1u);
    const size_t open = line.find(") GUID(");
    ASSERT_NE(open, std::string::npos) << line;
    const size_t close = line.find(')', open + 7);
    ASSERT_NE(close, std::string::npos) << line;
    const std::string shown = line.substr(open + 7, close - open - 7);
    EXPECT_EQ(shown.size(), 4u) << line;
    sim::SessionRegistry::Session session;
    EXPECT_FALSE(Simulator().Sessions().Find(shown, session));
    engine.LogOff();
}

} // namespace
} // namespace Korvane::testing

// Logon end to end against the simulator: the account list, the login, the catalogue, the
// price server's logon with the session GUID the account service issued, and logoff.
#include "integration/LogonTestSupport.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireContract.h>

namespace Korvane::testing {
namespace {

using sim::AccountMethod::GetEventDescriptions;
using sim::AccountMethod::GetUserAccounts;

class LogonTest : public LogonFixture {};

TEST_F(LogonTest, SuccessfulLogonConnectsReportsTheContractsAndStreamsPrices)
{
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    EXPECT_EQ(engine.GetCurrentAccountContracts(), nullptr);

    enumErrors error = SocketError;
    CKVWireAccountContractCollection* contracts = engine.LogonAccount(5001, &error);
    ASSERT_EQ(error, NoError);
    ASSERT_NE(contracts, nullptr);
    EXPECT_EQ(contracts->GetNumberOfContracts(), 2);

    // The connected event comes from a transport thread, before or around the logon callback.
    ASSERT_TRUE(client.WaitFor("connected"));
    const auto logons = client.Logons();
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_EQ(logons[0].result, NoError);
    EXPECT_EQ(logons[0].contracts, contracts);
    EXPECT_EQ(engine.GetCurrentAccountContracts(), contracts);
    EXPECT_EQ(engine.GetSessionStatus(), Connected);

    // The price server accepted the GUID that the account service issued for this account.
    EXPECT_TRUE(Simulator().Prices().IsClientLoggedOn());
    EXPECT_EQ(Simulator().Prices().ClientAccount(), 5001);
    EXPECT_EQ(Simulator().Sessions().Count(), 1u);

    ASSERT_EQ(engine.subscribePriceStream("ESM9"), NoError);
    ASSERT_TRUE(client.WaitForPrices(3));
    for (int32_t id : client.PriceContracts()) EXPECT_EQ(id, 490);

    engine.LogOff();
    EXPECT_EQ(engine.GetCurrentAccountContracts(), nullptr);
    EXPECT_TRUE(Simulator().Prices().Peer().WaitForClientClose(5s));
}

TEST_F(LogonTest, WhileLoggedOnTheAccountListAndASecondLogonAreRefusedWithSeven)
{
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = SocketError;
    CKVWireAccountContractCollection* contracts = engine.LogonAccount(5001, &error);
    ASSERT_EQ(error, NoError);
    const size_t accountCalls = Simulator().Accounts().CallCount(GetUserAccounts);

    CKVWireAccounts* accounts = engine.GetAccountList(&error);
    EXPECT_EQ(error, AlreadyLoggedOn);
    ASSERT_NE(accounts, nullptr);
    EXPECT_EQ(accounts->GetNumberOfAccounts(), 2);
    EXPECT_NE(accounts->getAccount(5001), nullptr);
    EXPECT_EQ(accounts->getAccount(5001)->getLossLimitValue(), "25000");

    EXPECT_EQ(engine.LogonAccount(5001, &error), contracts);
    EXPECT_EQ(error, AlreadyLoggedOn);
    const auto logons = client.Logons();
    ASSERT_EQ(logons.size(), 2u);
    EXPECT_EQ(logons[1].result, AlreadyLoggedOn);
    EXPECT_EQ(logons[1].contracts, contracts);
    EXPECT_EQ(Simulator().Accounts().CallCount(GetUserAccounts), accountCalls);
}

TEST_F(LogonTest, LogonAfterLogOffRepeatsTheCallsButNotTheErrorTextsAndPricesFlowAgain)
{
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = SocketError;
    ASSERT_NE(engine.LogonAccount(5001, &error), nullptr);
    ASSERT_EQ(error, NoError);
    engine.LogOff();
    ASSERT_TRUE(Simulator().Prices().Peer().WaitForClientClose(5s));
    EXPECT_EQ(engine.GetSessionStatus(), Disconnected);

    const size_t enterLines = m_log.Count("CPriceEngineClass::LoadErrorCodeMap Enter");
    ASSERT_NE(engine.LogonAccount(5001, &error), nullptr);
    ASSERT_EQ(error, NoError);
    EXPECT_EQ(Simulator().Accounts().CallCount(GetEventDescriptions), 1u);
    EXPECT_EQ(Simulator().Accounts().CallCount(GetUserAccounts), 2u);

    // The loaded texts are kept: every later load logs its Enter line, then Leave with 0.
    const auto lines = m_log.Lines();
    size_t seen = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].find("CPriceEngineClass::LoadErrorCodeMap Enter") == std::string::npos) continue;
        if (++seen <= enterLines) continue;
        EXPECT_NE(lines[i + 1].find("CPriceEngineClass::LoadErrorCodeMap: Leave Code(0)"), std::string::npos) << lines[i + 1];
    }
    EXPECT_GT(seen, enterLines);

    // Prices reach the client after the second logon.
    ASSERT_EQ(engine.subscribePriceStream(488), NoError);
    EXPECT_TRUE(client.WaitForPrices(2));
}

TEST_F(LogonTest, TheCatalogueHoldsEveryAccountsContractsButContract489)
{
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    // Lookups before any logon find nothing.
    EXPECT_EQ(engine.GetSymbolName(488), "");
    EXPECT_EQ(engine.GetExchange(488), -1);
    EXPECT_EQ(engine.GetContract(488), nullptr);
    EXPECT_EQ(engine.GetContract("NQ"), nullptr);

    enumErrors error = SocketError;
    ASSERT_NE(engine.LogonAccount(5001, &error), nullptr);
    ASSERT_EQ(error, NoError);

    EXPECT_EQ(m_log.Count("BuildUserAccountContractInfo  Account(5001) Number Of Contracts(3)"), 1u);
    EXPECT_EQ(m_log.Count("BuildUserAccountContractInfo  Account(5002) Number Of Contracts(0)"), 1u);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::BuildUserAccountContractInfo Adding ID("), 2u);
    EXPECT_EQ(m_log.Count("Adding ID(489)"), 0u);

    EXPECT_EQ(engine.GetContract(489), nullptr);
    CKVWireContract* nasdaq = engine.GetContract(488);
    ASSERT_NE(nasdaq, nullptr);
    EXPECT_EQ(nasdaq->getSymbol(), "NQ");  // "NQ M9" cut at its first blank
    EXPECT_EQ(engine.GetContract("NQ"), nasdaq);
    CKVWireContract* sp = engine.GetContract(490);
    ASSERT_NE(sp, nullptr);
    EXPECT_EQ(sp->getName(), "ESM9");  // "ESM9 June" cut at its first blank
    EXPECT_DOUBLE_EQ(sp->getTickValue(), 12.5);
    EXPECT_EQ(engine.GetCurrentAccountContracts()->GetWireAccountContract(490)->getPreviousSettle(), -340);
    EXPECT_EQ(engine.GetSymbolName(490), "ESM9");
    EXPECT_EQ(engine.GetExchange(490), 7);
    EXPECT_EQ(engine.GetExchange(12345), -1);
    EXPECT_EQ(engine.GetSymbolName(12345), "");
}

TEST_F(LogonTest, ErrorTextsComeFromTheServiceAndUnknownCodesAreNamed)
{
    StartSimulator();
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    EXPECT_EQ(engine.GetErrorString(InvalidUserOrPassword), "Unknown Error Code:13");
    EXPECT_EQ(engine.GetErrorString(static_cast<enumErrors>(-5)), "Unknown Error Code:-5");

    enumErrors error = SocketError;
    engine.GetAccountList(&error);
    ASSERT_EQ(error, NoError);
    EXPECT_EQ(engine.GetErrorString(InvalidUserOrPassword), "The Halvex username or password entered was not valid.");
    EXPECT_EQ(engine.GetErrorString(static_cast<enumErrors>(-5)), "Unknown Error Code:-5");
    EXPECT_EQ(engine.GetErrorString(static_cast<enumErrors>(4242)), "Unknown Error Code:4242");
}

TEST_F(LogonTest, ServiceTextsReplaceTheDefaultsAndTheFirstKeyInByteOrderWins)
{
    sim::SimDataSet data = CatalogueDataSet();
    // "07" comes before "7" in byte order, whatever the answer's order.
    data.SetEvents({{"7", "seven"}, {"13", "Bad login"}, {"07", "oh seven"}});
    StartSimulator(std::move(data));
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = SocketError;
    engine.GetAccountList(&error);
    ASSERT_EQ(error, NoError);
    EXPECT_EQ(engine.GetErrorString(InvalidUserOrPassword), "Bad login");
    EXPECT_EQ(engine.GetErrorString(AlreadyLoggedOn), "oh seven");
    EXPECT_EQ(engine.GetErrorString(SocketError), "Unknown Error Code:1");
}

// One way for a logon to fail, and the result the client must see.
struct FailureCase {
    const char* name;
    enumErrors expected;
    std::string password = "pa55-word";
    std::string token = "vendor-token-1";
    int32_t account = 5001;
    bool adminMessageWired = true;
    bool riskLevelWired = true;
    bool serviceReachable = true;
    bool serviceTrusted = true;
    // A control command the simulator runs before the logon.
    std::string command = {};
    // Part of the cause that the engine keeps and logs for a failed service call.
    std::string cause = {};
};

void PrintTo(const FailureCase& failure, std::ostream* out)
{
    *out << failure.name;
}

class LogonFailureTest : public LogonFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(LogonFailureTest, LogonReportsTheCauseOnceAndIsNotLoggedOn)
{
    const FailureCase& failure = GetParam();
    StartSimulator();
    if (!failure.command.empty()) {
        ASSERT_EQ(Simulator().HandleCommand(failure.command).rfind("ok", 0), 0u);
    }
    if (!failure.serviceTrusted) {
        // A CA of another run: the service's certificate does not verify against it.
        std::string error;
        auto other = sim::TlsCertificate::Generate(m_accountAddress, error);
        ASSERT_NE(other, nullptr) << error;
        ASSERT_TRUE(other->WriteCaFile(m_folder / "other-ca.pem", error)) << error;
        LibrarySettings::Set(SettingName::CaBundle, m_folder / "other-ca.pem");
    }
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client, APIModeInteractive, "trader", failure.password, failure.token,
                                          failure.serviceReachable ? m_accountAddress : NextLoopbackAddress());
    if (!failure.adminMessageWired) engine.OnAdminMessage = nullptr;
    if (!failure.riskLevelWired) engine.OnRiskLevelMessage = nullptr;

    enumErrors error = NoError;
    EXPECT_EQ(engine.LogonAccount(failure.account, &error), nullptr);
    EXPECT_EQ(error, failure.expected);
    EXPECT_EQ(engine.GetAccountID(), failure.account);
    const auto logons = client.Logons();
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_EQ(logons[0].result, failure.expected);
    EXPECT_EQ(logons[0].contracts, nullptr);
    EXPECT_EQ(engine.GetCurrentAccountContracts(), nullptr);
    EXPECT_NE(engine.GetSessionStatus(), Connected);
    if (failure.cause.empty()) {
        EXPECT_TRUE(engine.GetLastServiceFailure().IsEmpty()) << engine.GetLastServiceFailure().errorText;
    } else {
        EXPECT_NE(engine.GetLastServiceFailure().errorText.find(failure.cause), std::string::npos)
            << engine.GetLastServiceFailure().errorText;
        // The cause has a line of its own, right after the line that names the failed call.
        const auto lines = m_log.Lines();
        auto cause = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& line) { return line.find("Service Failure(") != std::string::npos; });
        ASSERT_NE(cause, lines.end());
        ASSERT_NE(cause, lines.begin());
        EXPECT_NE(cause->find(failure.cause), std::string::npos) << *cause;
        EXPECT_NE(std::prev(cause)->find("Exception("), std::string::npos) << *std::prev(cause);
        EXPECT_EQ(cause->find(failure.password), std::string::npos) << "the password never reaches the log";
    }
    // Checks of the engine's own configuration come before any account call.
    if (failure.expected == InvalidUserOrPassword && failure.password.empty()) {
        EXPECT_EQ(Simulator().Accounts().CallCount(GetUserAccounts), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, LogonFailureTest,
    ::testing::Values(FailureCase{.name = "EmptyPassword", .expected = InvalidUserOrPassword, .password = ""},
                      FailureCase{.name = "EmptyVendorToken", .expected = InvalidApiToken, .token = ""},
                      FailureCase{.name = "WrongPassword", .expected = InvalidUserOrPassword, .password = "wrong"},
                      FailureCase{.name = "AdminMessageNotWired", .expected = AdminMessageNotWired, .adminMessageWired = false},
                      FailureCase{.name = "RiskLevelNotWired", .expected = RiskLevelMessageNotWired, .riskLevelWired = false},
                      FailureCase{.name = "AccountNotListed", .expected = NoAccountSet, .command = "accounts status accounts 0"},
                      FailureCase{.name = "ServiceUnreachable", .expected = GateKeeperAccessError, .serviceReachable = false,
                                  .cause = "onnect"},
                      FailureCase{.name = "UntrustedCertificate", .expected = GateKeeperAccessError, .serviceTrusted = false,
                                  .cause = "certificate"},
                      FailureCase{.name = "ServiceStatus", .expected = static_cast<enumErrors>(62),
                                  .command = "accounts status login 62"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(LogonTest, FirstAccessFromAMachineSendsTheMessageBeforeTheLogonResult)
{
    StartSimulator(CatalogueDataSet(), [](sim::SimulatorOptions& options) { options.firstAccessCheck = true; });
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = NoError;
    EXPECT_EQ(engine.LogonAccount(5001, &error), nullptr);
    EXPECT_EQ(error, NewMachineVerification);
    const auto events = client.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("admin:", 0), 0u) << events[0];
    EXPECT_EQ(events[1], "logon 75");
    ASSERT_EQ(client.AdminMessages().size(), 1u);
    EXPECT_NE(client.AdminMessages()[0].find("first time you are accessing this account from this machine."), std::string::npos);
    EXPECT_NE(client.AdminMessages()[0].find("safe."), std::string::npos);

    // The machine is known now: the next logon goes through.
    EXPECT_NE(engine.LogonAccount(5001, &error), nullptr);
    EXPECT_EQ(error, NoError);
}

TEST_F(LogonTest, RefusedPriceServerLogonClosesTheSession)
{
    m_timings.logonAnswerWaitMs = 300;
    StartSimulator();
    Simulator().Prices().RefuseNextLogon(67);
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = NoError;
    CKVWireAccountContractCollection* contracts = engine.LogonAccount(5001, &error);
    EXPECT_EQ(error, SocketError);
    ASSERT_NE(contracts, nullptr);
    EXPECT_EQ(contracts->GetNumberOfContracts(), 2);
    EXPECT_TRUE(m_log.WaitFor("CPriceEngineClass::LogonAccount waitforResponse Failed", 1s));
    EXPECT_TRUE(Simulator().Prices().Peer().WaitForClientClose(5s));
    EXPECT_EQ(engine.GetSessionStatus(), Disconnected);

    // The next logon is accepted again.
    EXPECT_NE(engine.LogonAccount(5001, &error), nullptr);
    EXPECT_EQ(error, NoError);
}

} // namespace
} // namespace Korvane::testing

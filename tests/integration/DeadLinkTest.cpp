// A price server that goes silent without closing (a cut cable, a frozen host): the kernel
// still takes the keep-alives, so only the silence tells. Once the server has shown that it
// sends keep-alives, three of its intervals without a byte make the session treat the link as
// lost, reconnect and resubscribe. A server that sends none is never judged by its silence.
#include "integration/LogonTestSupport.h"

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

class DeadLinkTest : public LogonFixture {};

TEST_F(DeadLinkTest, ASilentServerIsFoundAfterThreeIntervalsAndEverySubscriptionComesBack)
{
    m_timings.keepAliveIntervalMs = 200;
    StartSimulator(CatalogueDataSet(), [](sim::SimulatorOptions& options) { options.prices.keepAliveIntervalMs = 200; });
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    enumErrors error = SocketError;
    engine.LogonAccount(5001, &error);
    ASSERT_EQ(error, NoError);
    ASSERT_EQ(engine.subscribePriceStream(488), NoError);
    ASSERT_EQ(engine.subscribePriceStream(490), NoError);
    ASSERT_TRUE(Simulator().Prices().WaitForSubscriptions({488, 490}, 5s));

    // Prices and keep-alives flowing: no silence is found.
    ASSERT_TRUE(client.WaitForPrices(10));
    ASSERT_TRUE(Simulator().Prices().WaitForClientKeepAliveAnswers(2, 5s));
    EXPECT_EQ(m_log.Count("No Byte From Server"), 0u);

    const auto silentFrom = std::chrono::steady_clock::now();
    ASSERT_EQ(Simulator().Prices().HandleCommand("silent").rfind("ok", 0), 0u);
    ASSERT_TRUE(m_log.WaitFor("No Byte From Server For(", 10s));
    // Three of the server's 200 ms intervals from its last byte, which came up to one interval
    // before the command.
    EXPECT_GE(std::chrono::steady_clock::now() - silentFrom, 400ms);
    ASSERT_TRUE(client.WaitForEventStartingWith("reconnected:", 10s));
    EXPECT_EQ(m_log.Count("fireDisconnect Enter Reason(Server Silent)"), 1u);

    ASSERT_TRUE(Simulator().Prices().WaitForSubscriptions({488, 490}, 5s));
    client.ClearPrices();
    ASSERT_TRUE(client.WaitForPrices(10));
    const auto contracts = client.PriceContracts();
    EXPECT_NE(std::find(contracts.begin(), contracts.end(), 488), contracts.end());
    EXPECT_NE(std::find(contracts.begin(), contracts.end(), 490), contracts.end());
    EXPECT_EQ(engine.GetSessionStatus(), Connected);
    engine.LogOff();
}

// The default road: prices as datagrams, the TCP connection quiet, and a server that sends no
// keep-alives of its own. Many silence limits of the client's pass without a reconnect.
TEST_F(DeadLinkTest, AQuietServerThatSendsNoKeepAlivesKeepsItsClientConnected)
{
    m_timings.keepAliveIntervalMs = 50;
    StartSimulator(CatalogueDataSet(), [](sim::SimulatorOptions& options) {
        options.prices.keepAliveIntervalMs = 0;
        options.prices.answerKeepAlives = false;
    });
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    engine.SetPricingProtocol(PricingProtocolUDP);
    enumErrors error = SocketError;
    engine.LogonAccount(5001, &error);
    ASSERT_EQ(error, NoError);
    ASSERT_EQ(engine.subscribePriceStream(488), NoError);
    ASSERT_TRUE(client.WaitForPrices(10));

    // Forty of the client's keep-alives: over thirteen times the three intervals that would
    // have dropped the link before.
    ASSERT_TRUE(Simulator().Prices().WaitForClientKeepAlives(40, 10s));
    EXPECT_EQ(m_log.Count("No Byte From Server"), 0u);
    EXPECT_EQ(m_log.Count("fireDisconnect Enter"), 0u);
    EXPECT_EQ(engine.GetSessionStatus(), Connected);
    engine.LogOff();
}

} // namespace
} // namespace Korvane::testing

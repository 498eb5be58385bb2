// The feed end to end: an engine logged on to the in-process simulator, prices sent one at a
// time on command (no stream), a dropped connection and the reconnect that follows, and the
// receive times of prices over both roads.
#include "feed/FeedTestSupport.h"
#include "integration/LogonTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Korvane::testing {
namespace {

using ::testing::ElementsAre;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class FeedSessionTest : public LogonFixture {
protected:
    void SetUp() override
    {
        LogonFixture::SetUp();
        StartSimulator(CatalogueDataSet(), [](sim::SimulatorOptions& options) { options.prices.pricesPerSecond = 0; });
    }
    void TearDown() override
    {
        m_feed.reset();
        m_engine.reset();
        LogonFixture::TearDown();
    }

    // An engine with a feed on it, logged on to the first account.
    void LogOn(enumPricingProtocol protocol = PricingProtocolTCP)
    {
        m_engine = std::make_unique<CPriceEngineClass>(m_accountAddress, "vendor-token-1", "trader", "pa55-word",
                                                       APIModeInteractive);
        CPriceEngineTestAccess::SetTimings(*m_engine, m_timings);
        m_engine->SetPricingProtocol(protocol);
        m_feed = std::make_unique<PriceFeed>(*m_engine);
        m_consumer = m_feed->Subscribe();
        enumErrors error = SocketError;
        ASSERT_NE(m_engine->LogonAccount(5001, &error), nullptr);
        ASSERT_EQ(error, NoError);
    }

    void Command(const std::string& command)
    {
        ASSERT_EQ(Simulator().Prices().HandleCommand(command).rfind("ok", 0), 0u) << command;
    }

    // The consumer's events up to and including the first of the kind (bounded).
    std::vector<FeedEvent> Until(FeedEventKind kind)
    {
        std::vector<FeedEvent> events;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            auto event = m_consumer.Next(1s);
            if (!event) continue;
            events.push_back(std::move(*event));
            if (events.back().kind == kind) break;
        }
        return events;
    }

    std::unique_ptr<CPriceEngineClass> m_engine;
    std::unique_ptr<PriceFeed> m_feed;
    FeedConsumer m_consumer;
};

// The stream of a session with a loss in it: connected, prices, disconnected, the reconnect's
// attempts, reconnected once the subscriptions are out again, the contracts that had no price
// since the loss as stale, then prices again.
TEST_F(FeedSessionTest, AReconnectShowsInTheStreamInOrder)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream({488, 490}), (std::vector<enumErrors>{NoError, NoError}));
    std::vector<FeedEvent> events = Until(FeedEventKind::Connected);
    Command("price 488");
    auto more = Until(FeedEventKind::Price);
    events.insert(events.end(), more.begin(), more.end());
    Command("price 490");
    more = Until(FeedEventKind::Price);
    events.insert(events.end(), more.begin(), more.end());
    Command("drop");
    more = Until(FeedEventKind::Reconnected);
    events.insert(events.end(), more.begin(), more.end());
    // Both stale events come with the reconnected one; then one price.
    for (int i = 0; i < 2; ++i) {
        auto stale = m_consumer.Next(5s);
        ASSERT_TRUE(stale) << ::testing::PrintToString(Describe(events));
        events.push_back(std::move(*stale));
    }
    Command("price 490");
    more = Until(FeedEventKind::Price);
    events.insert(events.end(), more.begin(), more.end());

    // Runs of reconnect attempts read as one "reconnecting"; the two stale events in id order.
    std::vector<std::string> kinds;
    int32_t firstAttempt = 0, limit = 0;
    for (const auto& event : events) {
        std::string text = event.kind == FeedEventKind::Price ? "price " + std::to_string(event.contractId)
                                                              : Describe(event);
        if (event.kind == FeedEventKind::Reconnecting) {
            if (firstAttempt == 0) {
                firstAttempt = event.attempt;
                limit = event.limit;
            }
            if (!kinds.empty() && kinds.back() == text) continue;
        }
        kinds.push_back(text);
    }
    const auto stale = std::find_if(kinds.begin(), kinds.end(), [](const auto& k) { return k.rfind("stale", 0) == 0; });
    std::sort(stale, std::find_if(stale, kinds.end(), [](const auto& k) { return k.rfind("stale", 0) != 0; }));
    EXPECT_THAT(kinds, ElementsAre("connected", "price 488", "price 490", "disconnected", "reconnecting",
                                   "reconnected", "stale 488", "stale 490", "price 490"));
    EXPECT_EQ(firstAttempt, 1);
    EXPECT_EQ(limit, m_timings.reconnectAttempts);
    ASSERT_TRUE(m_feed->Last(488));
    EXPECT_TRUE(m_feed->Last(488)->stale);
    EXPECT_FALSE(m_feed->Last(490)->stale);
}

TEST_F(FeedSessionTest, AdminAndRiskMessagesReachTheStream)
{
    LogOn();
    Until(FeedEventKind::Connected);
    Command("admin Closing early");
    const auto admin = Until(FeedEventKind::Admin);
    ASSERT_FALSE(admin.empty());
    EXPECT_EQ(admin.back().text, "Closing early");
    Command("risk 0.5");
    const auto risk = Until(FeedEventKind::Risk);
    ASSERT_FALSE(risk.empty());
    EXPECT_EQ(risk.back().kind, FeedEventKind::Risk);
    EXPECT_EQ(risk.back().account, 5001);
    EXPECT_EQ(risk.back().value, 0.5);
}

class FeedReceiveTimeTest : public FeedSessionTest, public ::testing::WithParamInterface<enumPricingProtocol> {};

// A price's receive time lies between the server's write of it and the consumer's read.
TEST_P(FeedReceiveTimeTest, APricesReceiveTimeLiesBetweenTheSendersWriteAndTheRead)
{
    LogOn(GetParam());
    ASSERT_EQ(m_engine->subscribePriceStream(488), NoError);
    Until(FeedEventKind::Connected);
    // Over UDP the channel's logon may still be under way: send until a price comes.
    const int64_t firstWrite = NowNs();
    std::optional<FeedEvent> price;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!price && std::chrono::steady_clock::now() < end) {
        Simulator().Prices().HandleCommand("price 488");
        for (auto event = m_consumer.Next(200ms); event; event = m_consumer.Next(0ms)) {
            if (event->kind == FeedEventKind::Price) {
                price = std::move(event);
                break;
            }
        }
    }
    const int64_t read = NowNs();
    ASSERT_TRUE(price) << "no price came";
    EXPECT_GE(price->receiveTimeNs, firstWrite);
    EXPECT_LE(price->receiveTimeNs, read);
}

INSTANTIATE_TEST_SUITE_P(Roads, FeedReceiveTimeTest, ::testing::Values(PricingProtocolTCP, PricingProtocolUDP),
                         [](const auto& info) { return info.param == PricingProtocolTCP ? "Tcp" : "Udp"; });

} // namespace
} // namespace Korvane::testing

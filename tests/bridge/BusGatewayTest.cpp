// The gateway end to end: an engine logged on to the in-process simulator, its feed published
// by a BusGateway to a real nats-server the test starts on loopback (and stops, or kills, by
// its pid), and consumers on connections of their own.
#include "bridge/BusGateway.h"
#include "bridge/BusLink.h"
#include "bridge/BusSubject.h"
#include "bridge/BusSubscriber.h"
#include "common/NatsServer.h"
#include "feed/FeedTestSupport.h"
#include "integration/LogonTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Korvane::testing {
namespace {

using bridge::BusContract;
using bridge::BusGateway;
using bridge::BusGatewayOptions;
using bridge::BusLink;
using bridge::BusLinkOptions;

constexpr auto kBound = std::chrono::seconds(15);

// Lines of a log, and a wait for the first that holds a text.
class LogLines {
public:
    bridge::BusLog Sink()
    {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
            m_changed.notify_all();
        };
    }
    bool WaitFor(const std::string& text)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kBound, [&] {
            for (const std::string& line : m_lines) {
                if (line.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }
    std::string All()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string all;
        for (const std::string& line : m_lines) all += line + "\n";
        return all;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

// Every message of a subscription as it came: subject, headers of note and the body's bytes.
struct Received {
    std::string subject;
    std::string kind;
    std::string contract;
    std::string priceFormat;
    std::vector<uint8_t> body;
};

class Collector {
public:
    platform::NatsMessageHandler Handler()
    {
        return [this](const platform::NatsMessage& message) {
            Received received{std::string(message.Subject()), std::string(message.Header(bridge::kHeaderKind)),
                              std::string(message.Header(bridge::kHeaderContract)), std::string(message.Header(bridge::kHeaderPriceFormat)),
                              std::vector<uint8_t>(message.Data(), message.Data() + message.Size())};
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.push_back(std::move(received));
            m_changed.notify_all();
        };
    }
    bool WaitForCount(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kBound, [&] { return m_received.size() >= count; });
    }
    std::vector<Received> Taken()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
};

// Decoded events of a BusSubscriber, as text, with a wait for a count of those that match.
class EventLog {
public:
    bridge::BusEventHandler Handler()
    {
        return [this](const FeedEvent& event, const BusContract* contract) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
            m_names.push_back(contract != nullptr ? contract->name : std::string());
            m_changed.notify_all();
        };
    }
    bool WaitFor(FeedEventKind kind, size_t count = 1)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, kBound, [&] {
            size_t seen = 0;
            for (const FeedEvent& event : m_events) seen += event.kind == kind ? 1 : 0;
            return seen >= count;
        });
    }
    std::vector<FeedEvent> Events()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_names;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<FeedEvent> m_events;
    std::vector<std::string> m_names;
};

std::vector<uint8_t> RecordOf(const FeedEvent& event)
{
    std::vector<uint8_t> body;
    EXPECT_TRUE(bridge::EncodeBody(event, nullptr, bridge::BusEncoding::Record, body));
    return body;
}

// The 86 bytes of a price, whatever its flags.
std::vector<uint8_t> PriceBytes(const CWirePrice& price)
{
    std::vector<uint8_t> bytes(kPriceRecordSize);
    price.EncodeRecord(bytes.data());
    return bytes;
}

// The catalogue's user with two contracts whose names hold bytes a subject may not: '.' and
// '*' (the engine cuts a name at its first blank, so a space never reaches the gateway).
sim::SimDataSet BusDataSet()
{
    sim::SimDataSet data;
    std::string error;
    auto contract = [&](int32_t id, const std::string& name, int32_t settle) {
        sim::SimContract c;
        c.id = id;
        c.symbol = name.substr(0, 2);
        c.name = name;
        c.exchangeId = 7;
        c.exchange = "CME";
        c.month = 6;
        c.year = 2029;
        c.tickSize = 0.25;
        c.tickValue = 12.5;
        c.currency = "USD";
        c.expirationDate = "2029-06-15";
        c.settlePriceInTicks = settle;
        c.basePriceInTicks = 20000;
        EXPECT_TRUE(data.AddContract(c, error)) << error;
    };
    contract(488, "NQM9", 61000);
    contract(490, "ES.M9*", -340);
    sim::SimAccount account;
    account.id = 5001;
    account.name = "Trading";
    account.lossLimit = "25000";
    account.contracts = {488, 490};
    EXPECT_TRUE(data.AddAccount(account, error)) << error;
    sim::SimUser user;
    user.login = "trader";
    user.password = "pa55-word";
    user.vendorTokens = {"vendor-token-1"};
    user.accounts = {5001};
    EXPECT_TRUE(data.AddUser(user, error)) << error;
    return data;
}

class BusGatewayTest : public LogonFixture {
protected:
    void SetUp() override
    {
        LogonFixture::SetUp();
        std::string error;
        ASSERT_TRUE(m_nats.Start(error)) << error;
    }
    void TearDown() override
    {
        m_gateway.reset();
        m_feed.reset();
        m_engine.reset();
        m_link.reset();
        LogonFixture::TearDown();
    }

    std::unique_ptr<BusLink> Link(BusLinkOptions options = {}, LogLines* log = nullptr)
    {
        options.servers = {m_nats.Url()};
        options.reconnectWaitMs = 50;
        std::string error;
        auto link = BusLink::Connect(options, log != nullptr ? log->Sink() : bridge::BusLog(), error);
        EXPECT_TRUE(link) << error;
        return link;
    }

    // The simulator at rate prices a second per contract (0: a price only on command), an
    // engine logged on to account 5001 with 488 and 490 subscribed, its feed published.
    void StartSession(double rate, BusLinkOptions linkOptions = {})
    {
        StartSimulator(BusDataSet(), [rate](sim::SimulatorOptions& options) { options.prices.pricesPerSecond = rate; });
        m_link = Link(linkOptions, &m_gatewayLog);
        ASSERT_TRUE(m_link);
        m_engine = std::make_unique<CPriceEngineClass>(m_accountAddress, "vendor-token-1", "trader", "pa55-word", APIModeInteractive);
        CPriceEngineTestAccess::SetTimings(*m_engine, m_timings);
        m_engine->SetPricingProtocol(PricingProtocolTCP);
        m_feed = std::make_unique<PriceFeed>(*m_engine);
        m_watch = m_feed->Subscribe({}, ConsumerOptions{1 << 16, OverflowPolicy::DropOldest, 0, 0});
        BusGatewayOptions options;
        options.account = 5001;
        m_gateway = std::make_unique<BusGateway>(*m_feed, *m_link, std::map<int32_t, BusContract>{}, options, m_gatewayLog.Sink());
        std::string error;
        ASSERT_TRUE(m_gateway->Start(error)) << error;
        enumErrors code = SocketError;
        CKVWireAccountContractCollection* contracts = m_engine->LogonAccount(5001, &code);
        ASSERT_EQ(code, NoError);
        ASSERT_NE(contracts, nullptr);
        for (int32_t i = 0; i < contracts->GetNumberOfContracts(); ++i) {
            const CKVWireAccountContract* entry = contracts->GetAtIndex(i);
            const CKVWireContract& c = *entry->getWireContract();
            m_gateway->AddContract({c.getContractID(), c.getExchangeID(), c.getName(), c.getPriceFormat(), entry->getPreviousSettle()});
        }
        ASSERT_EQ(m_engine->subscribePriceStream({488, 490}), (std::vector<enumErrors>{NoError, NoError}));
    }

    void Command(const std::string& command)
    {
        ASSERT_EQ(Simulator().Prices().HandleCommand(command).rfind("ok", 0), 0u) << command;
    }

    // The prices the gateway's feed had, in the order it had them (the test's own consumer).
    std::vector<FeedEvent> WatchedPrices(size_t count)
    {
        std::vector<FeedEvent> prices;
        const auto end = std::chrono::steady_clock::now() + kBound;
        while (prices.size() < count && std::chrono::steady_clock::now() < end) {
            auto event = m_watch.Next(std::chrono::milliseconds(500));
            if (event && event->kind == FeedEventKind::Price) prices.push_back(std::move(*event));
        }
        return prices;
    }

    // A raw subscription on a link of its own; the subscription, declared last, ends first.
    struct Subscription {
        std::unique_ptr<BusLink> link;
        std::unique_ptr<platform::NatsSubscription> subscription;
    };
    Subscription Subscribe(Collector& collector, const std::string& subject)
    {
        Subscription made{Link(), nullptr};
        std::string error;
        made.subscription = made.link->Nats().Subscribe(subject, collector.Handler(), error);
        EXPECT_TRUE(made.subscription) << error;
        made.link->Nats().Flush(5000);  // the server has the interest before a price is asked for
        return made;
    }

    NatsServer m_nats;
    LogLines m_gatewayLog;
    std::unique_ptr<BusLink> m_link;
    std::unique_ptr<CPriceEngineClass> m_engine;
    std::unique_ptr<PriceFeed> m_feed;
    FeedConsumer m_watch;
    std::unique_ptr<BusGateway> m_gateway;
};

// Two subscribers of every price subject see the same messages: each contract's prices in the
// feed's order, as the feed's own record form, on a subject whose contract token maps the
// '.' and '*' of "ES.M9*".
TEST_F(BusGatewayTest, EveryPriceReachesTwoSubscribersInOrderWithTheSameBytes)
{
    StartSession(0);
    Collector first, second;
    Subscription firstSubscription = Subscribe(first, bridge::AccountPriceSubjects(5001));
    Subscription secondSubscription = Subscribe(second, bridge::AccountPriceSubjects(5001));
    constexpr int kRounds = 40;
    for (int i = 0; i < kRounds; ++i) {
        Command("price 488");
        Command("price 490");
    }
    ASSERT_TRUE(first.WaitForCount(2 * kRounds));
    ASSERT_TRUE(second.WaitForCount(2 * kRounds));
    const std::vector<FeedEvent> fed = WatchedPrices(2 * kRounds);
    ASSERT_EQ(fed.size(), 2u * kRounds);

    std::map<std::string, std::vector<std::vector<uint8_t>>> expected;
    for (const FeedEvent& price : fed) {
        expected[price.contractId == 488 ? "halvex.5001.price.7.NQM9" : "halvex.5001.price.7.ES%2EM9%2A"].push_back(RecordOf(price));
    }
    for (Collector* collector : {&first, &second}) {
        std::map<std::string, std::vector<std::vector<uint8_t>>> seen;
        for (const Received& received : collector->Taken()) {
            seen[received.subject].push_back(received.body);
            EXPECT_EQ(received.kind, "price");
            EXPECT_EQ(received.contract, received.subject.ends_with("NQM9") ? "NQM9" : "ES.M9*");
            EXPECT_FALSE(received.priceFormat.empty());
        }
        EXPECT_EQ(seen, expected);
    }
    EXPECT_EQ(m_gateway->Counts().dropped, 0u);
    EXPECT_EQ(m_gateway->Counts().unpublished, 0u);
}

// A consumer that joins after prices have come reads the last price of every contract from
// the stream first, then the live ones.
TEST_F(BusGatewayTest, ALateConsumerGetsTheLastValueOfEveryContractFirst)
{
    StartSession(0);
    Collector published;
    Subscription publishedSubscription = Subscribe(published, bridge::AccountPriceSubjects(5001));
    for (const char* command : {"price 488", "price 490", "price 488", "price 490", "price 488"}) Command(command);
    ASSERT_TRUE(published.WaitForCount(5));
    const std::vector<FeedEvent> fed = WatchedPrices(5);
    ASSERT_EQ(fed.size(), 5u);

    auto lateLink = Link();
    EventLog late;
    std::string error;
    auto subscriber = bridge::BusSubscriber::Subscribe(*lateLink, {5001, {}, true}, late.Handler(), error);
    ASSERT_TRUE(subscriber) << error;
    ASSERT_TRUE(late.WaitFor(FeedEventKind::Price, 2));
    Command("price 490");
    ASSERT_TRUE(late.WaitFor(FeedEventKind::Price, 3));
    const std::vector<FeedEvent> live = WatchedPrices(1);
    ASSERT_EQ(live.size(), 1u);

    std::vector<FeedEvent> prices;
    for (const FeedEvent& event : late.Events()) {
        if (event.kind == FeedEventKind::Price) prices.push_back(event);
    }
    ASSERT_EQ(prices.size(), 3u);
    std::map<int32_t, std::vector<uint8_t>> lastValues;
    for (size_t i = 0; i < 2; ++i) lastValues[prices[i].contractId] = PriceBytes(prices[i].price);
    EXPECT_EQ(lastValues, (std::map<int32_t, std::vector<uint8_t>>{{488, PriceBytes(fed[4].price)}, {490, PriceBytes(fed[3].price)}}));
    EXPECT_EQ(PriceBytes(prices[2].price), PriceBytes(live[0].price));
    const auto names = late.Names();
    EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 2), ::testing::UnorderedElementsAre("NQM9", "ES.M9*"));
}

// The NATS server killed while prices stream: libnats keeps what fits in its reconnect
// buffer, the gateway counts what did not fit, and publishing resumes once the server is back.
TEST_F(BusGatewayTest, ARestartOfTheServerIsRiddenOutAndWhatWasNotPublishedIsCounted)
{
    BusLinkOptions small;
    small.reconnectBufferBytes = 4096;
    StartSession(300, small);
    Collector consumer;
    Subscription subscription = Subscribe(consumer, bridge::AccountPriceSubjects(5001));
    ASSERT_TRUE(consumer.WaitForCount(50));

    const int port = m_nats.Port();
    m_nats.Stop(true);
    ASSERT_TRUE(m_gatewayLog.WaitFor("NATS connection lost")) << m_gatewayLog.All();
    ASSERT_TRUE(m_gatewayLog.WaitFor("NATS refused a message")) << m_gatewayLog.All();
    const uint64_t unpublished = m_gateway->Counts().unpublished;
    EXPECT_GT(unpublished, 0u);
    std::string error;
    ASSERT_TRUE(m_nats.Start(error, port)) << error;
    ASSERT_TRUE(m_gatewayLog.WaitFor("NATS connection back")) << m_gatewayLog.All();
    ASSERT_TRUE(m_gatewayLog.WaitFor("publishing again")) << m_gatewayLog.All();
    const size_t before = consumer.Count();
    EXPECT_TRUE(consumer.WaitForCount(before + 50));
    EXPECT_GE(m_link->Counts().reconnects, 1u);
    EXPECT_GE(m_gateway->Counts().unpublished, unpublished);
    EXPECT_EQ(m_gateway->Counts().dropped, 0u);
}

// The price session dropped by the simulator: its loss, the reconnect and the stale contracts
// reach the bus as session events, and prices follow.
TEST_F(BusGatewayTest, ASessionDropShowsOnTheBusAndPricesResume)
{
    StartSession(0);
    auto link = Link();
    EventLog bus;
    std::string error;
    auto subscriber = bridge::BusSubscriber::Subscribe(*link, {5001, {"NQM9"}, false}, bus.Handler(), error);
    ASSERT_TRUE(subscriber) << error;
    link->Nats().Flush(5000);
    Command("price 488");
    ASSERT_TRUE(bus.WaitFor(FeedEventKind::Price));
    Command("drop");
    ASSERT_TRUE(bus.WaitFor(FeedEventKind::Reconnected));
    ASSERT_TRUE(bus.WaitFor(FeedEventKind::Stale));
    Command("price 488");
    ASSERT_TRUE(bus.WaitFor(FeedEventKind::Price, 2));

    // The logon's "connected" may reach the bus after the subscriber has joined, or before.
    std::vector<std::string> kinds;
    for (const FeedEvent& event : bus.Events()) {
        if (kinds.empty() && event.kind == FeedEventKind::Connected) continue;
        std::string kind = FeedEventKindName(event.kind);
        if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    }
    EXPECT_THAT(kinds, ::testing::ElementsAre("price", "disconnected", "reconnecting", "reconnected", "stale", "price"));
}

// A consumer whose handler does not keep up: libnats drops what its pending limit does not
// hold and signals a slow consumer, which its link counts; the gateway and a consumer that
// keeps up lose nothing.
TEST_F(BusGatewayTest, ASlowConsumerIsCountedAndTheGatewayIsUnaffected)
{
    StartSession(0);
    Collector quick;
    Subscription quickSubscription = Subscribe(quick, bridge::AccountPriceSubjects(5001));

    BusLinkOptions tight;
    tight.maxPendingMessages = 8;
    LogLines slowLog;
    auto slowLink = Link(tight, &slowLog);
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
    std::string error;
    auto slow = slowLink->Nats().Subscribe(
        bridge::AccountPriceSubjects(5001),
        [&](const platform::NatsMessage&) {
            std::unique_lock<std::mutex> guard(lock);
            released.wait(guard, [&] { return release; });
        },
        error);
    ASSERT_TRUE(slow) << error;
    slowLink->Nats().Flush(5000);

    constexpr size_t kPrices = 200;
    for (size_t i = 0; i < kPrices; ++i) Command(i % 2 == 0 ? "price 488" : "price 490");
    EXPECT_TRUE(slowLog.WaitFor("slow consumer")) << slowLog.All();
    EXPECT_TRUE(quick.WaitForCount(kPrices));
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    released.notify_all();
    EXPECT_GE(slowLink->Counts().slowConsumerSignals, 1u);
    EXPECT_GT(slow->Dropped(), 0u);
    EXPECT_EQ(m_gateway->Counts().dropped, 0u);
    EXPECT_EQ(m_gateway->Counts().unpublished, 0u);
    EXPECT_EQ(m_gateway->Counts().prices, kPrices);
}

// No server where the link is sent: a null link with libnats's reason, and kvbridge says so
// and ends with its documented status 9, before any logon.
TEST(BusStart, AnUnreachableServerIsAClearErrorAndExitStatus9)
{
    BusLinkOptions options;
    options.servers = {"nats://127.0.0.1:1"};
    std::string error;
    EXPECT_FALSE(BusLink::Connect(options, nullptr, error));
    EXPECT_NE(error.find("No server available"), std::string::npos) << error;

    TempFolder folder;
    const std::string command = "timeout -s KILL 60 '" KVBRIDGE_PATH "' --simulate --nats nats://127.0.0.1:1 2>'" + (folder / "err") + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9);
    const std::string err = ReadWholeFile(folder / "err");
    EXPECT_NE(err.find("kvbridge: no NATS server could be reached at nats://127.0.0.1:1"), std::string::npos) << err;
}

} // namespace
} // namespace Korvane::testing

namespace Korvane::testing {
namespace {

// The programs: kvbridge publishing its simulator's session, and two kvquote boards (price
// lines) fed by the bus alone, with no logon of their own.
TEST(BusPrograms, OneGatewayFeedsTwoBoards)
{
    NatsServer server;
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    TempFolder folder;
    // The gateway's log through a pipe: its "publishing" line says the stream is there.
    const std::string start = "cd '" + folder.Path().string() + "' && echo $$; KORVANE_LOG_FOLDER=logs exec timeout -s KILL 60 '" KVBRIDGE_PATH
                              "' --simulate --nats " + server.Url() + " ESH7 NQH7 2>&1";
    std::FILE* gateway = ::popen(start.c_str(), "r");
    ASSERT_NE(gateway, nullptr);
    char line[4096];
    const int pid = std::fgets(line, sizeof line, gateway) != nullptr ? std::atoi(line) : 0;
    std::string log;
    while (std::fgets(line, sizeof line, gateway) != nullptr) {
        log += line;
        if (log.find("kvbridge: publishing 2 contracts") != std::string::npos) break;
    }
    ASSERT_NE(log.find("kvbridge: publishing 2 contracts to halvex.210001.price.>"), std::string::npos) << log;
    std::jthread drain([gateway] {
        char rest[4096];
        while (std::fgets(rest, sizeof rest, gateway) != nullptr) {
        }
    });

    const std::string board = "timeout -s KILL 60 '" KVQUOTE_PATH "' --nats " + server.Url() + " --account 210001 --format csv --count 20";
    const std::string script = "cd '" + folder.Path().string() + "' && (" + board + " ESH7 NQH7 >one 2>one.err & " + board +
                               " NQH7 >two 2>two.err; s2=$?; wait $!; s1=$?; echo $s1 $s2 >status)";
    ASSERT_EQ(std::system(script.c_str()), 0);
    ::kill(pid, SIGINT);  // a clean log-off
    drain.join();
    const int status = ::pclose(gateway);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;

    EXPECT_EQ(ReadWholeFile(folder / "status"), "0 0\n") << ReadWholeFile(folder / "one.err") << ReadWholeFile(folder / "two.err");
    for (const auto& [file, symbols] : std::vector<std::pair<std::string, std::vector<std::string>>>{{"one", {"ESH7", "NQH7"}}, {"two", {"NQH7"}}}) {
        std::istringstream lines(ReadWholeFile(folder / file));
        std::string header;
        std::getline(lines, header);
        EXPECT_EQ(header, "time,symbol,last,last_size,bid,bid_size,ask,ask_size,volume");
        size_t count = 0;
        for (std::string row; std::getline(lines, row); ++count) {
            const std::string symbol = row.substr(row.find(',') + 1, 4);
            EXPECT_NE(std::find(symbols.begin(), symbols.end(), symbol), symbols.end()) << file << ": " << row;
        }
        EXPECT_EQ(count, 20u) << file;
        EXPECT_NE(ReadWholeFile(folder / (file + ".err")).find("count reached"), std::string::npos) << ReadWholeFile(folder / (file + ".err"));
    }
}

} // namespace
} // namespace Korvane::testing

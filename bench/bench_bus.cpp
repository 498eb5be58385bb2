// Prices per second from the bus gateway through NATS to 1 and to 4 subscribers, beside a bare
// libnats publisher of the same bytes (same subjects, headers and record-form bodies) in the
// same run, against a real nats-server -js on loopback with the gateway's stream in place; then
// the latency from a price's receive time at the gateway to a subscriber's callback (and from a
// bare publish to it), at a steady rate. Each round's prices are delivered by the engine (firePriceUpdate, as the
// session delivers them) into a new gateway's feed queue, which holds them all; the clock runs
// from the gateway's start until every subscriber has every price, as it runs from the bare
// publisher's first publish. So the figure is the gateway's own, from feed queue to
// subscribers; the feed's cost is bench_feed's. Medians of the rounds.
//
//   bench_bus [--prices N] [--rounds R] [--rate PRICES_PER_SECOND] [--core]
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "bridge/BusGateway.h"
#include "bridge/BusLink.h"
#include "bridge/BusMessage.h"
#include "bridge/BusSubject.h"
#include "common/EngineAccess.h"
#include "common/NatsServer.h"
#include "common/TempFolder.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <nats/nats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using SteadyClock = std::chrono::steady_clock;
// Ids run from 1000 to 1015. BuildRecords and Contracts both derive theirs from these two
// constants and must keep agreeing, because BareMessages looks every record's id up with at(),
// which throws on an unknown one.
constexpr int32_t kContracts = 16;
constexpr int32_t kFirstContract = 1000;
// The least share of the bare publisher's rate that the gateway must reach, checked for one and
// for four subscribers; it decides the exit code.
constexpr double kAim = 0.8;
// The longest wait for one subscriber. Measure waits for its subscribers one after another, so a
// stalled round with four of them can take up to four minutes.
constexpr auto kBound = std::chrono::seconds(60);

// Wall-clock time, not steady time: the value is written into messages as the receive time and
// subtracted again in OnMessage, so both ends must read this same clock. A clock step during a run
// shows up in the latencies.
int64_t RealNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Makes distinguishable prices by cycling each field at its own period. Record 517, for example,
// is for contract 1005 (517 % 16 = 5), last price 27017, size 38, bid 27016 and ask 27018, so the
// bid always lies one below the last price and the ask one above.
std::vector<std::array<unsigned char, kPriceRecordSize>> BuildRecords(size_t count)
{
    std::vector<std::array<unsigned char, kPriceRecordSize>> records(count);
    for (size_t i = 0; i < count; ++i) {
        CWirePrice price;
        price.SetContractID(kFirstContract + static_cast<int32_t>(i % kContracts));
        price.SetTimeStamp(1'766'000'000'000 + static_cast<int64_t>(i));
        price.SetLastPrice(27000 + static_cast<int32_t>(i % 500));
        price.SetLastSize(1 + static_cast<int32_t>(i % 40));
        price.SetBid(1, 26999 + static_cast<int32_t>(i % 500), 10);
        price.SetAsk(1, 27001 + static_cast<int32_t>(i % 500), 12);
        price.SetVolume(static_cast<uint32_t>(i));
        price.EncodeRecord(records[i].data());
    }
    return records;
}

// The contract table handed to each gateway and used for the bare messages, so both publish under
// the same names. Index 3 gives id 1003, exchange 7 and name C3H7.
std::map<int32_t, bridge::BusContract> Contracts()
{
    std::map<int32_t, bridge::BusContract> contracts;
    for (int32_t i = 0; i < kContracts; ++i) {
        const int32_t id = kFirstContract + i;
        contracts[id] = {id, 7, "C" + std::to_string(i) + "H7", static_cast<enumPriceFormatCode>(252), 27000};
    }
    return contracts;
}

// Counts what one subscriber receives on its own connection; optionally the latency of each.
class Subscriber {
public:
    // Failure to connect or subscribe ends the program, as no figure could be measured without the
    // subscriber. libnats keeps the this pointer for its callback, so the object must not move
    // while subscribed; main holds its throughput subscribers by unique_ptr for that reason.
    Subscriber(const std::string& url, const std::string& subject, bool latency) : m_latency(latency)
    {
        natsOptions* options = nullptr;
        natsOptions_Create(&options);
        natsOptions_SetURL(options, url.c_str());
        if (const natsStatus status = natsConnection_Connect(&m_connection, options); status != NATS_OK) {
            std::fprintf(stderr, "bench_bus: a subscriber could not connect: %s\n", natsStatus_GetText(status));
            std::exit(1);
        }
        natsOptions_Destroy(options);
        if (natsConnection_Subscribe(&m_subscription, m_connection, subject.c_str(), &Subscriber::OnMessage, this) != NATS_OK) {
            std::fprintf(stderr, "bench_bus: a subscriber could not subscribe\n");
            std::exit(1);
        }
        // Room for 4,194,304 waiting messages or 1 GiB. libnats drops messages for a subscriber
        // that falls behind its limits, and a single lost one would keep the round from
        // completing.
        natsSubscription_SetPendingLimits(m_subscription, 1 << 22, 1 << 30);
        // Waits until the server has handled the subscription. Without this the first prices could
        // be published before the server knows of the subscriber, and they would not be delivered
        // to it.
        natsConnection_Flush(m_connection);
    }
    ~Subscriber()
    {
        natsSubscription_Unsubscribe(m_subscription);
        natsSubscription_Destroy(m_subscription);
        natsConnection_Destroy(m_connection);
    }
    // Starts a new count. Call it before the first publish: a price counted earlier is wiped here,
    // and WaitForAll would then wait for it until the bound.
    void Expect(uint64_t count)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_expected = count;
        m_received = 0;
        m_latencies.clear();
    }
    // Returns at once if the prices are already in, since the condition is tested before sleeping;
    // false means the bound passed first.
    bool WaitForAll()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_done.wait_for(guard, kBound, [this] { return m_received >= m_expected; });
    }
    uint64_t Received()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_received;
    }
    // Returns a copy made under the lock, because the callback thread may still be appending after
    // a wait that timed out.
    std::vector<double> LatenciesUs()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_latencies;
    }

private:
    // Runs on a libnats thread, not on main's. The callback owns the message, so every path out of
    // it has to destroy it.
    static void OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure)
    {
        auto& self = *static_cast<Subscriber*>(closure);
        double latencyUs = 0;
        // A new gateway's first prices are the feed's last values (flag bit 0 after the
        // 11-byte header and the 86-byte record): received long ago, so not timed.
        constexpr int kFlags = 11 + kPriceRecordSize;
        // Such prices are not counted either, as Expect's number covers only the prices sent
        // during the run. The length test comes first so that the flag byte is read only if the
        // body reaches that far.
        if (self.m_latency && natsMsg_GetDataLength(message) > kFlags && (natsMsg_GetData(message)[kFlags] & 1) != 0) {
            natsMsg_Destroy(message);
            return;
        }
        // The body starts with the receive time in nanoseconds; memcpy reads it without needing
        // alignment. A difference of 250,000 ns is stored as 250 us.
        if (self.m_latency && natsMsg_GetDataLength(message) >= 8) {
            uint64_t received = 0;
            std::memcpy(&received, natsMsg_GetData(message), 8);  // little-endian, as the machine
            latencyUs = static_cast<double>(RealNowNs() - static_cast<int64_t>(received)) / 1000.0;
        }
        // The data pointer belongs to the message, so everything needed from the body has been
        // read by now.
        natsMsg_Destroy(message);
        std::lock_guard<std::mutex> guard(self.m_lock);
        if (self.m_latency) self.m_latencies.push_back(latencyUs);
        // Equality makes the notification fire once, on the price that completes the count; later
        // ones raise the count without waking anybody.
        if (++self.m_received == self.m_expected) self.m_done.notify_all();
    }

    // Set before the subscription exists and constant afterwards, so the callback reads it without
    // the lock.
    const bool m_latency;
    natsConnection* m_connection = nullptr;
    natsSubscription* m_subscription = nullptr;
    // Guards the expected and received counts and the latencies, which main and the callback
    // thread share.
    std::mutex m_lock;
    std::condition_variable m_done;
    uint64_t m_expected = 0;
    uint64_t m_received = 0;
    std::vector<double> m_latencies;
};

// One timed round; complete turns false when a subscriber hit the time bound before it had every
// price.
struct Round {
    double pricesPerSecond = 0;
    bool complete = true;
};

// Times publish together with the delivery to the slowest subscriber. The rate counts prices, not
// deliveries: 200,000 prices that reach all four subscribers in 0.5 s give 400,000 prices/s, the
// same as with one subscriber.
Round Measure(std::vector<std::unique_ptr<Subscriber>>& subscribers, uint64_t prices, const std::function<void()>& publish)
{
    for (auto& subscriber : subscribers) subscriber->Expect(prices);
    const auto start = SteadyClock::now();
    publish();
    Round round;
    // WaitForAll stands left of the && so that it still runs for the remaining subscribers after
    // one has failed.
    for (auto& subscriber : subscribers) round.complete = subscriber->WaitForAll() && round.complete;
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    // Starting from prices caps the figure there; after a timeout the subscriber with the fewest
    // prices sets the rate.
    uint64_t least = prices;
    for (auto& subscriber : subscribers) least = std::min(least, subscriber->Received());
    round.pricesPerSecond = static_cast<double>(least) / seconds;
    return round;
}

// The bare publisher: libnats alone, publishing the gateway's messages as they are.
struct BareMessage {
    std::string subject;
    std::vector<uint8_t> body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// Encodes every body and header ahead of time, so the timed part of the bare run holds only
// libnats work. The receive times stamped here are old by the time of publishing; the latency run
// overwrites them.
std::vector<BareMessage> BareMessages(const std::vector<std::array<unsigned char, kPriceRecordSize>>& records, int32_t account)
{
    const auto contracts = Contracts();
    std::vector<BareMessage> messages;
    messages.reserve(records.size());
    for (const auto& record : records) {
        FeedEvent event;
        event.kind = FeedEventKind::Price;
        event.price = CWirePrice(record.data());
        event.contractId = event.price.GetContractID();
        event.receiveTimeNs = RealNowNs();
        const bridge::BusContract& contract = contracts.at(event.contractId);
        BareMessage message;
        message.subject = bridge::PriceSubject(account, contract.exchange, contract.name);
        bridge::EncodeBody(event, &contract, bridge::BusEncoding::Record, message.body);
        message.headers = {{bridge::kHeaderContentType, bridge::kRecordContentType},
                           {bridge::kHeaderKind, "price"},
                           {bridge::kHeaderContract, contract.name},
                           {bridge::kHeaderContractId, std::to_string(contract.id)},
                           {bridge::kHeaderExchange, std::to_string(contract.exchange)},
                           {bridge::kHeaderPriceFormat, std::to_string(static_cast<int>(contract.format))},
                           {bridge::kHeaderSettle, std::to_string(contract.settle)}};
        messages.push_back(std::move(message));
    }
    return messages;
}

// Creates and destroys a libnats message for each price, which is part of the bare cost measured.
// With flush set it returns only after a round trip to the server; the latency run passes false,
// so that no single price waits for one.
void PublishBare(natsConnection* connection, const std::vector<BareMessage>& messages, bool flush = true)
{
    for (const BareMessage& m : messages) {
        natsMsg* message = nullptr;
        natsMsg_Create(&message, m.subject.c_str(), nullptr, reinterpret_cast<const char*>(m.body.data()), static_cast<int>(m.body.size()));
        for (const auto& [key, value] : m.headers) natsMsgHeader_Set(message, key.c_str(), value.c_str());
        natsConnection_PublishMsg(connection, message);
        natsMsg_Destroy(message);
    }
    if (flush) natsConnection_Flush(connection);
}

// An engine that never logs on, its feed and a NATS link; gateways are made on them.
struct Engine {
    // Enabling prices stands in for the logon that never takes place, and the feed is built on the
    // engine right after.
    explicit Engine(const std::string& url)
    {
        engine = std::make_unique<CPriceEngineClass>("prices.example", "TOKEN", "trader", "secret", APIModeInteractive);
        CPriceEngineTestAccess::EnablePrices(*engine);
        feed = std::make_unique<PriceFeed>(*engine);
        bridge::BusLinkOptions options;
        options.servers = {url};
        std::string error;
        link = bridge::BusLink::Connect(options, nullptr, error);
        if (!link) {
            std::fprintf(stderr, "bench_bus: %s\n", error.c_str());
            std::exit(1);
        }
    }
    // The feed goes first because it refers to the engine. The gateways refer to the feed and the
    // link, so they must all be gone before this runs.
    ~Engine()
    {
        feed.reset();
        engine.reset();
        link.reset();
    }
    // The gateway is returned unstarted. Main relies on that gap: it delivers a round's prices
    // into the queue and calls Start only when the clock runs.
    std::unique_ptr<bridge::BusGateway> NewGateway(int32_t account, bool jetStream, size_t queue)
    {
        bridge::BusGatewayOptions options;
        options.account = account;
        options.jetStream = jetStream;
        options.queueCapacity = queue;
        return std::make_unique<bridge::BusGateway>(*feed, *link, Contracts(), options, nullptr);
    }
    void Start(bridge::BusGateway& gateway)
    {
        std::string error;
        if (!gateway.Start(error)) {
            std::fprintf(stderr, "bench_bus: %s\n", error.c_str());
            std::exit(1);
        }
    }
    std::unique_ptr<CPriceEngineClass> engine;
    std::unique_ptr<PriceFeed> feed;
    std::unique_ptr<bridge::BusLink> link;
};

} // namespace

// Returns 0 when the gateway meets the aim for both subscriber counts, 1 when it misses one or the
// setup fails, and 2 for a bad command line.
int main(int argc, char** argv)
{
    uint64_t prices = 200000;
    int rounds = 3;
    double rate = 20000;
    bool core = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // An option that is last on the line without its value fails this test and ends in the
        // usage message.
        if (option == "--prices" && i + 1 < argc) prices = std::strtoull(argv[++i], nullptr, 10);
        else if (option == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else if (option == "--rate" && i + 1 < argc) rate = std::atof(argv[++i]);
        else if (option == "--core") core = true;
        else {
            std::fprintf(stderr, "usage: bench_bus [--prices N] [--rounds R] [--rate PRICES_PER_SECOND] [--core]\n");
            return 2;
        }
    }
    // Declared before the engine and therefore destroyed after it, so the folder outlasts the
    // engine that logs into it.
    testing::TempFolder logs;
    LibrarySettings::Set(SettingName::LogFolder, logs.Path().string());
    testing::NatsServer server;
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "bench_bus: %s\n", error.c_str());
        return 1;
    }
    const int32_t account = 5001;
    const std::string subject = bridge::AccountPriceSubjects(account);
    const auto records = BuildRecords(static_cast<size_t>(prices));
    const auto bare = BareMessages(records, account);
    std::printf("bench_bus: %llu prices a round over %d contracts, %d rounds, nats-server -js on %s, %s\n",
                static_cast<unsigned long long>(prices), kContracts, rounds, server.Url().c_str(),
                core ? "no stream (--core)" : "the gateway's stream of last values in place (file storage)");

    Engine engine(server.Url());
    {
        // The stream in place before the first round, as a running gateway has it.
        auto first = engine.NewGateway(account, !core, 16);
        // No price is delivered to this gateway, so 16 queue places are enough; it is gone at the
        // end of the block, before anything is timed.
        engine.Start(*first);
    }
    uint64_t published = 0, dropped = 0, unpublished = 0;
    natsConnection* publisher = nullptr;
    if (natsConnection_ConnectTo(&publisher, server.Url().c_str()) != NATS_OK) return 1;

    bool allMet = true;
    // Bare and gateway rounds alternate over the same subscribers, so a slow spell of the machine
    // tends to touch both sides of the ratio.
    for (const int count : {1, 4}) {
        std::vector<std::unique_ptr<Subscriber>> subscribers;
        for (int s = 0; s < count; ++s) subscribers.push_back(std::make_unique<Subscriber>(server.Url(), subject, false));
        std::vector<double> bareRates, gatewayRates;
        bool complete = true;
        for (int r = 0; r < rounds; ++r) {
            const Round bareRound = Measure(subscribers, prices, [&] { PublishBare(publisher, bare); });
            // The round's prices wait in a new gateway's queue (it holds them all), delivered by
            // the engine as the session delivers them; the clock runs from the gateway's start.
            auto gateway = engine.NewGateway(account, !core, static_cast<size_t>(prices) + 1024);
            // Nothing drains the queue yet, so it must hold the whole round: 200,000 prices
            // against 201,024 places. Delivery happens outside Measure and does not count towards
            // the rate.
            for (const auto& record : records) engine.engine->firePriceUpdate(record.data(), RealNowNs());
            const Round gatewayRound = Measure(subscribers, prices, [&] { engine.Start(*gateway); });
            // Stopped before the counts are read, so that they are final for the round.
            gateway->Stop();
            const bridge::BusGatewayCounts counts = gateway->Counts();
            published += counts.published;
            dropped += counts.dropped;
            unpublished += counts.unpublished;
            bareRates.push_back(bareRound.pricesPerSecond);
            gatewayRates.push_back(gatewayRound.pricesPerSecond);
            complete = complete && bareRound.complete && gatewayRound.complete;
        }
        const double bareRate = bench::Median(bareRates);
        const double gatewayRate = bench::Median(gatewayRates);
        // Medians of 340,000 and 400,000 prices/s, for example, give 0.85, which meets the aim of
        // 0.8.
        const double ratio = gatewayRate / bareRate;
        const bool met = bench::AimMet(ratio, kAim, bench::Better::Higher);
        allMet = allMet && met;
        std::printf("  %d subscriber%s: gateway %.0f prices/s, bare libnats publisher %.0f prices/s: %.2f of the bare one (aim %.1f: %s)%s\n",
                    count, count == 1 ? "" : "s", gatewayRate, bareRate, ratio, kAim,
                    bench::AimVerdict(ratio, kAim, bench::Better::Higher).c_str(), complete ? "" : "; a round did not arrive whole");
    }
    std::printf("  gateways: %llu published, %llu dropped, %llu not published\n", static_cast<unsigned long long>(published),
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(unpublished));

    // Latency at a steady rate: receive time stamped as the price enters the engine (or, for
    // the bare publisher, as it publishes), read back from the record form's first 8 bytes in
    // the subscriber's callback (same machine, same clock).
    const uint64_t steady = std::max<uint64_t>(1000, static_cast<uint64_t>(rate * 2));
    // The default rate of 20,000 gives a 50 us interval and 40,000 prices, two seconds' worth;
    // below 500 prices/s the minimum of 1000 prices applies and the run lasts longer.
    const auto interval = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(1.0 / rate));
    auto latency = [&](const char* who, const std::function<void(uint64_t)>& send) {
        Subscriber subscriber(server.Url(), subject, true);
        subscriber.Expect(steady);
        auto next = SteadyClock::now();
        for (uint64_t i = 0; i < steady; ++i) {
            // Spins instead of sleeping, since a sleep can overshoot an interval of some tens of
            // microseconds.
            while (SteadyClock::now() < next) {
            }
            // Advances from the planned time, not from now, so after a late send the next ones
            // follow at once and the average rate holds.
            next += interval;
            send(i);
        }
        // After a timeout the percentiles cover the prices that did arrive, and the printed count
        // shows how many those were.
        subscriber.WaitForAll();
        std::vector<double> latencies = subscriber.LatenciesUs();
        std::sort(latencies.begin(), latencies.end());
        if (latencies.empty()) return;
        const auto at = [&latencies](double q) {
            // Of 40,000 sorted values p50 takes index 20,000 and p99 index 39,600; the min keeps
            // the index inside the list for a q of 1.
            return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * static_cast<double>(latencies.size())))];
        };
        std::printf("  latency, %s to a subscriber's callback, %.0f prices/s for %llu prices: p50 %.0f us, p99 %.0f us\n", who, rate,
                    static_cast<unsigned long long>(latencies.size()), at(0.50), at(0.99));
    };
    {
        auto gateway = engine.NewGateway(account, !core, 65536);
        engine.Start(*gateway);
        // The index wraps, so a run longer than the record list sends the records again, each with
        // a fresh receive time.
        latency("receive time at the gateway", [&](uint64_t i) { engine.engine->firePriceUpdate(records[i % records.size()].data(), RealNowNs()); });
    }
    latency("bare libnats publish", [&](uint64_t i) {
        // A copy, so that the stamp does not alter the shared messages; it is made before the
        // clock is read and stays out of the latency.
        BareMessage message = bare[i % bare.size()];
        const int64_t now = RealNowNs();
        std::memcpy(message.body.data(), &now, 8);
        PublishBare(publisher, {message}, false);
    });
    natsConnection_Destroy(publisher);
    return allMet ? 0 : 1;
}

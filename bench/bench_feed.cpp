// The reader's CPU time per price through the price feed, to 1, 4 and 16 consumers, beside the
// engine's bare OnPriceUpdate in the same run. A stand-in price server floods two engines with
// the same pre-built 89-byte price frames: one engine calls a counting OnPriceUpdate (the
// baseline), the other has a PriceFeed whose consumers each read on a thread of their own with
// NextBatch and do the same work per price. The reader's CPU is measured inside its price
// callback, around the feed's own slot, at the first and the last price of a round; the
// consumers' CPU is their threads' own, summed. Medians of the rounds.
//
//   bench_feed [--prices N] [--rounds R] [--consumers C] [--address 127.x.y.z]   (C: one count instead of 1, 4 and 16)
#include "bench/BenchFolder.h"
#include "bench/BenchStatistics.h"
#include "bench/FloodPriceServer.h"
#include "common/EngineAccess.h"
#include "platform/Process.h"
#include "platform/ProcessStats.h"
#include "session/HalPriceQuenSession.h"
#include "session/PricePacketType.h"

#include <korvane/CKVWireContract.h>
#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using namespace std::chrono_literals;
constexpr int32_t kContract = 3;
constexpr size_t kBlockBytes = 256 * 1024;
constexpr double kAimOneConsumer = 1.2;

struct Block {
    std::vector<unsigned char> bytes;
    uint64_t prices = 0;
};

Block BuildBlock()
{
    Block block;
    std::vector<unsigned char> body(kPriceRecordSize);
    const size_t frames = kBlockBytes / (3 + kPriceRecordSize);
    for (size_t frame = 0; frame < frames; ++frame) {
        CWirePrice price;
        const auto last = static_cast<int32_t>(1000 + frame % 97);
        price.SetContractID(kContract);
        price.SetTimeStamp(1767225600000 + static_cast<int64_t>(frame));
        price.SetLastPrice(last);
        price.SetLastSize(1);
        for (int level = 1; level <= kPriceBookLevels; ++level) {
            price.SetBid(level, last - level, 10 * level);
            price.SetAsk(level, last + level, 11 * level);
        }
        price.EncodeRecord(body.data());
        block.bytes.push_back(PricePacketType::PriceUpdate);
        block.bytes.push_back(static_cast<unsigned char>(body.size() & 0xFF));
        block.bytes.push_back(static_cast<unsigned char>(body.size() >> 8));
        block.bytes.insert(block.bytes.end(), body.begin(), body.end());
    }
    block.prices = frames;
    return block;
}

// The work every receiver does for each price.
inline int64_t PriceWork(const CWirePrice& price)
{
    return price.GetLastPrice() + price.GetBidSize(1);
}

// The reader's count of one engine and its CPU time over a round.
struct ReaderCount {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t prices = 0;  // the reader's only
    std::atomic<uint64_t> target{std::numeric_limits<uint64_t>::max()};
    uint64_t roundStart = 0;
    int64_t cpuAtStart = 0;
    int64_t cpuAtEnd = 0;
    int64_t checksum = 0;
    bool connected = false;
    bool reached = false;

    // Called by the reader for every price, after the price's own work.
    void Count()
    {
        if (prices == roundStart) cpuAtStart = platform::ThreadCpuNanoseconds();
        if (++prices == target.load(std::memory_order_relaxed)) {
            cpuAtEnd = platform::ThreadCpuNanoseconds();
            {
                std::lock_guard<std::mutex> guard(lock);
                reached = true;
            }
            changed.notify_all();
        }
    }
    template <typename Predicate>
    bool Wait(Predicate done)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, 60s, done);
    }
};

// One engine logged on to the stand-in server and subscribed to the contract.
class BenchEngine {
public:
    BenchEngine() : m_engine("accounts.example", "TOKEN", "bench", "secret", APIModeInteractive)
    {
        m_engine.SetPricingProtocol(PricingProtocolTCP);
    }
    CPriceEngineClass& Engine() { return m_engine; }
    bool Open(const std::string& address, const std::function<bool()>& connected)
    {
        CPriceEngineTestAccess::EnablePrices(m_engine);
        if (CPriceEngineTestAccess::Session(m_engine).open(address, "BENCH-SESSION", 1869) != 0) return false;
        if (!connected()) return false;
        CKVWireContract contract(kContract, 7, 3, 2027, PriceFormatDefault, "ES", "ESH7");
        return m_engine.subscribePriceStream(contract) == NoError;
    }

private:
    CPriceEngineClass m_engine;
};

// The baseline: the engine's own slot, counting.
class BareClient {
public:
    bool Start(const std::string& address)
    {
        m_engine.Engine().SetCaller(&m_count);
        m_engine.Engine().OnPriceUpdate = [](CPriceEngineClass*, void* caller, CWirePrice* price) {
            auto& count = *static_cast<ReaderCount*>(caller);
            count.checksum += PriceWork(*price);
            count.Count();
        };
        m_engine.Engine().OnSessionConnected = [](CPriceEngineClass*, void* caller) {
            auto& count = *static_cast<ReaderCount*>(caller);
            {
                std::lock_guard<std::mutex> guard(count.lock);
                count.connected = true;
            }
            count.changed.notify_all();
        };
        return m_engine.Open(address, [&] { return m_count.Wait([&] { return m_count.connected; }); });
    }
    ReaderCount& Count() { return m_count; }

private:
    ReaderCount m_count;
    BenchEngine m_engine;
};

// One consumer of the feed on a thread of its own.
class Consumer {
public:
    // reading false: a consumer that never reads, whose full queue drops (the reader's own work
    // with no thread to hand the prices to).
    Consumer(PriceFeed& feed, bool reading)
        : m_consumer(feed.Subscribe({kContract}, {})),
          m_reading(reading),
          m_thread([this](std::stop_token stop) { Run(stop); })
    {
    }
    ~Consumer()
    {
        m_thread.request_stop();
        m_thread.join();
    }
    uint64_t Prices() const { return m_prices.load(); }
    bool Reading() const { return m_reading; }
    int64_t CpuNanoseconds() const { return m_cpu.load(); }
    uint64_t Dropped() const { return m_consumer.Counts().dropped; }

private:
    void Run(std::stop_token stop)
    {
        if (!m_reading) {
            std::mutex idle;
            std::condition_variable_any stopped;
            std::unique_lock<std::mutex> lock(idle);
            stopped.wait(lock, stop, [] { return false; });
            return;
        }
        std::vector<FeedEvent> batch(256);
        int64_t checksum = 0;
        const int64_t cpuAtStart = platform::ThreadCpuNanoseconds();
        while (!stop.stop_requested()) {
            const size_t taken = m_consumer.NextBatch(batch.data(), batch.size(), 50ms);
            uint64_t prices = 0;
            for (size_t i = 0; i < taken; ++i) {
                if (batch[i].kind != FeedEventKind::Price) continue;
                checksum += PriceWork(batch[i].price);
                ++prices;
            }
            if (prices > 0) {
                m_cpu = platform::ThreadCpuNanoseconds() - cpuAtStart;
                m_prices += prices;
            }
        }
        m_checksum = checksum;
    }

    FeedConsumer m_consumer;
    const bool m_reading;
    std::atomic<uint64_t> m_prices{0};
    std::atomic<int64_t> m_cpu{0};
    int64_t m_checksum = 0;
    std::jthread m_thread;
};

// The feed's engine: the feed's price slot wrapped by the same count as the baseline's.
class FeedClient {
public:
    bool Start(const std::string& address)
    {
        m_feed = std::make_unique<PriceFeed>(m_engine.Engine());
        s_feedSlot = m_engine.Engine().OnPriceUpdate;
        s_count = &m_count;
        m_engine.Engine().OnPriceUpdate = [](CPriceEngineClass* engine, void* caller, CWirePrice* price) {
            s_feedSlot(engine, caller, price);
            s_count->Count();
        };
        FeedConsumer session = m_feed->Subscribe({}, {64, OverflowPolicy::DropOldest, 0, 0});
        return m_engine.Open(address, [&] {
            for (auto event = session.Next(60s); event; event = session.Next(60s)) {
                if (event->kind == FeedEventKind::Connected) return true;
            }
            return false;
        });
    }
    void SetConsumers(size_t count, bool reading)
    {
        m_consumers.clear();
        for (size_t i = 0; i < count; ++i) m_consumers.push_back(std::make_unique<Consumer>(*m_feed, reading));
    }
    // Waits until every consumer has read its share of the prices so far.
    bool WaitConsumers(uint64_t prices)
    {
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (const auto& consumer : m_consumers) {
            while (consumer->Reading() && consumer->Prices() + consumer->Dropped() < prices) {
                if (std::chrono::steady_clock::now() > end) return false;
                std::this_thread::yield();
            }
        }
        return true;
    }
    int64_t ConsumerCpu() const
    {
        int64_t total = 0;
        for (const auto& consumer : m_consumers) total += consumer->CpuNanoseconds();
        return total;
    }
    uint64_t Dropped() const
    {
        uint64_t total = 0;
        for (const auto& consumer : m_consumers) total += consumer->Dropped();
        return total;
    }
    ReaderCount& Count() { return m_count; }
    void Stop()
    {
        m_consumers.clear();
        m_feed.reset();
    }

private:
    static inline OnPriceUpdateCallback s_feedSlot = nullptr;
    static inline ReaderCount* s_count = nullptr;
    ReaderCount m_count;
    BenchEngine m_engine;
    std::unique_ptr<PriceFeed> m_feed;
    std::vector<std::unique_ptr<Consumer>> m_consumers;
};

// Arms count for n more prices, floods the connection, waits; the reader's CPU per price.
double ReaderRound(ReaderCount& count, bench::FloodPriceServer& server, size_t connection, const Block& block,
                   uint64_t blocks, bool& ok)
{
    const uint64_t n = blocks * block.prices;
    {
        std::lock_guard<std::mutex> guard(count.lock);
        count.reached = false;
        count.roundStart = count.target == std::numeric_limits<uint64_t>::max() ? 0 : count.target.load();
        count.target = count.roundStart + n;
    }
    std::atomic<bool> sent{false};
    std::thread sending([&] { sent = server.Flood(connection, block.bytes, blocks); });
    const bool reached = count.Wait([&] { return count.reached; });
    sending.join();
    ok = ok && sent && reached;
    std::lock_guard<std::mutex> guard(count.lock);
    return static_cast<double>(count.cpuAtEnd - count.cpuAtStart) / static_cast<double>(n);
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t prices = 2000000;
    int rounds = 5;
    // 0 stands for one consumer that does not read.
    std::vector<size_t> consumerCounts = {1, 4, 16, 0};
    std::string address = bench::BenchLoopbackAddress(2);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--prices") == 0) prices = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--consumers") == 0) consumerCounts = {std::strtoull(argv[i + 1], nullptr, 10)};
        else if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
    }
    if (prices == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_feed [--prices N] [--rounds R] [--consumers C] [--address A]\n");
        return 2;
    }
    const auto logs = std::filesystem::temp_directory_path() / ("korvane-bench-feed-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(logs);
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    int status = 0;
    {
        bench::FloodPriceServer server(address);
        if (!server.IsListening()) {
            std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
            return 1;
        }
        BareClient bare;
        FeedClient feed;
        // Connections in the order the server numbers them: the baseline 1, the feed 2.
        if (!bare.Start(server.Address()) || !feed.Start(server.Address())) {
            std::fprintf(stderr, "clients did not log on and subscribe\n");
            status = 1;
        } else {
            const Block block = BuildBlock();
            const uint64_t blocks = std::max<uint64_t>(1, prices / block.prices);
            const uint64_t count = blocks * block.prices;
            std::printf("Price feed: the reader's CPU time per price, %llu 89-byte price frames a round, median of "
                        "%d rounds (lower is better)\n",
                        static_cast<unsigned long long>(count), rounds);
            std::printf("%-10s %12s %12s %8s %6s %8s %16s %10s\n", "consumers", "bare ns/p", "feed ns/p", "x bare",
                        "aim", "met", "consumers ns/p", "dropped");
            bool ok = true;
            uint64_t fed = 0;
            for (size_t consumers : consumerCounts) {
                const bool reading = consumers > 0;
                feed.SetConsumers(reading ? consumers : 1, reading);
                const uint64_t base = fed;
                std::vector<double> bareCpu, feedCpu, consumerCpu;
                for (int round = 0; round < rounds; ++round) {
                    // Alternate, so a change of the machine's load touches both alike.
                    bareCpu.push_back(ReaderRound(bare.Count(), server, 1, block, blocks, ok));
                    const int64_t consumedBefore = feed.ConsumerCpu();
                    feedCpu.push_back(ReaderRound(feed.Count(), server, 2, block, blocks, ok));
                    fed += count;
                    ok = ok && feed.WaitConsumers(fed - base);
                    consumerCpu.push_back(static_cast<double>(feed.ConsumerCpu() - consumedBefore) /
                                          static_cast<double>(count));
                }
                const double bareNs = bench::Median(bareCpu), feedNs = bench::Median(feedCpu);
                const double ratio = bareNs > 0 ? feedNs / bareNs : 0;
                const bool aimed = consumers == 1;
                const std::string name = reading ? std::to_string(consumers) : "1, unread";
                std::printf("%-10s %12.1f %12.1f %8.2f %6s %8s %16.1f %10llu\n", name.c_str(), bareNs, feedNs, ratio,
                            aimed ? "1.2" : "-", aimed ? (ratio <= kAimOneConsumer ? "yes" : "NO") : "-",
                            bench::Median(consumerCpu), static_cast<unsigned long long>(feed.Dropped()));
            }
            std::printf("x bare = feed / bare, the aim for one consumer; consumers ns/p: all consumer threads' CPU "
                        "per price together; 1, unread: one consumer that never reads (the reader's own work, its queue full); dropped: prices the consumers' queues (4096, the default) lost\n");
            if (!ok) {
                std::fprintf(stderr, "a round did not complete\n");
                status = 1;
            }
        }
        feed.Stop();
    }
    LibrarySettings::Clear(SettingName::LogFolder);
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
    return status;
}

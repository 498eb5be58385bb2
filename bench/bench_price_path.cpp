// Prices per second along the whole price path: the simulator's price server streams as fast
// as the client reads; the library's QuenTcpSession cuts the frames, the price session
// dispatches them, the engine's firePriceUpdate decodes a CWirePrice and calls a counting
// OnPriceUpdate. The baseline is a plain socket client of a second price server that cuts the
// same frames and decodes the same CWirePrice with no library in between. Both run in one
// program, for single price frames and for batches of three; the median of the rounds and
// the ratio library / baseline are printed.
//
//   bench_price_path [--prices N] [--rounds R]
#include "bench/BenchStatistics.h"
#include "bench/PlainPriceConnection.h"
#include "common/EngineAccess.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "session/HalPriceQuenSession.h"
#include "sim/PriceServer.h"

#include <korvane/CKVWireContract.h>
#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/TCPLogonReconnectPacket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;
constexpr double kUnlimited = std::numeric_limits<double>::infinity();
constexpr int32_t kContract = 3;

using Korvane::bench::Median;

std::string BenchAddress(unsigned last)
{
    const unsigned pid = static_cast<unsigned>(platform::ProcessId());
    return "127." + std::to_string(1 + (pid >> 8) % 254) + "." + std::to_string(pid % 256) + "." + std::to_string(last);
}

// What the counting client callbacks share with the bench's thread.
struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<uint64_t> prices{0};
    std::atomic<uint64_t> target{std::numeric_limits<uint64_t>::max()};
    int64_t checksum = 0;  // touched by the reader only, so the decode is not optimised away
    bool connected = false;
    uint64_t fences = 0;

    void Notify()
    {
        { std::lock_guard<std::mutex> guard(lock); }
        changed.notify_all();
    }
};

void OnPrice(CPriceEngineClass*, void* caller, CWirePrice* price)
{
    auto* counter = static_cast<Counter*>(caller);
    counter->checksum += price->GetLastPrice() + price->GetBidSize(1);
    if (counter->prices.fetch_add(1, std::memory_order_relaxed) + 1 == counter->target) counter->Notify();
}

void OnConnected(CPriceEngineClass*, void* caller)
{
    auto* counter = static_cast<Counter*>(caller);
    {
        std::lock_guard<std::mutex> guard(counter->lock);
        counter->connected = true;
    }
    counter->changed.notify_all();
}

void OnAdmin(CPriceEngineClass*, void* caller, std::string)
{
    auto* counter = static_cast<Counter*>(caller);
    {
        std::lock_guard<std::mutex> guard(counter->lock);
        ++counter->fences;
    }
    counter->changed.notify_all();
}

// The library's path: an engine whose price session is logged on to a price server.
class LibraryClient {
public:
    explicit LibraryClient(const std::string& address)
        : m_engine("accounts.example", "TOKEN", "bench", "secret", APIModeInteractive)
    {
        m_engine.SetCaller(&m_counter);
        m_engine.OnPriceUpdate = &OnPrice;
        m_engine.OnSessionConnected = &OnConnected;
        m_engine.OnAdminMessage = &OnAdmin;
        m_engine.SetPricingProtocol(PricingProtocolTCP);
        HalPriceQuenSession& session = CPriceEngineTestAccess::Session(m_engine);
        CPriceEngineTestAccess::EnablePrices(m_engine);
        m_ready = session.open(address, "BENCH-SESSION", 1869) == 0 && Wait([&] { return m_counter.connected; });
        CKVWireContract contract(kContract, 7, 3, 2027, PriceFormatDefault, "ES", "ESH7");
        m_ready = m_ready && m_engine.subscribePriceStream(contract) == NoError;
    }
    bool Ready() const { return m_ready; }

    // Prices per second for count prices streamed by server; the stream is stopped and
    // drained before the figure is returned.
    double Round(sim::PriceServer& server, uint64_t count)
    {
        const uint64_t start = m_counter.prices.load();
        m_counter.target = start + count;
        const auto begin = Clock::now();
        server.SetPricesPerSecond(kUnlimited);
        const bool reached = Wait([&] { return m_counter.prices.load() >= start + count; });
        const auto end = Clock::now();
        server.SetPricesPerSecond(0);
        Drain(server);
        if (!reached) return 0;
        return static_cast<double>(count) / std::chrono::duration<double>(end - begin).count();
    }

private:
    template <typename Predicate>
    bool Wait(Predicate done)
    {
        std::unique_lock<std::mutex> lock(m_counter.lock);
        return m_counter.changed.wait_for(lock, std::chrono::seconds(60), done);
    }
    // An admin message behind the last price: once it arrives, nothing is in flight.
    void Drain(sim::PriceServer& server)
    {
        uint64_t fences;
        {
            std::lock_guard<std::mutex> guard(m_counter.lock);
            fences = m_counter.fences;
        }
        server.SendAdminMessage("drained");
        Wait([&] { return m_counter.fences > fences; });
    }

    Counter m_counter;
    CPriceEngineClass m_engine;
    bool m_ready = false;
};

// The baseline: a plain connection that cuts the same frames and makes the same decode.
class PlainClient {
public:
    explicit PlainClient(const std::string& address) : m_connection(address, PricingProtocolTCP)
    {
        m_connection.SetFrameSink([this](uint8_t type, const unsigned char* body, size_t length) {
            if (type != 17 && type != 40) return;
            for (size_t record = 0; record + kPriceRecordSize <= length; record += kPriceRecordSize) {
                CWirePrice price(body + record);
                m_checksum += price.GetLastPrice() + price.GetBidSize(1);
                ++m_prices;
            }
        });
        std::vector<unsigned char> subscribe;
        bench::AppendFrame(subscribe, 3, CKVWirePriceSubscriptionPacket(7, kContract, "ESH7"));
        m_ready = m_connection.Ready() && m_connection.Send(subscribe);
    }
    bool Ready() const { return m_ready; }

    double Round(sim::PriceServer& server, uint64_t count)
    {
        m_prices = 0;
        const auto begin = Clock::now();
        server.SetPricesPerSecond(kUnlimited);
        bool reached = true;
        while (m_prices < count && reached) reached = m_connection.ReadSome();
        const auto end = Clock::now();
        server.SetPricesPerSecond(0);
        server.SendAdminMessage("drained");
        if (!m_connection.ReadUntil(54)) return 0;
        if (!reached) return 0;
        return static_cast<double>(count) / std::chrono::duration<double>(end - begin).count();
    }

    int64_t Checksum() const { return m_checksum; }

private:
    bench::PlainPriceConnection m_connection;
    uint64_t m_prices = 0;
    int64_t m_checksum = 0;
    bool m_ready = false;
};

} // namespace

int main(int argc, char** argv)
{
    uint64_t prices = 300000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--prices") == 0) prices = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (prices == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_price_path [--prices N] [--rounds R]\n");
        return 2;
    }

    const auto logs = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(logs);
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    auto serverOptions = [](const std::string& address) {
        sim::PriceServerOptions options;
        options.address = address;
        options.pricesPerSecond = 0;
        options.keepAliveIntervalMs = 0;
        options.seed = 11;
        return options;
    };
    sim::PriceServer libraryServer(serverOptions(BenchAddress(1)));
    sim::PriceServer plainServer(serverOptions(BenchAddress(2)));
    if (!libraryServer.Start() || !plainServer.Start()) {
        std::fprintf(stderr, "cannot listen on %s / %s\n", BenchAddress(1).c_str(), BenchAddress(2).c_str());
        return 1;
    }
    int status = 0;
    {
        LibraryClient library(libraryServer.Address());
        PlainClient plain(plainServer.Address());
        if (!library.Ready() || !plain.Ready() || !libraryServer.WaitForSubscriptions({kContract}, std::chrono::seconds(10)) ||
            !plainServer.WaitForSubscriptions({kContract}, std::chrono::seconds(10))) {
            std::fprintf(stderr, "clients did not log on and subscribe\n");
            status = 1;
        } else {
            std::printf("price path: %llu prices a round, %d rounds, median prices per second\n",
                        static_cast<unsigned long long>(prices), rounds);
            std::printf("%-14s %16s %16s %8s %6s\n", "frames", "library", "plain socket", "ratio", "aim");
            for (bool batches : {false, true}) {
                libraryServer.SetBatches(batches);
                plainServer.SetBatches(batches);
                std::vector<double> libraryRates;
                std::vector<double> plainRates;
                for (int round = 0; round < rounds; ++round) {
                    // Alternate, so a change of the machine's load touches both alike.
                    libraryRates.push_back(library.Round(libraryServer, prices));
                    plainRates.push_back(plain.Round(plainServer, prices));
                }
                const double libraryRate = Median(libraryRates);
                const double plainRate = Median(plainRates);
                std::printf("%-14s %16.0f %16.0f %8.3f %6s\n", batches ? "batch of 3" : "single", libraryRate, plainRate,
                            plainRate > 0 ? libraryRate / plainRate : 0.0, "0.9");
                if (libraryRate <= 0 || plainRate <= 0) status = 1;
            }
            std::printf("(checksum %lld)\n", static_cast<long long>(plain.Checksum()));
        }
    }
    libraryServer.Stop();
    plainServer.Stop();
    LibrarySettings::Clear(SettingName::LogFolder);
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
    return status;
}

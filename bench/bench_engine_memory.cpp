// What one more engine costs the process: threads, heap bytes in use and resident memory per
// engine, for engines logged on to the simulator, each subscribed to the same contracts and
// receiving prices, over TCP and over UDP. A first engine is made and logged on before the
// count starts, so the process-wide parts (the log, the XML and TLS libraries) are not in the
// figures. Absolute figures: a per-engine cost has no baseline to divide by.
//
//   bench_engine_memory [--engines N] [--address 127.x.y.z]
#include "BenchFolder.h"
#include "platform/Process.h"
#include "platform/ProcessStats.h"
#include "sim/Simulator.h"

#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;

// Total per engine over all its symbols, not per symbol: CountPrice adds to one counter whichever
// contract the price is for.
constexpr int kPricesEach = 20;
constexpr auto kWait = std::chrono::seconds(30);
const char* const kSymbols[] = {"ESH7", "NQH7", "CLG7", "GCG7", "6EH7", "ZNH7"};

void AdminMessage(CPriceEngineClass*, void*, std::string) {}
void RiskLevel(CPriceEngineClass*, void*, int32_t, double) {}
void CountPrice(CPriceEngineClass*, void* caller, CWirePrice*)
{
    // Relaxed order is enough because the count stands alone; no other data is read on the
    // strength of it.
    static_cast<std::atomic<int>*>(caller)->fetch_add(1, std::memory_order_relaxed);
}

struct Holdings {
    int threads = 0;
    size_t heapBytes = 0;
    size_t residentBytes = 0;
};

// The three figures are read one after another, so they are close in time but not one atomic
// snapshot.
Holdings Now()
{
    return {platform::ThreadCount(), platform::HeapBytesInUse(), platform::ResidentBytes()};
}

// The counter is declared before the engine so that it is destroyed after it, since the engine
// holds a raw pointer to it as its caller. The atomic also makes the struct immovable, which is
// why main keeps each one behind a unique_ptr: the counter's address stays put when the vector
// grows.
struct Priced {
    std::atomic<int> prices{0};
    std::unique_ptr<CPriceEngineClass> engine;
};

// An engine logged on with the protocol, subscribed to every symbol; null on failure.
bool LogOn(Priced& priced, const std::string& address, const sim::SimUser& user, enumPricingProtocol protocol)
{
    priced.engine = std::make_unique<CPriceEngineClass>(address, user.vendorTokens.front(), user.login, user.password,
                                                        APIModeInteractive);
    CPriceEngineClass& engine = *priced.engine;
    // The callbacks, caller and protocol are set before the logon, so they are in place before any
    // price can arrive.
    engine.OnAdminMessage = AdminMessage;
    engine.OnRiskLevelMessage = RiskLevel;
    engine.OnPriceUpdate = CountPrice;
    engine.SetCaller(&priced.prices);
    engine.SetPricingProtocol(protocol);
    // Starts as an error, so a logon that leaves the result unwritten counts as failed.
    enumErrors result = SocketError;
    engine.LogonAccount(user.accounts.front(), &result);
    if (result != NoError) return false;
    for (const char* symbol : kSymbols) {
        if (engine.subscribePriceStream(std::string(symbol)) != NoError) return false;
    }
    return true;
}

bool WaitForPrices(const std::vector<std::unique_ptr<Priced>>& engines)
{
    // One deadline covers the whole set, not 30 seconds for each engine. Waiting on them in turn
    // loses nothing, as later engines go on counting meanwhile and may already have enough when
    // their turn comes.
    const auto deadline = Clock::now() + kWait;
    for (const auto& priced : engines) {
        while (priced->prices.load() < kPricesEach) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 16;
    // The process id picks an odd last octet from 1 to 239, so runs side by side seldom share an
    // address. Process 1234 gives 1234 % 120 = 34, times 2 plus 1 = 69, so 127.0.79.69.
    std::string address = "127.0.79." + std::to_string(1 + platform::ProcessId() % 120 * 2);
    // Options are read in pairs; a last option without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--engines") count = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--address") address = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const auto folder = bench::PrepareBenchFolder("bench-engine-memory");
    sim::SimulatorOptions options;
    options.accountAddress = address;
    options.caFilePath = bench::BenchCaFile(folder);
    options.prices.pricesPerSecond = 2000;
    sim::Simulator simulator(options, sim::SimDataSet::Demo());
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_engine_memory: %s\n", error.c_str());
        return 1;
    }
    const sim::SimUser& user = simulator.Data().Users().front();

    std::printf("Each further engine logged on, %zu contracts subscribed, prices arriving (%d engines)\n",
                std::size(kSymbols), count);
    std::printf("protocol   threads per engine   heap KiB per engine   resident KiB per engine\n");
    int status = 0;
    for (const enumPricingProtocol protocol : {PricingProtocolTCP, PricingProtocolUDP}) {
        Priced first;
        std::vector<std::unique_ptr<Priced>> engines;
        if (!LogOn(first, address, user, protocol)) {
            std::fprintf(stderr, "bench_engine_memory: the first logon failed\n");
            return 1;
        }
        // The first engine stays logged on until after the second reading, so it is in both and
        // cancels out.
        const Holdings before = Now();
        for (int i = 0; i < count; ++i) {
            engines.push_back(std::make_unique<Priced>());
            if (!LogOn(*engines.back(), address, user, protocol)) status = 1;
        }
        // After a failed logon the wait is skipped, since that engine could only run out the
        // deadline.
        if (status != 0 || !WaitForPrices(engines)) {
            std::fprintf(stderr, "bench_engine_memory: an engine did not log on or got no prices\n");
            return 1;
        }
        const Holdings after = Now();
        // Sizes become double before the subtraction, so a figure that shrank prints as negative
        // instead of wrapping round as size_t. With 16 engines, 32 more threads print as 2.00 and
        // 8388608 more heap bytes as 512.0 KiB.
        std::printf("%-10s %18.2f %21.1f %25.1f\n", protocol == PricingProtocolTCP ? "TCP" : "UDP",
                    static_cast<double>(after.threads - before.threads) / count,
                    (static_cast<double>(after.heapBytes) - static_cast<double>(before.heapBytes)) / 1024.0 / count,
                    (static_cast<double>(after.residentBytes) - static_cast<double>(before.residentBytes)) / 1024.0 / count);
        for (auto& priced : engines) priced->engine->LogOff();
        first.engine->LogOff();
    }
    simulator.Stop();
    std::filesystem::remove_all(folder);
    return status;
}

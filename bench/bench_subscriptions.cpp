// Many subscriptions at once, while prices stream: an engine logged on to the simulator's
// account with 10,000 contracts (by default) and a few background contracts already
// subscribed, so that about --rate prices per second stream over its connection throughout
// (the bench holds the total by setting the server's rate per contract as subscriptions
// grow), subscribes every contract by id, one call each; the time runs until the client has
// had a price of every one of them. The same, with nothing streaming, until the server holds
// every subscription; and the whole list in one call.
// Then, with nothing streaming, the connection is dropped and the time runs from the server's
// answer to the reconnect until every subscription is held again. Its baseline, in the same
// run, is the simulator's floor: a plain client that writes the same subscription frames to a
// second price server in one send, until that server holds them all.
//
//   bench_subscriptions [--rounds R] [--contracts N] [--rate PRICES_PER_SECOND] [--address 127.x.y.z]
#include "BenchFolder.h"
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "bench/PlainPriceConnection.h"
#include "platform/Process.h"
#include "sim/PriceServer.h"
#include "sim/Simulator.h"

#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;
using Korvane::bench::Median;
constexpr auto kWait = std::chrono::seconds(60);
constexpr size_t kBackground = 10;  // contracts subscribed before the rounds, priced throughout

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void AdminMessage(CPriceEngineClass*, void*, std::string) {}
void RiskLevel(CPriceEngineClass*, void*, int32_t, double) {}

// Which of the round's contracts the client has had a price of since its subscription call
// returned. The reader writes, the bench's thread reads and starts rounds.
class PricedContracts {
public:
    PricedContracts(int32_t firstId, size_t count) : m_firstId(firstId), m_subscribedIn(count), m_pricedIn(count) {}

    void StartRound(uint32_t round)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_priced = 0;
        m_round.store(round);
    }
    // The subscription call of the contract at index returned in the current round.
    void Subscribed(size_t index) { m_subscribedIn[index].store(m_round.load(), std::memory_order_release); }

    void OnPrice(int32_t contractID)
    {
        prices.fetch_add(1, std::memory_order_relaxed);
        const int64_t index = static_cast<int64_t>(contractID) - m_firstId;
        if (index < 0 || static_cast<size_t>(index) >= m_pricedIn.size()) return;
        const uint32_t round = m_round.load(std::memory_order_acquire);
        if (m_subscribedIn[static_cast<size_t>(index)].load(std::memory_order_acquire) != round) return;
        if (m_pricedIn[static_cast<size_t>(index)].exchange(round) == round) return;
        std::lock_guard<std::mutex> guard(m_lock);
        if (++m_priced == m_pricedIn.size()) m_all.notify_all();
    }
    bool WaitForAll(std::chrono::seconds bound)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_all.wait_for(lock, bound, [&] { return m_priced == m_pricedIn.size(); });
    }

    std::atomic<uint64_t> prices{0};  // every price the client had

private:
    const int32_t m_firstId;
    std::atomic<uint32_t> m_round{0};
    std::vector<std::atomic<uint32_t>> m_subscribedIn;
    std::vector<std::atomic<uint32_t>> m_pricedIn;
    std::mutex m_lock;
    std::condition_variable m_all;
    size_t m_priced = 0;
};

void OnPrice(CPriceEngineClass*, void* caller, CWirePrice* price)
{
    static_cast<PricedContracts*>(caller)->OnPrice(price->GetContractID());
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    size_t contracts = 10000;
    double rate = 1e6;
    std::string address = bench::BenchLoopbackAddress(4);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--contracts") contracts = std::max<size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--rate") rate = std::max(1.0, std::atof(argv[i + 1]));
        else if (option == "--address") address = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const auto folder = bench::PrepareBenchFolder("bench-subscriptions");
    const std::string caFile = bench::BenchCaFile(folder);

    sim::SimulatorOptions options;
    options.accountAddress = address;
    options.caFilePath = caFile;
    options.prices.pricesPerSecond = 0;
    options.prices.keepAliveIntervalMs = 0;
    sim::Simulator simulator(options, sim::SimDataSet::Large(kBackground + contracts));
    sim::PriceServerOptions plainOptions;
    plainOptions.address = sim::NextIpv4Address(sim::NextIpv4Address(address));
    plainOptions.pricesPerSecond = 0;
    plainOptions.keepAliveIntervalMs = 0;
    sim::PriceServer plainServer(plainOptions);
    std::string error;
    if (!simulator.Start(error) || !plainServer.Start()) {
        std::fprintf(stderr, "bench_subscriptions: %s %s\n", error.c_str(), plainServer.ListenError().c_str());
        return 1;
    }
    const sim::SimUser& user = simulator.Data().Users().front();
    const int32_t account = user.accounts.front();
    sim::PriceServer& server = simulator.Prices();

    int status = 0;
    {
        // The background contracts first, the round's after them.
        std::vector<int32_t> background, ids;
        std::vector<unsigned char> subscribeFrames;
        std::vector<unsigned char> unsubscribeFrames;
        for (const sim::SimContract& contract : simulator.Data().Contracts()) {
            if (background.size() < kBackground) {
                background.push_back(contract.id);
                continue;
            }
            ids.push_back(contract.id);
            CKVWirePriceSubscriptionPacket packet(contract.exchangeId, contract.id, contract.name);
            bench::AppendFrame(subscribeFrames, 3, packet);
            bench::AppendFrame(unsubscribeFrames, 4, packet);
        }
        auto priced = std::make_unique<PricedContracts>(ids.front(), ids.size());

        CPriceEngineClass engine(address, user.vendorTokens.front(), user.login, user.password, APIModeInteractive);
        engine.OnAdminMessage = AdminMessage;
        engine.OnRiskLevelMessage = RiskLevel;
        engine.SetCaller(priced.get());
        engine.OnPriceUpdate = OnPrice;
        engine.SetPricingProtocol(PricingProtocolTCP);
        enumErrors result = SocketError;
        engine.LogonAccount(account, &result);
        bench::PlainPriceConnection plain(plainServer.Address(), PricingProtocolTCP);
        if (result != NoError || !plain.Ready()) {
            std::fprintf(stderr, "bench_subscriptions: logon failed (%d) or the plain client is not logged on\n",
                         static_cast<int>(result));
            return 1;
        }
        for (int32_t id : background) {
            if (engine.subscribePriceStream(id) != NoError) status = 1;
        }
        if (!server.WaitForSubscriptionCount(kBackground, kWait)) status = 1;

        std::vector<double> streaming, streamedRates, quiet, list, singlePlain, resubscription, reconnect;
        for (int round = 1; round <= rounds && status == 0; ++round) {
            // With prices streaming: one call per contract, until each has been priced. The
            // server's rate per contract follows the calls, so the total stays near rate.
            std::atomic<size_t> subscribed{0};
            std::atomic<bool> subscribing{true};
            server.SetPricesPerSecond(rate / kBackground);
            std::thread pacing([&] {
                while (subscribing) {
                    server.SetPricesPerSecond(rate / static_cast<double>(kBackground + subscribed.load()));
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                }
            });
            priced->StartRound(static_cast<uint32_t>(round));
            const uint64_t pricesBefore = priced->prices.load();
            auto start = Clock::now();
            for (size_t i = 0; i < ids.size(); ++i) {
                if (engine.subscribePriceStream(ids[i]) != NoError) status = 1;
                priced->Subscribed(i);
                subscribed.store(i + 1, std::memory_order_relaxed);
            }
            if (!priced->WaitForAll(kWait)) status = 1;
            streaming.push_back(MillisecondsSince(start));
            streamedRates.push_back(static_cast<double>(priced->prices.load() - pricesBefore) / (streaming.back() / 1000.0));
            subscribing = false;
            pacing.join();
            server.SetPricesPerSecond(0);
            for (int32_t id : ids) engine.unSubscribePriceStream(id);
            if (!server.WaitForSubscriptionCount(kBackground, kWait)) status = 1;

            // With nothing streaming: one call per contract, until the server holds them all.
            start = Clock::now();
            for (int32_t id : ids) {
                if (engine.subscribePriceStream(id) != NoError) status = 1;
            }
            if (!server.WaitForSubscriptionCount(kBackground + ids.size(), kWait)) status = 1;
            quiet.push_back(MillisecondsSince(start));

            // The resubscription after a drop: the reconnect answer, then every frame again.
            const uint64_t answers = server.LogonAnswersSent();
            start = Clock::now();
            server.DropConnection();
            if (!server.WaitForLogonAnswers(answers + 1, kWait)) status = 1;
            reconnect.push_back(MillisecondsSince(start));
            const auto answered = Clock::now();
            if (!server.WaitForSubscriptionCount(kBackground + ids.size(), kWait)) status = 1;
            resubscription.push_back(MillisecondsSince(answered));
            for (int32_t id : ids) engine.unSubscribePriceStream(id);
            if (!server.WaitForSubscriptionCount(kBackground, kWait)) status = 1;

            // The engine: the whole list in one call.
            start = Clock::now();
            const std::vector<enumErrors> results = engine.subscribePriceStream(ids);
            if (std::count(results.begin(), results.end(), NoError) != static_cast<ptrdiff_t>(ids.size())) status = 1;
            if (!server.WaitForSubscriptionCount(kBackground + ids.size(), kWait)) status = 1;
            list.push_back(MillisecondsSince(start));
            for (int32_t id : ids) engine.unSubscribePriceStream(id);
            if (!server.WaitForSubscriptionCount(kBackground, kWait)) status = 1;

            // The simulator's floor: the same frames from a plain client in one send.
            start = Clock::now();
            if (!plain.Send(subscribeFrames) || !plainServer.WaitForSubscriptionCount(ids.size(), kWait)) status = 1;
            singlePlain.push_back(MillisecondsSince(start));
            if (!plain.Send(unsubscribeFrames) || !plainServer.WaitForSubscriptionCount(0, kWait)) status = 1;
        }
        engine.LogOff();
        if (status != 0) std::fprintf(stderr, "bench_subscriptions: a round did not complete\n");

        std::vector<double> resubscriptionRatios;
        for (size_t i = 0; i < resubscription.size() && i < singlePlain.size(); ++i) {
            resubscriptionRatios.push_back(singlePlain[i] > 0 ? resubscription[i] / singlePlain[i] : 0.0);
        }
        const double floorRatio = Median(resubscriptionRatios);
        std::printf("%zu contracts, %d rounds (medians)\n", ids.size(), rounds);
        std::printf("%-64s %9s %9s\n", "", "ms", "aim");
        std::printf("%-64s %9.1f %9s  %s\n", "subscribePriceStream(id) each, prices streaming, until all priced", Median(streaming),
                    "< 100", bench::AimVerdict(Median(streaming) < 100, bench::Better::Lower).c_str());
        std::printf("  (prices the client had meanwhile: %.0f per second; the pacing aims at %.0f)\n", Median(streamedRates), rate);
        std::printf("%-64s %9.1f %9s\n", "subscribePriceStream(id) each, nothing streaming, until held", Median(quiet), "-");
        std::printf("%-64s %9.1f %9s\n", "subscribePriceStream(ids) once, nothing streaming, until held", Median(list), "-");
        std::printf("%-64s %9.1f\n", "the simulator's floor: the same frames in one send, until held", Median(singlePlain));
        std::printf("%-64s %9.1f %9s\n", "resubscription after a drop, from the reconnect answer", Median(resubscription), "-");
        std::printf("%-64s %9.2f %9s  %s\n", "  resubscription / the simulator's floor (median of rounds)", floorRatio, "<= 1.2",
                    bench::AimVerdict(floorRatio, 1.2, bench::Better::Lower).c_str());
        std::printf("(the drop until the reconnect answer: %.1f ms)\n", Median(reconnect));
    }
    simulator.Stop();
    plainServer.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

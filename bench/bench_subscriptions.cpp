// Many subscriptions at once: an engine logged on to the simulator's account with 10,000
// contracts (by default) subscribes every contract by id, one call each, and the time runs
// until the price server holds every subscription; then the connection is dropped and the
// time runs from the server's answer to the reconnect until every subscription is held again.
// Then the whole list is subscribed in one call, timed the same way.
// The baseline, in the same run, is a plain client that writes the same subscription frames
// to a second price server in one send: that time is the simulator's own share.
//
//   bench_subscriptions [--rounds R] [--address 127.x.y.z]
#include "BenchFolder.h"
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "bench/PlainPriceConnection.h"
#include "platform/Process.h"
#include "sim/PriceServer.h"
#include "sim/Simulator.h"

#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;
using Korvane::bench::Median;
constexpr auto kWait = std::chrono::seconds(60);

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void AdminMessage(CPriceEngineClass*, void*, std::string) {}
void RiskLevel(CPriceEngineClass*, void*, int32_t, double) {}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 5;
    size_t contracts = 10000;
    std::string address = "127.0.78." + std::to_string(1 + platform::ProcessId() % 120 * 2);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--contracts") contracts = std::max<size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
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
    sim::Simulator simulator(options, sim::SimDataSet::Large(contracts));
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
        CPriceEngineClass engine(address, user.vendorTokens.front(), user.login, user.password, APIModeInteractive);
        engine.OnAdminMessage = AdminMessage;
        engine.OnRiskLevelMessage = RiskLevel;
        engine.SetPricingProtocol(PricingProtocolTCP);
        enumErrors result = SocketError;
        engine.LogonAccount(account, &result);
        bench::PlainPriceConnection plain(plainServer.Address(), PricingProtocolTCP);
        if (result != NoError || !plain.Ready()) {
            std::fprintf(stderr, "bench_subscriptions: logon failed (%d) or the plain client is not logged on\n",
                         static_cast<int>(result));
            return 1;
        }

        std::vector<int32_t> ids;
        std::vector<unsigned char> subscribeFrames;
        std::vector<unsigned char> unsubscribeFrames;
        for (const sim::SimContract& contract : simulator.Data().Contracts()) {
            ids.push_back(contract.id);
            CKVWirePriceSubscriptionPacket packet(contract.exchangeId, contract.id, contract.name);
            bench::AppendFrame(subscribeFrames, 3, packet);
            bench::AppendFrame(unsubscribeFrames, 4, packet);
        }

        std::vector<double> single, list, singlePlain, resubscription, reconnect;
        for (int round = 0; round < rounds && status == 0; ++round) {
            // The engine: one call per contract, until the server holds them all.
            auto start = Clock::now();
            for (int32_t id : ids) {
                if (engine.subscribePriceStream(id) != NoError) status = 1;
            }
            if (!server.WaitForSubscriptionCount(ids.size(), kWait)) status = 1;
            single.push_back(MillisecondsSince(start));

            // The resubscription after a drop: the reconnect answer, then every frame again.
            const uint64_t answers = server.LogonAnswersSent();
            start = Clock::now();
            server.DropConnection();
            if (!server.WaitForLogonAnswers(answers + 1, kWait)) status = 1;
            reconnect.push_back(MillisecondsSince(start));
            const auto answered = Clock::now();
            if (!server.WaitForSubscriptionCount(ids.size(), kWait)) status = 1;
            resubscription.push_back(MillisecondsSince(answered));
            for (int32_t id : ids) engine.unSubscribePriceStream(id);
            if (!server.WaitForSubscriptionCount(0, kWait)) status = 1;

            // The engine: the whole list in one call.
            start = Clock::now();
            const std::vector<enumErrors> results = engine.subscribePriceStream(ids);
            if (std::count(results.begin(), results.end(), NoError) != static_cast<ptrdiff_t>(ids.size())) status = 1;
            if (!server.WaitForSubscriptionCount(ids.size(), kWait)) status = 1;
            list.push_back(MillisecondsSince(start));
            for (int32_t id : ids) engine.unSubscribePriceStream(id);
            if (!server.WaitForSubscriptionCount(0, kWait)) status = 1;

            // The plain client: the same frames in one send.
            start = Clock::now();
            if (!plain.Send(subscribeFrames) || !plainServer.WaitForSubscriptionCount(ids.size(), kWait)) status = 1;
            singlePlain.push_back(MillisecondsSince(start));
            if (!plain.Send(unsubscribeFrames) || !plainServer.WaitForSubscriptionCount(0, kWait)) status = 1;
        }
        engine.LogOff();
        if (status != 0) std::fprintf(stderr, "bench_subscriptions: a round did not complete\n");

        std::printf("%zu contracts, %d rounds (medians)\n", ids.size(), rounds);
        std::printf("%-58s %9s %14s %9s\n", "", "engine ms", "plain client ms", "aim ms");
        std::printf("%-58s %9.1f %14.1f %9s  %s\n", "subscribePriceStream(id) each, until the server holds all", Median(single),
                    Median(singlePlain), "100", bench::AimVerdict(Median(single), 100, bench::Better::Lower).c_str());
        std::printf("%-58s %9.1f %14.1f %9s\n", "subscribePriceStream(ids) once, until the server holds all",
                    Median(list), Median(singlePlain), "-");
        std::printf("%-58s %9.1f %14.1f %9s  %s\n", "resubscription after a drop, from the reconnect answer",
                    Median(resubscription), Median(singlePlain), "50",
                    bench::AimVerdict(Median(resubscription), 50, bench::Better::Lower).c_str());
        std::printf("(the drop until the reconnect answer: %.1f ms; the plain client's time is the simulator's share)\n",
                    Median(reconnect));
    }
    simulator.Stop();
    plainServer.Stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}

// Wall time of one LogonAccount against the simulator on loopback (error texts, account list,
// login, contracts, the price server's greeting, logon and answer), beside two baselines in the
// same run: four bare libcurl HTTPS POSTs of the same four request bodies, one fresh handle and
// a new connection each; and the same four POSTs sharing their connections and TLS sessions
// the way the engine's calls do (one easy handle each on one share handle), which is what the
// engine's own work is measured against. Each round uses a new engine, so every logon makes
// all four calls and starts with no connection. Prints the medians and the ratios.
//
//   bench_logon [--rounds R] [--address 127.x.y.z]
#include "BenchFolder.h"
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "engine/EngineConstants.h"
#include "platform/HttpsPost.h"
#include "sim/Simulator.h"
#include "support/Timings.h"
#include "webservice/KVUserSettings.h"

#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <curl/curl.h>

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

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void AdminMessage(CPriceEngineClass*, void*, std::string) {}
void RiskLevel(CPriceEngineClass*, void*, int32_t, double) {}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// The four requests a logon sends, as the account calls build them.
std::vector<platform::HttpsPostRequest> CaptureRequests(sim::Simulator& simulator, const sim::SimUser& user,
                                                        int32_t account, const std::string& version)
{
    std::vector<platform::HttpsPostRequest> requests;
    auto capture = [&](KVUserSettings& settings) {
        settings.SetTransportForTesting([&](const platform::HttpsPostRequest& request) {
            requests.push_back(request);
            return platform::HttpsPost(request);
        });
    };
    const std::string token = user.vendorTokens.front();
    const auto& service = simulator.Accounts();
    KVUserSettings events(engine::kApiName, version, service.DataRequestUrl());
    capture(events);
    events.GetEventDescriptions();
    KVUserSettings accounts(engine::kApiName, version, service.GateKeeperUrl());
    capture(accounts);
    accounts.GetUserAccountsUniqueID(user.login, user.password, token, APIModeInteractive);
    KVUserSettings login(engine::kApiName, version, service.GateKeeperUrl());
    capture(login);
    login.LoginForAccountUniqueID(user.login, user.password, token, account, APIModeInteractive);
    KVUserSettings contracts(engine::kApiName, version, service.DataRequestUrl());
    capture(contracts);
    contracts.GetUserContracts(token, user.login, user.password, APIModeInteractive);
    return requests;
}

// A share handle for connections, TLS sessions and names, as the engine's connection pool
// makes it (one thread here, so no locks).
struct SharedConnections {
    CURLSH* share = curl_share_init();
    SharedConnections()
    {
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~SharedConnections() { curl_share_cleanup(share); }
};

// One POST with a fresh easy handle, on the share handle when one is given; false when it failed.
bool BarePost(const platform::HttpsPostRequest& request, const std::string& caFile, CURLSH* share = nullptr)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    if (share != nullptr) curl_easy_setopt(curl, CURLOPT_SHARE, share);
    curl_slist* headers = nullptr;
    for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result == CURLE_OK;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = 30;
    std::string address = bench::BenchLoopbackAddress(12);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--address") address = argv[i + 1];
    }

    const auto folder = bench::PrepareBenchFolder("bench-logon");
    const std::string caFile = bench::BenchCaFile(folder);

    sim::SimulatorOptions options;
    options.accountAddress = address;
    options.caFilePath = caFile;
    options.prices.pricesPerSecond = 0;
    sim::Simulator simulator(options, sim::SimDataSet::Demo());
    std::string error;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_logon: %s\n", error.c_str());
        return 1;
    }
    const sim::SimUser& user = simulator.Data().Users().front();
    const int32_t account = user.accounts.front();

    std::vector<double> logons;
    std::vector<double> bare;
    std::vector<double> bareShared;
    std::vector<platform::HttpsPostRequest> requests;
    for (int round = 0; round < rounds + 1; ++round) {
        CPriceEngineClass engine(address, user.vendorTokens.front(), user.login, user.password, APIModeInteractive);
        engine.OnAdminMessage = AdminMessage;
        engine.OnRiskLevelMessage = RiskLevel;
        engine.SetPricingProtocol(PricingProtocolTCP);
        if (requests.empty()) requests = CaptureRequests(simulator, user, account, engine.GetVersionNumber());

        // The two take turns at going first, so that neither always finds the caches as the
        // other left them.
        auto bareCalls = [&](bool shared) {
            const SharedConnections connections;
            const auto start = Clock::now();
            for (const auto& request : requests) {
                if (!BarePost(request, caFile, shared ? connections.share : nullptr)) return -1.0;
            }
            return MillisecondsSince(start);
        };
        double posts = 0;
        double sharedPosts = 0;
        if (round % 2 == 0) {
            posts = bareCalls(false);
            sharedPosts = bareCalls(true);
        }
        enumErrors result = SocketError;
        auto start = Clock::now();
        engine.LogonAccount(account, &result);
        const double logon = MillisecondsSince(start);
        engine.LogOff();
        if (result != NoError) {
            std::fprintf(stderr, "bench_logon: logon failed with %d\n", static_cast<int>(result));
            return 1;
        }
        if (round % 2 != 0) {
            posts = bareCalls(false);
            sharedPosts = bareCalls(true);
        }
        if (posts < 0 || sharedPosts < 0) {
            std::fprintf(stderr, "bench_logon: a bare POST failed\n");
            return 1;
        }
        if (round == 0) continue;  // warm-up: first handshakes, first loads
        logons.push_back(logon);
        bare.push_back(posts);
        bareShared.push_back(sharedPosts);
    }
    simulator.Stop();
    std::filesystem::remove_all(folder);

    const double logonMedian = Median(logons);
    const double bareMedian = Median(bare);
    const double sharedMedian = Median(bareShared);
    std::printf("LogonAccount (4 calls + price server logon)         median %.2f ms over %d rounds\n", logonMedian, rounds);
    std::printf("4 bare POSTs, a new connection each                 median %.2f ms   ratio %.2f   aim 1.20 (%s)\n", bareMedian,
                logonMedian / bareMedian, bench::AimVerdict(logonMedian / bareMedian, 1.2, bench::Better::Lower).c_str());
    std::printf("4 bare POSTs sharing connections as the engine does median %.2f ms   ratio %.2f   aim 1.50 (%s)\n",
                sharedMedian, logonMedian / sharedMedian,
                bench::AimVerdict(logonMedian / sharedMedian, 1.5, bench::Better::Lower).c_str());
    return 0;
}

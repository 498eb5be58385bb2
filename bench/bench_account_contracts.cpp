// GetUserContractsByMode against the simulator's account service for one account of many
// contracts (10,000 by default): the wall time of the HTTPS exchange alone (the baseline: the
// same request posted, the answer read, nothing parsed), of the exchange with the parse into
// records as the client makes it, and of the parse alone, in one run. Prints medians and ratios.
//
//   bench_account_contracts [--contracts N] [--rounds R] [--address 127.x.y.z]
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "platform/HttpsPost.h"
#include "platform/Process.h"
#include "sim/AccountService.h"
#include "webservice/KVUserSettings.h"

#include <korvane/LibrarySettings.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

using Korvane::bench::Median;

} // namespace

int main(int argc, char** argv)
{
    using namespace Korvane;
    size_t contracts = 10000;
    int rounds = 15;
    std::string address = "127.186.9." + std::to_string(1 + platform::ProcessId() % 250);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--contracts") contracts = std::strtoul(argv[i + 1], nullptr, 10);
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--address") address = argv[i + 1];
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const sim::SimDataSet data = sim::SimDataSet::Large(contracts);
    const sim::SimUser& user = data.Users()[0];
    const std::string accountKey = std::to_string(data.Accounts()[0].id);
    sim::SessionRegistry sessions;
    sim::AccountServiceOptions options;
    options.address = address;
    options.caFilePath = (std::filesystem::temp_directory_path() /
                          ("korvane-bench-ca-" + std::to_string(platform::ProcessId()) + ".pem")).string();
    sim::AccountService service(options, data, sessions);
    if (!service.Start()) {
        std::fprintf(stderr, "the account service did not start: %s\n", service.LastError().c_str());
        return 1;
    }
    LibrarySettings::Set(SettingName::CaBundle, options.caFilePath);

    // The request exactly as the client posts it, taken from a first (warm-up) call.
    platform::HttpsPostRequest request;
    {
        KVUserSettings settings("RURodizAduvedIZO.dll", "3.1.0.204", service.DataRequestUrl());
        settings.SetTransportForTesting([&request](const platform::HttpsPostRequest& posted) {
            request = posted;
            return platform::HttpsPost(posted);
        });
        settings.GetUserContracts(user.vendorTokens[0], user.login, user.password, 0);
        if (settings.GetStatus() != 0 || settings.OpenRecord(accountKey) != static_cast<int32_t>(contracts)) {
            std::fprintf(stderr, "the warm-up call failed: status %d\n", settings.GetStatus());
            return 1;
        }
    }

    std::vector<double> exchange, exchangeAndParse, parseOnly;
    size_t answerBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        const platform::HttpsPostAnswer answer = platform::HttpsPost(request);
        exchange.push_back(Milliseconds(Clock::now() - start));
        if (answer.result != platform::HttpsPostResult::Ok) {
            std::fprintf(stderr, "the exchange failed: %s\n", answer.errorText.c_str());
            return 1;
        }
        answerBytes = answer.body.size();

        // The fingerprint is gathered at construction, outside the measured call.
        KVUserSettings settings("RURodizAduvedIZO.dll", "3.1.0.204", service.DataRequestUrl());
        start = Clock::now();
        settings.GetUserContracts(user.vendorTokens[0], user.login, user.password, 0);
        exchangeAndParse.push_back(Milliseconds(Clock::now() - start));
        if (settings.OpenRecord(accountKey) != static_cast<int32_t>(contracts)) {
            std::fprintf(stderr, "the call read %d contracts\n", settings.OpenRecord(accountKey));
            return 1;
        }

        WebServiceClient reader(service.DataRequestUrl());
        reader.SetMethod("GetUserContractsByMode");
        start = Clock::now();
        reader.ReadAnswer(answer.body);
        parseOnly.push_back(Milliseconds(Clock::now() - start));
    }
    service.Stop();
    std::filesystem::remove(options.caFilePath);

    const double baseline = Median(exchange);
    const double full = Median(exchangeAndParse);
    const double parse = Median(parseOnly);
    std::printf("GetUserContractsByMode, one account of %zu contracts, answer %zu bytes, %d rounds (medians)\n", contracts,
                answerBytes, rounds);
    std::printf("  HTTPS exchange only (baseline)     %9.2f ms   1.00\n", baseline);
    std::printf("  exchange and parse into records    %9.2f ms   %.2f x baseline   aim 2.00 (%s)\n", full, full / baseline,
                bench::AimVerdict(full / baseline, 2.0, bench::Better::Lower).c_str());
    std::printf("  parse of the answer alone          %9.2f ms   %.2f x baseline\n", parse, parse / baseline);
    return 0;
}

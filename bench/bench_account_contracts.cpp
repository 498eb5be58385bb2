// GetUserContractsByMode against the simulator's account service for one account of many
// contracts (10,000 by default), in one run: the wall time of the HTTPS exchange alone (the
// baseline: the same request posted, the answer read, nothing parsed); the catalogue as
// LogonAccount builds it (the engine's call, its reading, the contracts made and logged, the
// call's object freed); the call with the parse into records as a client of the account call
// makes it; and the parse alone. Prints medians and ratios.
//
//   bench_account_contracts [--contracts N] [--rounds R] [--address 127.x.y.z]
#include "BenchFolder.h"
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "platform/HttpsPost.h"
#include "platform/Process.h"
#include "sim/AccountService.h"
#include "webservice/KVUserSettings.h"

#include "common/EngineAccess.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using BenchClock = std::chrono::steady_clock;

double Milliseconds(BenchClock::duration d)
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
    std::string address = bench::BenchLoopbackAddress(11);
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

    const auto folder = bench::PrepareBenchFolder("bench-account-contracts");
    const sim::SimDataSet data = sim::SimDataSet::Large(contracts);
    const sim::SimUser& user = data.Users()[0];
    const int32_t accountID = data.Accounts()[0].id;
    const std::string accountKey = std::to_string(accountID);
    sim::SessionRegistry sessions;
    sim::AccountServiceOptions options;
    options.address = address;
    options.caFilePath = bench::BenchCaFile(folder);
    sim::AccountService service(options, data, sessions);
    if (!service.Start()) {
        std::fprintf(stderr, "the account service did not start: %s\n", service.LastError().c_str());
        return 1;
    }

    // The engine whose logon builds the catalogue; its account list as the logon's first call
    // leaves it, so each round builds the catalogue of one account afresh.
    auto ownedEngine =
        std::make_unique<CPriceEngineClass>(address, user.vendorTokens[0], user.login, user.password, APIModeInteractive);
    CPriceEngineClass& engine = *ownedEngine;
    auto listAccount = [&] {
        CKVWireAccounts& accounts = CPriceEngineTestAccess::Accounts(engine);
        accounts.RemoveAll();
        accounts.AddAccount(new CKVWireAccount(accountID));
    };

    // The request exactly as the engine posts it, taken from a first (warm-up) catalogue.
    platform::HttpsPostRequest request;
    WebServiceClient::SetDefaultTransportForTesting([&request](const platform::HttpsPostRequest& posted) {
        request = posted;
        request.connections = nullptr;  // the baseline opens its own connection, as each logon does
        return platform::HttpsPost(posted);
    });
    listAccount();
    const enumErrors warmUp = CPriceEngineTestAccess::BuildCatalogue(engine);
    WebServiceClient::SetDefaultTransportForTesting(nullptr);
    auto catalogueSize = [&] {
        CKVWireAccount* account = CPriceEngineTestAccess::Accounts(engine).getAccount(accountID);
        return account == nullptr ? 0 : account->GetAccountContractCollection()->GetNumberOfContracts();
    };
    if (warmUp != NoError || request.body.empty() || static_cast<size_t>(catalogueSize()) != contracts) {
        std::fprintf(stderr, "the warm-up catalogue failed: %d, %d contracts\n", static_cast<int>(warmUp),
                     static_cast<int>(catalogueSize()));
        return 1;
    }

    std::vector<double> exchange, catalogue, exchangeAndParse, parseOnly;
    size_t answerBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = BenchClock::now();
        const platform::HttpsPostAnswer answer = platform::HttpsPost(request);
        exchange.push_back(Milliseconds(BenchClock::now() - start));
        if (answer.result != platform::HttpsPostResult::Ok) {
            std::fprintf(stderr, "the exchange failed: %s\n", answer.errorText.c_str());
            return 1;
        }
        answerBytes = answer.body.size();

        listAccount();  // the last round's catalogue is freed here, outside the measure
        start = BenchClock::now();
        const enumErrors built = CPriceEngineTestAccess::BuildCatalogue(engine);
        catalogue.push_back(Milliseconds(BenchClock::now() - start));
        if (built != NoError || static_cast<size_t>(catalogueSize()) != contracts) {
            std::fprintf(stderr, "the catalogue failed: %d, %d contracts\n", static_cast<int>(built),
                         static_cast<int>(catalogueSize()));
            return 1;
        }

        // The fingerprint is gathered at construction, outside the measured call.
        {
            KVUserSettings settings("RURodizAduvedIZO.dll", "3.1.0.204", service.DataRequestUrl());
            start = BenchClock::now();
            settings.GetUserContracts(user.vendorTokens[0], user.login, user.password, 0);
            exchangeAndParse.push_back(Milliseconds(BenchClock::now() - start));
            if (settings.OpenRecord(accountKey) != static_cast<int32_t>(contracts)) {
                std::fprintf(stderr, "the call read %d contracts\n", settings.OpenRecord(accountKey));
                return 1;
            }
        }

        WebServiceClient reader(service.DataRequestUrl());
        reader.SetMethod("GetUserContractsByMode");
        start = BenchClock::now();
        reader.ReadAnswer(answer.body);
        parseOnly.push_back(Milliseconds(BenchClock::now() - start));
    }
    service.Stop();
    ownedEngine.reset();  // its log is closed before its folder goes

    const double baseline = Median(exchange);
    const double built = Median(catalogue);
    const double full = Median(exchangeAndParse);
    const double parse = Median(parseOnly);
    std::printf("GetUserContractsByMode, one account of %zu contracts, answer %zu bytes, %d rounds (medians)\n", contracts,
                answerBytes, rounds);
    std::printf("  HTTPS exchange only (baseline)         %9.2f ms   1.00\n", baseline);
    std::printf("  catalogue as LogonAccount builds it    %9.2f ms   %.2f x baseline   aim 2.00 (%s)\n", built,
                built / baseline, bench::AimVerdict(built / baseline, 2.0, bench::Better::Lower).c_str());
    std::printf("  exchange and parse into records        %9.2f ms   %.2f x baseline\n", full, full / baseline);
    std::printf("  parse of the answer alone              %9.2f ms   %.2f x baseline\n", parse, parse / baseline);
    std::filesystem::remove_all(folder);
    return 0;
}

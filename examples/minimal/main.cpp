// A minimal Korvane client: log on, subscribe to two symbols, print prices for a few
// seconds, log off.
//
//   minimal-client [--tcp] <host> <vendor token> <user> <password> [account] [symbol1] [symbol2] [seconds]
//
// Prices come over UDP, the protocol's default; --tcp takes them over the TCP connection.
//
// Against the simulator: start `halvex-sim`, then run this with the host, token, user and
// password it prints, and KORVANE_CA_BUNDLE=<the CA file it prints>.
#include <korvane/AppVersion.h>
#include <korvane/KVWireTypes.h>
#include <korvane/PriceEngine.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The application's own file version, which the engine reports to the Halvex servers.
KORVANE_APP_VERSION(1, 0, 0, 1)

namespace {

std::mutex g_printLock;
std::atomic<int> g_prices{0};

void OnAdminMessage(Korvane::CPriceEngineClass*, void*, std::string message)
{
    std::lock_guard<std::mutex> guard(g_printLock);
    std::cout << "admin message: " << message << "\n";
}

void OnRiskLevelMessage(Korvane::CPriceEngineClass*, void*, int32_t account, double value)
{
    std::lock_guard<std::mutex> guard(g_printLock);
    std::cout << "risk level of account " << account << ": " << value << "\n";
}

void OnSessionConnected(Korvane::CPriceEngineClass*, void*)
{
    std::lock_guard<std::mutex> guard(g_printLock);
    std::cout << "price session connected\n";
}

void OnSessionDisconnected(Korvane::CPriceEngineClass*, void*, std::string reason)
{
    std::lock_guard<std::mutex> guard(g_printLock);
    std::cout << "price session disconnected: " << reason << "\n";
}

void OnPriceUpdate(Korvane::CPriceEngineClass* engine, void*, Korvane::CWirePrice* price)
{
    ++g_prices;
    // Prices arrive in ticks; the contract's price format turns them into decimal prices.
    const Korvane::CKVWireContract* contract = engine->GetContract(price->GetContractID());
    if (contract == nullptr) return;
    std::lock_guard<std::mutex> guard(g_printLock);
    std::cout << contract->getName() << "  last " << contract->formatPrice(price->GetLastPrice()) << " size "
              << price->GetLastSize() << "  bid " << contract->formatPrice(price->GetBidPrice(1)) << " size "
              << price->GetBidSize(1) << "  ask " << contract->formatPrice(price->GetAskPrice(1)) << " size "
              << price->GetAskSize(1) << "  volume " << price->GetVolume() << std::endl;  // a line at a time, also in a pipe
}

} // namespace

int main(int argc, char** argv)
{
    bool overTcp = false;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--tcp") overTcp = true;
        else args.emplace_back(argv[i]);
    }
    if (args.size() < 4) {
        std::cerr << "usage: minimal-client [--tcp] <host> <vendor token> <user> <password> [account] [symbol1] [symbol2] [seconds]\n";
        return 2;
    }
    const std::string& host = args[0];
    const int32_t requestedAccount = args.size() > 4 ? std::atoi(args[4].c_str()) : 0;
    const std::string symbols[2] = {args.size() > 5 ? args[5] : "", args.size() > 6 ? args[6] : ""};
    const int seconds = args.size() > 7 ? std::atoi(args[7].c_str()) : 5;

    Korvane::CPriceEngineClass engine(host, args[1], args[2], args[3], Korvane::APIModeInteractive);
    std::cout << "API " << engine.GetAPIName() << ", application version " << engine.GetVersionNumber() << "\n"
              << "account service " << engine.GetGateKeeperUrl() << "\n"
              << "log file " << engine.GetAPILogFileName() << "\n";

    engine.OnAdminMessage = OnAdminMessage;
    engine.OnRiskLevelMessage = OnRiskLevelMessage;
    engine.OnSessionConnected = OnSessionConnected;
    engine.OnSessionDisconnected = OnSessionDisconnected;
    engine.OnPriceUpdate = OnPriceUpdate;
    // The pricing protocol is chosen before logon; the default brings prices over UDP.
    if (overTcp) engine.SetPricingProtocol(Korvane::PricingProtocolTCP);
    std::cout << "prices over " << (overTcp ? "TCP" : "UDP") << "\n";

    Korvane::enumErrors error = Korvane::NoError;
    Korvane::CKVWireAccounts* accounts = engine.GetAccountList(&error);
    if (error != Korvane::NoError) {
        std::cerr << "account list failed: " << error << " " << engine.GetErrorString(error) << "\n";
        return 1;
    }
    std::cout << accounts->GetNumberOfAccounts() << " account(s):";
    for (int32_t i = 0; i < accounts->GetNumberOfAccounts(); ++i) std::cout << " " << accounts->GetAtIndex(i)->getAccountID();
    std::cout << "\n";
    if (accounts->GetNumberOfAccounts() == 0) return 1;
    const int32_t accountID = requestedAccount != 0 ? requestedAccount : accounts->GetAtIndex(0)->getAccountID();

    Korvane::CKVWireAccountContractCollection* contracts = engine.LogonAccount(accountID, &error);
    if (error != Korvane::NoError || contracts == nullptr) {
        std::cerr << "logon to account " << accountID << " failed: " << error << " " << engine.GetErrorString(error) << "\n";
        return 1;
    }
    std::cout << "logged on to account " << accountID << " with " << contracts->GetNumberOfContracts() << " contracts\n";

    for (int i = 0; i < 2; ++i) {
        std::string symbol = symbols[i];
        if (symbol.empty() && contracts->GetNumberOfContracts() > i) symbol = contracts->GetAtIndex(i)->getWireContract()->getName();
        Korvane::enumErrors result = engine.subscribePriceStream(symbol);
        std::cout << "subscribe " << symbol << ": " << (result == Korvane::NoError ? "ok" : engine.GetErrorString(result)) << "\n";
    }

    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    engine.LogOff();
    std::cout << "logged off after " << g_prices.load() << " prices\n";
    return g_prices.load() > 0 ? 0 : 1;
}

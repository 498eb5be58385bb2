// kvsoak: logs on to the in-process simulator, subscribes every contract of the account and
// injects faults with shortened timings, every kind the same number of times in a random
// order. Some faults are the simulator's own; others are behaviours it does not have, played
// by a proxy and a UDP relay that stand between it and the client: a server without
// keep-alives, late greetings on either side of the wait, a balancer that accepts and closes
// while its back end is down, a black-holed link, and datagrams lost, reordered and duplicated.
// The soak runs in a network namespace of its own when the system allows it, where the black
// hole is made of packet filter rules; elsewhere it says so and the proxy and relay stand in.
// After every fault each contract must stream again; at the end the process must hold the
// descriptors and threads it held before the run, its heap no more than the libraries'
// one-time set-up, and the faults must have cost less than 100 ms of CPU each on average (the
// whole process: the simulator's streaming, the proxy and the relay count with the library).
//
//   kvsoak [--faults N] [--seed S] [--contracts C] [--only KIND] [--host-network]
//
// Prints one line a fault kind with its count, then the totals; exits 1 when a fault went
// wrong, a contract went silent, the CPU limit was passed, or a descriptor, thread or heap
// memory was left behind.
#include "common/EngineAccess.h"
#include "platform/ProcessStats.h"
#include "sim/Simulator.h"
#include "soak/PriceLinkProxy.h"
#include "soak/SoakNetwork.h"
#include "soak/UdpRelay.h"
#include "support/Timings.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Korvane;
using namespace std::chrono_literals;

namespace {

constexpr auto kRecoveryBound = 20s;  // a fault's recovery and every contract's first price

// What the engine's callbacks report, for the soak to wait on.
class Observer {
public:
    void Price(int32_t contract)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lastPrice[contract] = ++m_sequence;
        }
        m_changed.notify_all();
    }
    void Reconnected()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_reconnects;
        }
        m_changed.notify_all();
    }
    void Disconnected()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_disconnects;
        }
        m_changed.notify_all();
    }

    uint64_t Mark() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sequence;
    }
    size_t Reconnects() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reconnects;
    }
    size_t Disconnects() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_disconnects;
    }
    bool WaitForReconnects(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_reconnects >= count; });
    }
    bool WaitForDisconnects(size_t count, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_disconnects >= count; });
    }
    // The contracts that have not priced after mark once the time-out is over (none: all did).
    std::vector<int32_t> WaitForEveryContract(const std::vector<int32_t>& contracts, uint64_t mark,
                                              std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        auto silent = [&] {
            std::vector<int32_t> left;
            for (int32_t id : contracts) {
                auto found = m_lastPrice.find(id);
                if (found == m_lastPrice.end() || found->second <= mark) left.push_back(id);
            }
            return left;
        };
        m_changed.wait_for(lock, timeout, [&] { return silent().empty(); });
        return silent();
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<int32_t, uint64_t> m_lastPrice;
    uint64_t m_sequence = 0;
    size_t m_reconnects = 0;
    size_t m_disconnects = 0;
};

void OnPrice(CPriceEngineClass*, void* caller, CWirePrice* price)
{
    static_cast<Observer*>(caller)->Price(price->GetContractID());
}
void OnReconnected(CPriceEngineClass*, void* caller, std::string)
{
    static_cast<Observer*>(caller)->Reconnected();
}
void OnDisconnected(CPriceEngineClass*, void* caller, std::string)
{
    static_cast<Observer*>(caller)->Disconnected();
}
void OnAdmin(CPriceEngineClass*, void*, std::string) {}
void OnRisk(CPriceEngineClass*, void*, int32_t, double) {}

struct Soak {
    sim::Simulator& simulator;
    soak::PriceLinkProxy& proxy;
    soak::UdpRelay& relay;
    soak::PacketBlackHole* blackHole;  // null: the proxy and the relay stand in for it
    Observer& observer;
    std::mt19937& random;
    const Timings& timings;
    int serverKeepAliveMs;
    size_t oversizedTakenWhole = 0;  // oversized frames that came behind another in their chunk

    sim::PriceServer& Prices() { return simulator.Prices(); }
    // Waits until the engine has reconnected once more than before.
    bool Reconnected(size_t before) { return observer.WaitForReconnects(before + 1, kRecoveryBound); }
    std::chrono::milliseconds Between(int low, int high)
    {
        return std::chrono::milliseconds(low + static_cast<int>(random() % static_cast<uint32_t>(high - low + 1)));
    }
    // How long a server that sends keep-alives may stay silent before the client takes it for lost.
    std::chrono::milliseconds SilenceLimit() const
    {
        return std::chrono::milliseconds(timings.serverSilenceIntervals * std::max(timings.keepAliveIntervalMs, serverKeepAliveMs));
    }
    // Packets to and from the price server's address dropped both ways, or passing again.
    bool CutPath()
    {
        if (blackHole != nullptr) return blackHole->Cut();
        proxy.Cut();
        relay.Cut(true);
        return true;
    }
    bool HealPath()
    {
        if (blackHole != nullptr) return blackHole->Heal();
        relay.Cut(false);
        proxy.Heal();
        return true;
    }
};

constexpr const char* kNotBack = "the engine did not come back";

// One kind of fault: injects it and waits until the engine has taken it up; what went wrong,
// or empty when nothing did.
struct FaultKind {
    const char* name;
    std::function<std::string(Soak&)> inject;
};

const std::vector<FaultKind>& FaultKinds()
{
    static const std::vector<FaultKind> kinds = {
        {"drop",
         [](Soak& s) -> std::string {
             const size_t before = s.observer.Reconnects();
             s.Prices().DropConnection();
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"drop during a reconnect",
         [](Soak& s) -> std::string {
             const size_t before = s.observer.Reconnects();
             const size_t connections = s.Prices().Peer().ConnectionCount();
             s.Prices().DropConnection();
             // The reconnect's new connection is dropped as soon as the server has it.
             if (s.Prices().Peer().WaitForConnections(connections + 1, kRecoveryBound)) s.Prices().DropConnection();
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"refusals inside the reconnect budget",
         [](Soak& s) -> std::string {
             // The refusal is the front's, where the client connects.
             const size_t before = s.observer.Reconnects();
             s.proxy.RefuseFor(s.Between(50, 150));
             s.Prices().DropConnection();
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"invalid frames",
         [](Soak& s) -> std::string {
             const size_t before = s.observer.Reconnects();
             s.Prices().SendInvalidFrames(4);  // the fourth breaks the connection
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"oversized frame",
         [](Soak& s) -> std::string {
             // The size check looks at the frame a received chunk begins with: an oversized frame
             // that comes behind another in the same chunk (a keep-alive the proxy passed on with
             // it) is taken as it is. It is sent again until one begins a chunk.
             const size_t before = s.observer.Reconnects();
             for (int sent = 0; sent < 5; ++sent) {
                 s.Prices().SendOversizedFrame();
                 if (s.observer.WaitForReconnects(before + 1, std::chrono::seconds(2))) return {};
                 ++s.oversizedTakenWhole;
             }
             return kNotBack;
         }},
        {"silence",
         [](Soak& s) -> std::string {
             const size_t before = s.observer.Reconnects();
             // Silence is judged once the server has shown its keep-alives on this connection.
             s.Prices().WaitForClientKeepAliveAnswers(s.Prices().ClientKeepAliveAnswers() + 2, std::chrono::seconds(5));
             s.Prices().GoSilent();
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"UDP loss",
         [](Soak& s) -> std::string {
             // Every datagram lost for a moment; the channel carries on once they pass again.
             s.Prices().SetUdpDropShare(1.0);
             std::this_thread::sleep_for(s.Between(100, 300));
             s.Prices().SetUdpDropShare(0.0);
             return {};
         }},
        {"server without keep-alives",
         [](Soak& s) -> std::string {
             // A server that neither sends keep-alives nor answers the client's: with prices over
             // UDP its TCP connection carries nothing after the logon. It has shown no keep-alive,
             // so its silence is no loss.
             s.proxy.PassKeepAlives(false);
             const size_t before = s.observer.Reconnects();
             s.Prices().DropConnection();
             if (!s.Reconnected(before)) {
                 s.proxy.PassKeepAlives(true);
                 return kNotBack;
             }
             const size_t connections = s.proxy.Accepted();
             const bool takenForLost = s.observer.WaitForReconnects(before + 2, s.SilenceLimit() * 3 / 2);
             s.proxy.PassKeepAlives(true);
             if (takenForLost || s.proxy.Accepted() != connections) return "a server without keep-alives was taken for lost";
             return {};
         }},
        {"late greeting inside the wait",
         [](Soak& s) -> std::string {
             const int wait = s.timings.greetingWaitMs;
             s.proxy.HoldNextGreeting(s.Between(wait / 10, wait / 2));
             const size_t before = s.observer.Reconnects();
             const size_t connections = s.proxy.Accepted();
             s.Prices().DropConnection();
             if (!s.Reconnected(before)) return kNotBack;
             if (s.proxy.Accepted() != connections + 1) return "a greeting inside the wait was not waited for";
             return {};
         }},
        {"late greeting past the wait",
         [](Soak& s) -> std::string {
             // The first attempt's greeting comes after the client has given up on it; the next
             // attempt is greeted at once.
             const int wait = s.timings.greetingWaitMs;
             s.proxy.HoldNextGreeting(s.Between(wait * 5 / 4, wait * 7 / 4));
             const size_t before = s.observer.Reconnects();
             const size_t connections = s.proxy.Accepted();
             s.Prices().DropConnection();
             if (!s.Reconnected(before)) return kNotBack;
             if (s.proxy.Accepted() < connections + 2) return "a greeting past the wait was taken";
             return {};
         }},
        {"closed before the greeting",
         [](Soak& s) -> std::string {
             // The balancer's back end goes down: the connection ends, and the reconnect's attempts
             // are accepted and closed at once until it is back, within the attempt budget.
             const size_t before = s.observer.Reconnects();
             s.proxy.BackEndDownFor(s.Between(40, 140));
             s.proxy.CloseLinks();
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"black hole",
         [](Soak& s) -> std::string {
             // Longer than the silence limit of a connection whose server has shown its
             // keep-alives, so the client finds it (a connection that has not shown them yet rides
             // a short hole out on TCP's retransmissions); connects into the hole time out.
             s.Prices().WaitForClientKeepAliveAnswers(s.Prices().ClientKeepAliveAnswers() + 2, std::chrono::seconds(5));
             const size_t before = s.observer.Reconnects();
             if (!s.CutPath()) return "the black hole could not be made";
             std::this_thread::sleep_for(s.SilenceLimit() + s.Between(50, 200));
             if (!s.HealPath()) return "the black hole could not be lifted";
             return s.Reconnected(before) ? "" : kNotBack;
         }},
        {"UDP loss, reordering and duplicates",
         [](Soak& s) -> std::string {
             const size_t before = s.observer.Reconnects();
             s.relay.Impair({0.3, 0.3, 0.3});
             std::this_thread::sleep_for(std::chrono::seconds(1));
             s.relay.Impair({});
             if (s.observer.Reconnects() != before) return "disturbed datagrams broke the TCP session";
             return {};
         }},
    };
    return kinds;
}

// Every kind the same number of times, give or take one, in a random order.
std::vector<size_t> FaultOrder(size_t faults, size_t kinds, std::mt19937& random)
{
    std::vector<size_t> order(faults);
    for (size_t i = 0; i < faults; ++i) order[i] = i % kinds;
    std::shuffle(order.begin(), order.end(), random);
    return order;
}

struct Options {
    size_t faults = 1000;
    uint32_t seed = 0;
    size_t contracts = 24;
    std::string only;          // one fault kind by name; empty: all of them
    bool ownNetwork = true;    // a network namespace of the soak's own, when the system allows it
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--host-network") {
            options.ownNetwork = false;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string text = argv[++i];
        const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
        if (option == "--only") options.only = text;
        else if (option == "--faults") options.faults = value;
        else if (option == "--seed") options.seed = static_cast<uint32_t>(value);
        else if (option == "--contracts") options.contracts = value;
        else return false;
    }
    return options.contracts > 0;
}

struct ProcessState {
    int descriptors;
    int threads;
    size_t residentBytes;
    size_t heapBytes;
};

ProcessState Now()
{
    return {platform::OpenDescriptorCount(), platform::ThreadCount(), platform::ResidentBytes(), platform::HeapBytesInUse()};
}

// What the faults of one kind took, from injection to every contract streaming again.
struct KindCost {
    double wallMs = 0;
    double cpuMs = 0;
};

// CPU time of the whole process (every thread: library, simulator, proxy, relay), milliseconds.
double ProcessCpuMs()
{
    return 1000.0 * static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The black hole's way: packet filter rules in a network namespace of the soak's own, or, where
// the soak cannot have one, the proxy and the relay stopping their forwarding. Says which.
std::unique_ptr<soak::PacketBlackHole> MakeBlackHole(const std::string& isolation, const std::string& address)
{
    if (!isolation.empty()) {
        std::cout << "network: no namespace of the soak's own (" << isolation
                  << "); the black hole is the proxy's and the relay's, which stop forwarding and keep their sockets open\n";
        return nullptr;
    }
    auto blackHole = std::make_unique<soak::PacketBlackHole>(address);
    const std::string why = blackHole->Prepare();
    if (!why.empty()) {
        std::cout << "network: a namespace of the soak's own, but no packet filter in it (" << why
                  << "); the black hole is the proxy's and the relay's, which stop forwarding and keep their sockets open\n";
        return nullptr;
    }
    std::cout << "network: a namespace of the soak's own; the black hole drops every packet to and from " << address << "\n";
    return blackHole;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: kvsoak [--faults N] [--seed S] [--contracts C] [--only KIND] [--host-network]\n";
        return 2;
    }
    // Before any thread: threads stay in the namespace they were made in.
    const std::string isolation = options.ownNetwork ? soak::EnterOwnNetworkNamespace() : "--host-network";
    if (options.seed == 0) options.seed = std::random_device{}();
    std::mt19937 random(options.seed);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kvsoak-" + std::to_string(options.seed));
    std::filesystem::create_directories(folder);
    LibrarySettings::Set(SettingName::LogFolder, (folder / "logs").string());
    LibrarySettings::Set(SettingName::CaBundle, (folder / "ca.pem").string());

    // The client reaches the price server through a proxy (TCP) and a relay (UDP) on the
    // address the account service names; the price server itself listens on the next one.
    const std::string accountAddress = "127.0.0.71";
    const std::string frontAddress = "127.0.0.72";
    const std::string priceAddress = "127.0.0.73";
    constexpr uint16_t kPort = 1869;
    constexpr int kServerKeepAliveMs = 60;  // the silence limit is three of them

    std::vector<FaultKind> kinds;
    for (const FaultKind& kind : FaultKinds()) {
        if (options.only.empty() || options.only == kind.name) kinds.push_back(kind);
    }
    if (kinds.empty()) {
        std::cerr << "kvsoak: no fault kind " << options.only << "\n";
        return 2;
    }
    std::unique_ptr<soak::PacketBlackHole> blackHole = MakeBlackHole(isolation, frontAddress);

    Timings timings;
    timings.keepAliveIntervalMs = 60;
    timings.reconnectPauseMs = 20;
    timings.greetingWaitMs = 200;       // late greetings are held on either side of it
    timings.tcpConnectTimeoutMs = 150;  // a connect into the black hole gives up soon and tries again
    timings.logonAnswerWaitMs = 5000;
    timings.httpConnectTimeoutMs = 5000;
    timings.httpReceiveTimeoutMs = 5000;

    const ProcessState before = Now();
    double cpuMs = 0;
    size_t silentContracts = 0;
    size_t lostRecoveries = 0;
    std::map<std::string, size_t> injected;
    std::map<std::string, KindCost> costs;
    size_t reconnects = 0;
    size_t closedBeforeGreeting = 0;
    size_t oversizedTakenWhole = 0;
    soak::UdpRelayCounts relayed;
    const auto started = std::chrono::steady_clock::now();
    {
        sim::SimDataSet data = sim::SimDataSet::Large(options.contracts);
        const sim::SimUser user = data.Users().front();
        sim::SimulatorOptions simOptions;
        simOptions.accountAddress = accountAddress;
        simOptions.priceAddress = priceAddress;
        simOptions.priceSiloHost = frontAddress;
        simOptions.caFilePath = (folder / "ca.pem").string();
        simOptions.prices.pricesPerSecond = 20;
        simOptions.prices.keepAliveIntervalMs = kServerKeepAliveMs;
        simOptions.prices.seed = options.seed;
        sim::Simulator simulator(simOptions, data);
        std::string error;
        if (!simulator.Start(error)) {
            std::cerr << "kvsoak: the simulator did not start: " << error << "\n";
            return 1;
        }
        const platform::Ipv4Address front = *platform::ParseIpv4(frontAddress);
        const platform::Ipv4Address back = *platform::ParseIpv4(priceAddress);
        soak::PriceLinkProxy proxy(front, kPort, back, kPort, options.seed);
        soak::UdpRelay relay({front, simulator.Prices().UdpPort()}, {back, simulator.Prices().UdpPort()}, options.seed);
        if (!proxy.Start() || !relay.Start()) {
            std::cerr << "kvsoak: the proxy or the relay cannot listen on " << frontAddress << "\n";
            return 1;
        }

        Observer observer;
        {
            CPriceEngineClass engine(simOptions.accountAddress, user.vendorTokens.front(), user.login, user.password,
                                     APIModeUnattended);
            CPriceEngineTestAccess::SetTimings(engine, timings);
            engine.SetCaller(&observer);
            engine.OnAdminMessage = &OnAdmin;
            engine.OnRiskLevelMessage = &OnRisk;
            engine.OnPriceUpdate = &OnPrice;
            engine.OnSessionReconnected = &OnReconnected;
            engine.OnSessionDisconnected = &OnDisconnected;
            enumErrors result = SocketError;
            CKVWireAccountContractCollection* contracts = engine.LogonAccount(user.accounts.front(), &result);
            if (result != NoError || contracts == nullptr) {
                std::cerr << "kvsoak: logon failed with " << result << "\n";
                return 1;
            }
            std::vector<int32_t> ids;
            for (const sim::SimContract& contract : data.Contracts()) {
                if (engine.subscribePriceStream(contract.id) == NoError) ids.push_back(contract.id);
            }
            if (ids.size() != options.contracts || !observer.WaitForEveryContract(ids, 0, kRecoveryBound).empty()) {
                std::cerr << "kvsoak: not every contract streams after the logon\n";
                return 1;
            }

            Soak soak{simulator, proxy, relay, blackHole.get(), observer, random, timings, kServerKeepAliveMs};
            const double cpuStart = ProcessCpuMs();
            size_t i = 0;
            for (size_t index : FaultOrder(options.faults, kinds.size(), random)) {
                const FaultKind& kind = kinds[index];
                ++i;
                ++injected[kind.name];
                const double kindCpuStart = ProcessCpuMs();
                const auto kindStart = std::chrono::steady_clock::now();
                const std::string problem = kind.inject(soak);
                if (!problem.empty()) {
                    ++lostRecoveries;
                    std::cerr << "fault " << i << " (" << kind.name << "): " << problem << "\n";
                }
                const uint64_t mark = observer.Mark();
                const auto silent = observer.WaitForEveryContract(ids, mark, kRecoveryBound);
                silentContracts += silent.size();
                if (!silent.empty()) {
                    std::cerr << "fault " << i << " (" << kind.name << "): " << silent.size() << " contracts went silent\n";
                }
                KindCost& cost = costs[kind.name];
                cost.wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - kindStart).count();
                cost.cpuMs += ProcessCpuMs() - kindCpuStart;
            }
            cpuMs = ProcessCpuMs() - cpuStart;
            oversizedTakenWhole = soak.oversizedTakenWhole;
            // The end: the server kills the session, the client logs off and goes away.
            ++injected["system kill"];
            const size_t disconnectsBefore = observer.Disconnects();
            simulator.Prices().SendSystemKill();
            if (!observer.WaitForDisconnects(disconnectsBefore + 1, kRecoveryBound)) {
                ++lostRecoveries;
                std::cerr << "system kill: the engine did not report the disconnect\n";
            }
            reconnects = observer.Reconnects();
            engine.LogOff();
        }
        closedBeforeGreeting = proxy.ClosedBeforeGreeting();
        relayed = relay.Counts();
        relay.Stop();
        proxy.Stop();
        simulator.Stop();
    }
    const ProcessState after = Now();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpuPerFaultMs = options.faults > 0 ? cpuMs / static_cast<double>(options.faults) : 0;
    constexpr double kCpuPerFaultLimitMs = 100;

    std::cout << std::fixed << std::setprecision(1);
    for (const auto& [name, count] : injected) {
        std::cout << "fault " << name << ": " << count;
        const auto cost = costs.find(name);
        if (cost != costs.end()) {
            std::cout << " (each " << cost->second.wallMs / static_cast<double>(count) << " ms, CPU "
                      << cost->second.cpuMs / static_cast<double>(count) << " ms)";
        }
        std::cout << "\n";
    }
    std::cout << "faults: " << options.faults << " (+1 system kill) over " << kinds.size() << " kinds, seed " << options.seed
              << ", " << seconds << " s\n"
              << "reconnects: " << reconnects << "\n"
              << "recoveries missed: " << lostRecoveries << "\n"
              << "contracts that went silent: " << silentContracts << "\n"
              << "connections the proxy closed before the greeting: " << closedBeforeGreeting << "\n"
              << "oversized frames taken behind another frame of their chunk: " << oversizedTakenWhole << "\n"
              << "price datagrams relayed: " << relayed.passed << ", lost " << relayed.lost << ", reordered "
              << relayed.reordered << ", duplicated " << relayed.duplicated << "\n"
              << "CPU per fault: " << cpuPerFaultMs << " ms (the whole process; limit " << kCpuPerFaultLimitMs << ")\n"
              << "descriptors: " << before.descriptors << " before, " << after.descriptors << " after\n"
              << "threads: " << before.threads << " before, " << after.threads << " after\n"
              << "heap in use: " << before.heapBytes / 1024 << " KiB before, " << after.heapBytes / 1024 << " KiB after\n"
              << "resident memory: " << before.residentBytes / 1024 << " KiB before, " << after.residentBytes / 1024
              << " KiB after (freed memory the allocator keeps counts here)\n";
    // What stays on the heap is what the libraries set up once per process (TLS, HTTP, XML);
    // a fault that kept memory would add to it with every repetition.
    constexpr size_t kOnceAllocatedBytes = size_t{1} << 20;
    const bool clean = silentContracts == 0 && lostRecoveries == 0 && before.descriptors == after.descriptors &&
                       before.threads == after.threads && after.heapBytes <= before.heapBytes + kOnceAllocatedBytes &&
                       cpuPerFaultMs < kCpuPerFaultLimitMs;
    // A failed run keeps its log for the look at what happened.
    if (clean) std::filesystem::remove_all(folder);
    std::cout << (clean ? "soak passed" : "soak FAILED, the library's log is in " + (folder / "logs").string()) << "\n";
    return clean ? 0 : 1;
}

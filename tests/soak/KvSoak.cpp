// kvsoak: logs on to the in-process simulator, subscribes every contract of the account and
// injects faults at random with shortened timings. After every fault each contract must stream
// again; at the end the process must hold the descriptors and threads it held before the run,
// and its heap no more than the libraries' one-time set-up.
//
//   kvsoak [--faults N] [--seed S] [--contracts C] [--only KIND]
//
// Prints one line a fault kind with its count, then the totals; exits 1 when a contract went
// silent, the engine did not come back, or a descriptor, thread or heap memory was left behind.
#include "common/EngineAccess.h"
#include "platform/ProcessStats.h"
#include "sim/Simulator.h"
#include "support/Timings.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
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
    CPriceEngineClass& engine;
    Observer& observer;
    std::mt19937& random;

    sim::PriceServer& Prices() { return simulator.Prices(); }
    // Waits until the engine has reconnected once more than before.
    bool Reconnected(size_t before) { return observer.WaitForReconnects(before + 1, kRecoveryBound); }
};

// One kind of fault: injects it and waits until the engine has taken it up; false when the
// engine never came back.
struct FaultKind {
    const char* name;
    std::function<bool(Soak&)> inject;
};

const std::vector<FaultKind>& FaultKinds()
{
    static const std::vector<FaultKind> kinds = {
        {"drop",
         [](Soak& s) {
             const size_t before = s.observer.Reconnects();
             s.Prices().DropConnection();
             return s.Reconnected(before);
         }},
        {"drop during a reconnect",
         [](Soak& s) {
             const size_t before = s.observer.Reconnects();
             const size_t connections = s.Prices().Peer().ConnectionCount();
             s.Prices().DropConnection();
             // The reconnect's new connection is dropped as soon as the server has it.
             if (s.Prices().Peer().WaitForConnections(connections + 1, kRecoveryBound)) s.Prices().DropConnection();
             return s.Reconnected(before);
         }},
        {"refusals inside the reconnect budget",
         [](Soak& s) {
             const size_t before = s.observer.Reconnects();
             s.Prices().RefuseConnections(std::chrono::milliseconds(50 + s.random() % 100));
             s.Prices().DropConnection();
             return s.Reconnected(before);
         }},
        {"invalid frames",
         [](Soak& s) {
             const size_t before = s.observer.Reconnects();
             s.Prices().SendInvalidFrames(4);  // the fourth breaks the connection
             return s.Reconnected(before);
         }},
        {"oversized frame",
         [](Soak& s) {
             const size_t before = s.observer.Reconnects();
             s.Prices().SendOversizedFrame();
             return s.Reconnected(before);
         }},
        {"silence",
         [](Soak& s) {
             const size_t before = s.observer.Reconnects();
             // Silence is judged once the server has shown its keep-alives on this connection.
             s.Prices().WaitForClientKeepAliveAnswers(s.Prices().ClientKeepAliveAnswers() + 2, std::chrono::seconds(5));
             s.Prices().GoSilent();
             return s.Reconnected(before);
         }},
        {"UDP loss",
         [](Soak& s) {
             // Every datagram lost for a moment; the channel carries on once they pass again.
             s.Prices().SetUdpDropShare(1.0);
             std::this_thread::sleep_for(std::chrono::milliseconds(100 + s.random() % 200));
             s.Prices().SetUdpDropShare(0.0);
             return true;
         }},
    };
    return kinds;
}

struct Options {
    size_t faults = 1000;
    uint32_t seed = 0;
    size_t contracts = 24;
    std::string only;  // one fault kind by name; empty: all of them
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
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

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: kvsoak [--faults N] [--seed S] [--contracts C] [--only KIND]\n";
        return 2;
    }
    if (options.seed == 0) options.seed = std::random_device{}();
    std::mt19937 random(options.seed);

    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("kvsoak-" + std::to_string(options.seed));
    std::filesystem::create_directories(folder);
    LibrarySettings::Set(SettingName::LogFolder, (folder / "logs").string());
    LibrarySettings::Set(SettingName::CaBundle, (folder / "ca.pem").string());

    Timings timings;
    timings.keepAliveIntervalMs = 100;
    timings.reconnectPauseMs = 20;
    timings.greetingWaitMs = 5000;
    timings.logonAnswerWaitMs = 5000;
    timings.httpConnectTimeoutMs = 5000;
    timings.httpReceiveTimeoutMs = 5000;

    const ProcessState before = Now();
    size_t silentContracts = 0;
    size_t lostRecoveries = 0;
    std::map<std::string, size_t> injected;
    size_t reconnects = 0;
    {
        sim::SimDataSet data = sim::SimDataSet::Large(options.contracts);
        const sim::SimUser user = data.Users().front();
        sim::SimulatorOptions simOptions;
        simOptions.accountAddress = "127.0.0.71";
        simOptions.priceAddress = "127.0.0.72";
        simOptions.caFilePath = (folder / "ca.pem").string();
        simOptions.prices.pricesPerSecond = 20;
        simOptions.prices.keepAliveIntervalMs = 100;
        simOptions.prices.seed = options.seed;
        sim::Simulator simulator(simOptions, data);
        std::string error;
        if (!simulator.Start(error)) {
            std::cerr << "kvsoak: the simulator did not start: " << error << "\n";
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

            Soak soak{simulator, engine, observer, random};
            std::vector<FaultKind> kinds;
            for (const FaultKind& kind : FaultKinds()) {
                if (options.only.empty() || options.only == kind.name) kinds.push_back(kind);
            }
            if (kinds.empty()) {
                std::cerr << "kvsoak: no fault kind " << options.only << "\n";
                return 2;
            }
            for (size_t i = 0; i < options.faults; ++i) {
                const FaultKind& kind = kinds[random() % kinds.size()];
                ++injected[kind.name];
                if (!kind.inject(soak)) {
                    ++lostRecoveries;
                    std::cerr << "fault " << i + 1 << " (" << kind.name << "): the engine did not come back\n";
                }
                const uint64_t mark = observer.Mark();
                const auto silent = observer.WaitForEveryContract(ids, mark, kRecoveryBound);
                silentContracts += silent.size();
                if (!silent.empty()) {
                    std::cerr << "fault " << i + 1 << " (" << kind.name << "): " << silent.size() << " contracts went silent\n";
                }
            }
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
        simulator.Stop();
    }
    const ProcessState after = Now();

    for (const auto& [name, count] : injected) std::cout << "fault " << name << ": " << count << "\n";
    std::cout << "faults: " << options.faults << " (+1 system kill), seed " << options.seed << "\n"
              << "reconnects: " << reconnects << "\n"
              << "recoveries missed: " << lostRecoveries << "\n"
              << "contracts that went silent: " << silentContracts << "\n"
              << "descriptors: " << before.descriptors << " before, " << after.descriptors << " after\n"
              << "threads: " << before.threads << " before, " << after.threads << " after\n"
              << "heap in use: " << before.heapBytes / 1024 << " KiB before, " << after.heapBytes / 1024 << " KiB after\n"
              << "resident memory: " << before.residentBytes / 1024 << " KiB before, " << after.residentBytes / 1024
              << " KiB after (freed memory the allocator keeps counts here)\n";
    // What stays on the heap is what the libraries set up once per process (TLS, HTTP, XML);
    // a fault that kept memory would add to it with every repetition.
    constexpr size_t kOnceAllocatedBytes = size_t{1} << 20;
    const bool clean = silentContracts == 0 && lostRecoveries == 0 && before.descriptors == after.descriptors &&
                       before.threads == after.threads && after.heapBytes <= before.heapBytes + kOnceAllocatedBytes;
    // A failed run keeps its log for the look at what happened.
    if (clean) std::filesystem::remove_all(folder);
    std::cout << (clean ? "soak passed" : "soak FAILED, the library's log is in " + (folder / "logs").string()) << "\n";
    return clean ? 0 : 1;
}

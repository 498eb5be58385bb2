// The end-to-end fixture: the whole simulator (account service over HTTPS, price server over
// TCP) on two loopback addresses of the test's own, an engine built against it with the CA
// file, the log folder and the portal opener as settings, and a recorder of the client's
// callbacks that tests wait on.
#pragma once

#include "common/EngineAccess.h"
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "common/TestTimings.h"
#include "sim/Simulator.h"
#include "support/Timings.h"
#include "transport/TransportTestSupport.h"

#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::testing {

// What the client's callbacks saw, in order. Callbacks run on the client's thread (logon,
// first-access message) and on the transport's threads (session events, prices).
class ClientRecorder {
public:
    struct LogonResult {
        CKVWireAccountContractCollection* contracts = nullptr;
        enumErrors result = NoError;
    };

    // Wires every callback slot of engine to this recorder (adminMessage and riskLevel: the
    // two that logon requires).
    void Wire(CPriceEngineClass& engine, bool adminMessage = true, bool riskLevel = true)
    {
        engine.SetCaller(this);
        if (adminMessage) engine.OnAdminMessage = &ClientRecorder::AdminMessage;
        if (riskLevel) engine.OnRiskLevelMessage = &ClientRecorder::RiskLevel;
        engine.OnSessionConnected = &ClientRecorder::Connected;
        engine.OnSessionDisconnected = &ClientRecorder::Disconnected;
        engine.OnSessionReconnected = &ClientRecorder::Reconnected;
        engine.OnPriceUpdate = &ClientRecorder::Price;
        engine.OnLogonAccount = &ClientRecorder::Logon;
    }

    // True once an event (as Events() names them) has been seen.
    bool WaitForEvent(const std::string& event, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout,
                                  [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }
    bool WaitForPrices(size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_priceContracts.size() >= count; });
    }

    std::vector<std::string> Events() const { return Locked(m_events); }
    std::vector<LogonResult> Logons() const { return Locked(m_logons); }
    std::vector<std::string> AdminMessages() const { return Locked(m_adminMessages); }
    std::vector<int32_t> PriceContracts() const { return Locked(m_priceContracts); }
    void ClearPrices()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_priceContracts.clear();
    }

private:
    template <typename T>
    T Locked(const T& value) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return value;
    }
    template <typename Change>
    static void Record(void* caller, Change change)
    {
        auto* self = static_cast<ClientRecorder*>(caller);
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            change(*self);
        }
        self->m_changed.notify_all();
    }

    static void AdminMessage(CPriceEngineClass*, void* caller, std::string message)
    {
        Record(caller, [&](ClientRecorder& r) {
            r.m_events.push_back("admin");
            r.m_adminMessages.push_back(message);
        });
    }
    static void RiskLevel(CPriceEngineClass*, void* caller, int32_t, double)
    {
        Record(caller, [](ClientRecorder& r) { r.m_events.push_back("risk"); });
    }
    static void Connected(CPriceEngineClass*, void* caller)
    {
        Record(caller, [](ClientRecorder& r) { r.m_events.push_back("connected"); });
    }
    static void Disconnected(CPriceEngineClass*, void* caller, std::string reason)
    {
        Record(caller, [&](ClientRecorder& r) { r.m_events.push_back("disconnected: " + reason); });
    }
    static void Reconnected(CPriceEngineClass*, void* caller, std::string)
    {
        Record(caller, [](ClientRecorder& r) { r.m_events.push_back("reconnected"); });
    }
    static void Price(CPriceEngineClass*, void* caller, CWirePrice* price)
    {
        Record(caller, [&](ClientRecorder& r) { r.m_priceContracts.push_back(price->GetContractID()); });
    }
    static void Logon(CPriceEngineClass*, void* caller, CKVWireAccountContractCollection* contracts, enumErrors result)
    {
        Record(caller, [&](ClientRecorder& r) {
            r.m_events.push_back("logon " + std::to_string(result));
            r.m_logons.push_back({contracts, result});
        });
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<LogonResult> m_logons;
    std::vector<std::string> m_adminMessages;
    std::vector<int32_t> m_priceContracts;
};

// A user with two accounts: the first lists 488, 489 and 490, the second nothing. A message,
// when given, comes with each of the user's logins.
inline sim::SimDataSet CatalogueDataSet(const std::string& userMessage = {})
{
    sim::SimDataSet data;
    std::string error;
    auto contract = [&](int32_t id, const std::string& symbol, const std::string& name, double tickValue, int32_t settle) {
        sim::SimContract c;
        c.id = id;
        c.symbol = symbol;
        c.name = name;
        c.exchangeId = 7;
        c.exchange = "CME";
        c.month = 6;
        c.year = 2029;
        c.tickSize = 0.25;
        c.tickValue = tickValue;
        c.currency = "USD";
        c.expirationDate = "2029-06-15";
        c.settlePriceInTicks = settle;
        c.basePriceInTicks = 20000;
        EXPECT_TRUE(data.AddContract(c, error)) << error;
    };
    contract(488, "NQ M9", "NQM9", 5.0, 61000);
    contract(489, "ZZ", "ZZM9", 1.0, 100);
    contract(490, "ES", "ESM9 June", 12.5, -340);

    sim::SimAccount first;
    first.id = 5001;
    first.name = "Trading";
    first.lossLimit = "25000";
    first.contracts = {488, 489, 490};
    EXPECT_TRUE(data.AddAccount(first, error)) << error;
    sim::SimAccount second;
    second.id = 5002;
    second.name = "Watching";
    EXPECT_TRUE(data.AddAccount(second, error)) << error;

    sim::SimUser user;
    user.login = "trader";
    user.password = "pa55-word";
    user.vendorTokens = {"vendor-token-1"};
    user.accounts = {5001, 5002};
    user.userMessage = userMessage;
    EXPECT_TRUE(data.AddUser(user, error)) << error;
    return data;
}

class LogonFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_timings.greetingWaitMs = 5000;
        m_timings.logonAnswerWaitMs = 5000;
        m_timings.keepAliveIntervalMs = 1000;
        m_timings.reconnectPauseMs = 50;
        LibrarySettings::Set(SettingName::LogFolder, m_folder / "logs");
        LibrarySettings::Set(SettingName::CaBundle, CaFile());
    }
    void TearDown() override
    {
        m_engines.clear();
        m_recorders.clear();
        m_simulator.reset();
        LibrarySettings::Clear(SettingName::CaBundle);
        LibrarySettings::Clear(SettingName::LogFolder);
        LibrarySettings::Clear(SettingName::PortalOpener);
    }

    // Starts the simulator on this test's addresses; customize may change its options first.
    void StartSimulator(sim::SimDataSet data = CatalogueDataSet(),
                        const std::function<void(sim::SimulatorOptions&)>& customize = nullptr)
    {
        sim::SimulatorOptions options;
        options.accountAddress = m_accountAddress;
        options.priceAddress = m_priceAddress;
        options.caFilePath = CaFile();
        options.prices.pricesPerSecond = 200;
        options.prices.keepAliveIntervalMs = 1000;
        options.prices.seed = 7;
        if (customize) customize(options);
        m_simulator = std::make_unique<sim::Simulator>(options, std::move(data));
        std::string error;
        ASSERT_TRUE(m_simulator->Start(error)) << error;
    }

    // An engine of the catalogue data set's user (or the given credentials), wired to recorder.
    CPriceEngineClass& NewEngine(ClientRecorder& recorder, enumAPIMode mode = APIModeInteractive,
                                 const std::string& user = "trader", const std::string& password = "pa55-word",
                                 const std::string& token = "vendor-token-1", const std::string& host = {})
    {
        m_engines.push_back(std::make_unique<CPriceEngineClass>(host.empty() ? m_accountAddress : host, token, user,
                                                                password, mode));
        CPriceEngineClass& engine = *m_engines.back();
        CPriceEngineTestAccess::SetTimings(engine, m_timings);
        recorder.Wire(engine);
        engine.SetPricingProtocol(PricingProtocolTCP);
        return engine;
    }

    // A recorder that outlives every engine of the test (engines call it until they are gone).
    ClientRecorder& NewRecorder()
    {
        m_recorders.push_back(std::make_unique<ClientRecorder>());
        return *m_recorders.back();
    }

    std::string CaFile() const { return m_folder / "ca.pem"; }
    sim::Simulator& Simulator() { return *m_simulator; }

    TempFolder m_folder;
    LogWatcher m_log;
    const std::string m_accountAddress = NextLoopbackAddress();
    const std::string m_priceAddress = NextLoopbackAddress();
    std::unique_ptr<sim::Simulator> m_simulator;
    std::vector<std::unique_ptr<ClientRecorder>> m_recorders;
    // What every engine of the test is handed; a test may change it before it makes them.
    Timings m_timings = ShortTimings();
    std::vector<std::unique_ptr<CPriceEngineClass>> m_engines;
};

} // namespace Korvane::testing

// The end-to-end fixture: the whole simulator (account service over HTTPS, price server over
// TCP) on two loopback addresses of the test's own, an engine built against it with the CA
// file, the log folder and the portal opener as settings, and a recorder of the client's
// callbacks that tests wait on.
#pragma once

#include "common/ClientRecorder.h"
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
        recorder.Attach(engine);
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

// Helpers of the price session tests: a price record, the subscribed contracts of frames,
// and a fixture that runs an engine against the simulator's price server on a loopback
// address of its own, with the client's callbacks recorded.
#pragma once

#include "common/ClientRecorder.h"
#include "common/EngineAccess.h"
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "common/TestTimings.h"
#include "platform/Event.h"
#include "session/HalPriceQuenSession.h"
#include "sim/PriceServer.h"
#include "support/Timings.h"
#include "transport/QuenTcpSession.h"
#include "transport/TransportTestSupport.h"

#include <korvane/CKVWireAccount.h>
#include <korvane/CKVWireAccountContract.h>
#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/TCPLogonReconnectPacket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Korvane {

namespace testing {

using namespace std::chrono_literals;
using Access = CPriceEngineTestAccess;
using SessionAccess = HalPriceQuenSessionTestAccess;

// A price record of a contract with a full book.
inline std::vector<unsigned char> PriceRecord(int32_t contractID, int32_t last = 10000)
{
    CWirePrice price;
    price.SetContractID(contractID);
    price.SetTimeStamp(1700000000000);
    price.SetLastPrice(last);
    price.SetLastSize(5);
    price.SetVolume(1234);
    for (int level = 1; level <= kPriceBookLevels; ++level) {
        price.SetBid(level, last - level, 10 * level);
        price.SetAsk(level, last + level, 20 * level);
    }
    price.SetOpen(last - 50);
    price.SetHigh(last + 60);
    price.SetLow(last - 70);
    std::vector<unsigned char> record(kPriceRecordSize);
    price.EncodeRecord(record.data());
    return record;
}

inline std::vector<int32_t> SubscribedIds(const std::vector<sim::PeerFrame>& frames)
{
    std::vector<int32_t> ids;
    for (const auto& frame : frames) {
        CKVWirePriceSubscriptionPacket packet(frame.body.data(), static_cast<int>(frame.body.size()));
        ids.push_back(packet.GetContractID());
    }
    return ids;
}

// One engine against one price server. The engine's account 4242 holds contracts 3, 7, 12,
// a placeholder named "ERROR" (99) and a contract whose symbol is the roll-over symbol "ES#".
class PriceSessionTest : public ::testing::Test {
protected:
    static constexpr int32_t kAccount = 4242;
    static constexpr const char* kGuid = "6F1C2A9E-0B3D-4E5F-8A7B-1C2D3E4F5A6B";
    static constexpr auto kWait = 10s;

    void SetUp() override
    {
        LibrarySettings::Set(SettingName::LogFolder, m_logs.Path().string());
        Timings timings = ShortTimings();
        timings.reconnectPauseMs = 100;
        AdjustTimings(timings);

        m_address = NextLoopbackAddress();
        sim::PriceServerOptions options;
        options.address = m_address;
        options.pricesPerSecond = 0;  // prices only when a test sends them
        options.keepAliveIntervalMs = 0;
        options.seed = 7;
        AdjustServer(options);
        m_server = std::make_unique<sim::PriceServer>(options);
        ASSERT_TRUE(m_server->Start());

        m_engine = std::make_unique<CPriceEngineClass>("accounts.example", "TOKEN", "trader", "secret", APIModeInteractive);
        Access::SetTimings(*m_engine, timings);
        m_recorder.Attach(*m_engine);
        // Prices come as TCP frames unless a test asks for the UDP channel.
        m_engine->SetPricingProtocol(Protocol());
        Access::SetAccount(*m_engine, kAccount);
        auto* account = new CKVWireAccount(kAccount);
        auto* contracts = account->GetAccountContractCollection();
        contracts->AddAccountContract(new CKVWireAccountContract(3, 7, 3, 2027, PriceFormatDefault, "ES", "ESH7"));
        contracts->AddAccountContract(new CKVWireAccountContract(7, 7, 6, 2027, PriceFormatDefault, "NQ", "NQM7"));
        contracts->AddAccountContract(new CKVWireAccountContract(12, 9, 9, 2027, PriceFormatDefault, "CL", "CLU7"));
        contracts->AddAccountContract(new CKVWireAccountContract(99, 7, 1, 2027, PriceFormatDefault, "ERR", "ERROR"));
        contracts->AddAccountContract(new CKVWireAccountContract(20, 7, 12, 2026, PriceFormatDefault, "ES#", "ESZ6"));
        Access::Accounts(*m_engine).AddAccount(account);
    }

    void TearDown() override
    {
        if (HasFailure()) {
            // The end of the log tells what the session did before the failure.
            const auto lines = m_log.Lines();
            const size_t from = lines.size() > 80 ? lines.size() - 80 : 0;
            for (size_t i = from; i < lines.size(); ++i) std::cerr << lines[i] << "\n";
        }
        m_engine.reset();
        m_server.reset();
        LibrarySettings::Clear(SettingName::LogFolder);
    }

    virtual void AdjustTimings(Timings&) {}
    virtual void AdjustServer(sim::PriceServerOptions&) {}
    virtual enumPricingProtocol Protocol() const { return PricingProtocolTCP; }

    HalPriceQuenSession& Session() { return Access::Session(*m_engine); }

    // What the engine's logon does: open the session on the price server.
    int32_t Open(const std::string& guid = kGuid) { return Session().open(m_address, guid, 1869); }

    // Open, and wait until the server's logon answer has reached the client.
    void LogOn()
    {
        Access::EnablePrices(*m_engine, true);
        const size_t connectedBefore = m_recorder.Count("connected");
        ASSERT_EQ(Open(), 0);
        ASSERT_TRUE(m_recorder.WaitFor("connected", kWait, connectedBefore + 1));
        ASSERT_TRUE(Session().IsLoggedOn());
    }

    // Frames are handled one at a time in order: once this admin message has reached the
    // client, everything the server sent before it has been handled.
    void Fence(const std::string& text = "fence")
    {
        ASSERT_TRUE(m_server->SendAdminMessage(text));
        ASSERT_TRUE(m_recorder.WaitFor("admin:" + text, kWait));
    }

    // The price server reconnects the client: it drops the connection and waits for the
    // session's OnSessionReconnected.
    void DropAndWaitForReconnect(size_t occurrence = 1)
    {
        m_server->DropConnection();
        ASSERT_TRUE(m_recorder.WaitFor("reconnected:Reconnected", kWait, occurrence));
        // The transport's reconnect thread ends after the reconnect has been reported; a loss
        // before then would find its cycle still running and not be reconnected.
        ASSERT_TRUE(m_log.WaitFor("ReconnectThreadProc Leave.", kWait, occurrence));
    }

    TempFolder m_logs;
    LogWatcher m_log;
    std::string m_address;
    std::unique_ptr<sim::PriceServer> m_server;
    ClientRecorder m_recorder;
    std::unique_ptr<CPriceEngineClass> m_engine;
};

} // namespace testing
} // namespace Korvane

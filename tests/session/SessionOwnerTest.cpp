// The price session on its own, with a recording owner in place of the engine: what the
// server says reaches the owner through PriceSessionOwner, and the logon packet carries what
// the owner gives.
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "common/TestTimings.h"
#include "session/HalPriceQuenSession.h"
#include "session/PriceSessionOwner.h"
#include "sim/PriceServer.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/TCPLogonReconnectPacket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

// Opens a HalPriceQuenSession against a simulated server and turns the events it reports into
// lines of text, such as "admin:hello". The callbacks append under m_lock and wake WaitFor, so a
// test blocks on the text it expects instead of sleeping. The fixture starts the server, then the
// session, and waits for "connected", so a test body begins logged on. The tests then check the
// frames the server received, or the recorded lines and their order.
class RecordingOwner final : public PriceSessionOwner {
public:
    HalLogger* Logger() const override { return nullptr; }
    PriceLogonDetails LogonDetails() const override
    {
        PriceLogonDetails details;
        details.accountID = 777;
        details.apiName = "owner-api";
        details.apiVersion = "9.8.7.6";
        details.userID = "owner-user";
        details.pricingProtocol = 1;
        details.priceLevel = 3;
        return details;
    }
    int32_t PricingProtocol() const override { return 1; }

    void OnConnected() override { Add("connected"); }
    void OnReconnected(const std::string& reason) override { Add("reconnected:" + reason); }
    void OnDisconnected(const std::string& reason) override { Add("disconnected:" + reason); }
    void OnAdminMessage(const std::string& message) override { Add("admin:" + message); }
    // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000" and the awaited
    // "risk:77:0.5" would never match.
    void OnRiskLevel(int32_t account, double value) override
    {
        std::ostringstream text;
        text << "risk:" << account << ":" << value;
        Add(text.str());
    }
    void OnPrice(const unsigned char* record, int64_t) override { Add("price:" + std::to_string(CWirePrice(record).GetContractID())); }
    void OnReconnecting(int32_t attempt, int32_t limit) override
    {
        Add("reconnecting:" + std::to_string(attempt) + "/" + std::to_string(limit));
    }
    void OnPriceLevelChange(int32_t level) override { Add("level:" + std::to_string(level)); }
    void OnPricingProtocolChange(int32_t protocol) override { Add("protocol:" + std::to_string(protocol)); }

    // Searches the whole history before it waits, so an event that came early is found at once. A
    // text recorded before also matches, so a test has to wait for one that is new. Gives false
    // after 10 seconds.
    bool WaitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] { return std::find(m_events.begin(), m_events.end(), event) != m_events.end(); });
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }

private:
    // Notifies after the inner scope has released m_lock, so that a woken WaitFor can take the
    // lock straight away.
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_events.push_back(event);
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

class SessionOwnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibrarySettings::Set(SettingName::LogFolder, m_logs.Path().string());
        sim::PriceServerOptions options;
        options.address = m_address;
        // The tests count events exactly, so the server must send nothing on its own.
        options.pricesPerSecond = 0;
        options.keepAliveIntervalMs = 0;
        m_server = std::make_unique<sim::PriceServer>(options);
        ASSERT_TRUE(m_server->Start());
        m_session = std::make_unique<HalPriceQuenSession>(&m_owner, ShortTimings());
        ASSERT_EQ(m_session->open(m_address, "OWNER-SESSION", 1869), 0);
        // A result of 0 from open doesn't yet mean logged on; the tests need the server's answer,
        // which the owner hears as "connected".
        ASSERT_TRUE(m_owner.WaitFor("connected"));
    }
    void TearDown() override
    {
        // The session goes first: with the server gone before it, it would see a lost connection
        // while still alive.
        m_session.reset();
        m_server.reset();
        LibrarySettings::Clear(SettingName::LogFolder);
    }

    TempFolder m_logs;
    const std::string m_address = NextLoopbackAddress();
    std::unique_ptr<sim::PriceServer> m_server;
    // Declared before m_session and so destroyed after it, since the session was given its
    // address.
    RecordingOwner m_owner;
    std::unique_ptr<HalPriceQuenSession> m_session;
};

TEST_F(SessionOwnerTest, TheLogonPacketCarriesWhatTheOwnerGives)
{
    // SetUp has seen "connected", so the logon frame has already arrived.
    const auto logons = m_server->FramesOfType(1);
    ASSERT_EQ(logons.size(), 1u);
    const TCPLogonReconnectPacket packet(logons[0].body.data(), static_cast<int>(logons[0].body.size()));
    EXPECT_EQ(packet.GetAccountNumber(), 777);
    EXPECT_EQ(packet.GetAPIName(), "owner-api");
    EXPECT_EQ(packet.GetApiVersion(), "9.8.7.6");
    EXPECT_EQ(packet.GetUserID(), "owner-user");
    EXPECT_EQ(packet.GetPriceProtocol(), 1);
    EXPECT_EQ(packet.GetPriceLevel(), 3);
    // This one comes from the argument of open, not from the owner.
    EXPECT_EQ(packet.GetGateKeeperSessionID(), "OWNER-SESSION");
}

TEST_F(SessionOwnerTest, EveryServerMessageReachesTheOwnerAsOneCall)
{
    const struct {
        const char* what;
        std::function<bool(sim::PriceServer&)> send;
        std::string event;
    } cases[] = {
        {"admin message", [](sim::PriceServer& s) { return s.SendAdminMessage("hello"); }, "admin:hello"},
        {"risk assessment", [](sim::PriceServer& s) { return s.SendRiskAssessment(77, 0.5); }, "risk:77:0.5"},
        {"price", [](sim::PriceServer& s) { return s.SendPrice(3); }, "price:3"},
        {"price level change", [](sim::PriceServer& s) { return s.SendPriceLevelChange(2); }, "level:2"},
        {"pricing protocol change", [](sim::PriceServer& s) { return s.SendPriceProtocolChange(9); }, "protocol:9"},
    };
    size_t expected = m_owner.Events().size();
    for (const auto& c : cases) {
        ASSERT_TRUE(c.send(*m_server)) << c.what;
        EXPECT_TRUE(m_owner.WaitFor(c.event)) << c.what;
        // Catches a message reported twice: with just "connected" recorded at the start, the count
        // goes from 1 to 2 after the first case and to 6 after the fifth.
        EXPECT_EQ(m_owner.Events().size(), ++expected) << c.what;
    }
    // Sending the level back is the owner's to do: the session itself sends nothing.
    ASSERT_TRUE(m_server->SendAdminMessage("fence"));
    ASSERT_TRUE(m_owner.WaitFor("admin:fence"));
    // Frames of type 60 carry a client's price level, and this owner merely records the change to
    // 2.
    EXPECT_TRUE(m_server->FramesOfType(60).empty());
}

TEST_F(SessionOwnerTest, ASystemKillTellsTheOwnerWhyTheSessionEnded)
{
    ASSERT_TRUE(m_server->SendSystemKill());
    ASSERT_TRUE(m_owner.WaitFor("disconnected:Connection Closed By Korvane"));
    const auto events = m_owner.Events();
    // At least connected, admin and disconnected, which also keeps the index size() - 2 in range.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], "admin:Connection Closed By Korvane");
    // A kill ends the logon, unlike a dropped connection, during whose reconnect IsLoggedOn stays
    // true.
    EXPECT_FALSE(m_session->IsLoggedOn());
}

} // namespace
} // namespace Korvane::testing

// The price session's life against the simulator's price server: greeting and logon,
// reconnect, refused and silent servers, refused logons, logoff and the server's system kill.
#include "session/SessionTestSupport.h"

#include <algorithm>
#include <atomic>
#include <functional>

namespace Korvane::testing {
namespace {

// Serves logon frames (type 1) and reconnect frames (type 34) alike, as their bodies have the same
// layout.
TCPLogonReconnectPacket DecodeLogon(const sim::PeerFrame& frame)
{
    return TCPLogonReconnectPacket(frame.body.data(), static_cast<int>(frame.body.size()));
}

// Gives the place of the first match, or -1. The type is signed so that a caller can test for a
// missing event before comparing places.
ptrdiff_t IndexOf(const std::vector<std::string>& events, const std::string& event)
{
    auto found = std::find(events.begin(), events.end(), event);
    return found == events.end() ? -1 : found - events.begin();
}

using LifecycleTest = PriceSessionTest;

TEST_F(LifecycleTest, TheGreetingIsAnsweredWithOneLogonFrameCarryingEveryField)
{
    // Set before any logon: the level is kept although nothing can be sent yet.
    EXPECT_EQ(m_engine->SetPricingLevel(static_cast<enumPriceLevel>(2)), SocketError);
    m_engine->SetPricingProtocol(static_cast<enumPricingProtocol>(5));
    // The protocol was set before connecting, so the line that PacketDispatchTest sees for a
    // change during a session must not appear.
    EXPECT_EQ(m_log.Count("Protocol should to be set before connecting."), 0u);

    LogOn();
    // A first logon uses frame type 1 only; type 34 is kept for a transport that came back.
    const auto logons = m_server->FramesOfType(1);
    ASSERT_EQ(logons.size(), 1u);
    EXPECT_TRUE(m_server->FramesOfType(34).empty());
    const TCPLogonReconnectPacket packet = DecodeLogon(logons[0]);
    EXPECT_TRUE(packet.IsComplete());
    EXPECT_EQ(packet.GetAccountNumber(), kAccount);
    EXPECT_EQ(packet.GetAPIName(), "RURodizAduvedIZO.dll");
    EXPECT_EQ(packet.GetApiVersion(), m_engine->GetVersionNumber());
    EXPECT_EQ(packet.GetGateKeeperSessionID(), kGuid);
    EXPECT_EQ(packet.GetPriceProtocol(), 5);
    EXPECT_EQ(packet.GetSessionType(), SessionTypePriceClient);
    // The level set before the logon, when SetPricingLevel returned SocketError: it was stored all
    // the same and is sent here.
    EXPECT_EQ(packet.GetPriceLevel(), 2);
    EXPECT_EQ(packet.GetUserID(), "trader");

    EXPECT_EQ(m_recorder.Count("connected"), 1u);
    EXPECT_TRUE(Session().IsLogonAccepted());
    EXPECT_TRUE(m_log.WaitFor("HalPriceQuenSession::open Set Keep Alives"));
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::OnNewPacket Packet(SessionConnected) Connected"), 1u);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::SendLogonPacket PacketType(1)"), 1u);
}

TEST_F(LifecycleTest, AReconnectedTransportAnswersTheGreetingWithOneReconnectFrame)
{
    LogOn();
    DropAndWaitForReconnect();

    const auto reconnects = m_server->FramesOfType(34);
    ASSERT_EQ(reconnects.size(), 1u);
    // The server numbers its connections from 1, so the frame came over the second one, made after
    // the drop.
    EXPECT_EQ(reconnects[0].connection, 2u);
    const auto logons = m_server->FramesOfType(1);
    ASSERT_EQ(logons.size(), 1u);
    // The reconnect packet is built like the logon packet.
    EXPECT_EQ(reconnects[0].body, logons[0].body);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::OnNewPacket Packet(SessionConnected) Reconnected"), 1u);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::handleReconnect:: Enter"), 1u);
    // Still the one from the first logon: a reconnect has its own event and must not report
    // "connected" again.
    EXPECT_EQ(m_recorder.Count("connected"), 1u);
    EXPECT_EQ(m_engine->GetSessionStatus(), Connected);
}

TEST_F(LifecycleTest, ARefusedConnectFailsOpenAndReportsTheSystemsText)
{
    m_server->RefuseConnections(0ms);
    EXPECT_EQ(Open(), SocketError);
    EXPECT_TRUE(m_log.WaitFor("HalPriceQuenSession::open Error Connect To Server"));
    // Only the start is matched, because the rest is the system's text and differs between
    // platforms.
    ASSERT_TRUE(m_recorder.WaitForEventStartingWith("disconnected:", kWait));
    EXPECT_EQ(m_log.Count("CPriceEngineClass::fireDisconnected User Callback OnSessionDisconnected called"), 1u);
    const auto events = m_recorder.Events();
    // The failed connect reports one disconnect and nothing else: no reconnect attempt and no
    // second event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rfind("disconnected:", 0), 0u);
    EXPECT_GT(events[0].size(), std::string("disconnected:").size());  // the system's text
    EXPECT_EQ(m_engine->GetSessionStatus(), Disconnected);
    EXPECT_FALSE(Session().IsLoggedOn());
}

// The server accepts the connection but sends no greeting. The short bound of 300 ms keeps the
// tests that wait in real time quick, and it is the first bound the recording clock sees.
class SilentServerTest : public PriceSessionTest {
protected:
    void AdjustTimings(Timings& timings) override { timings.greetingWaitMs = 300; }
    void AdjustServer(sim::PriceServerOptions& options) override { options.greet = false; }

    // Hands the session a clock that stands still until a wait moves it: every wait's bound is
    // recorded in m_waits, then answer decides how the wait ends (true: woken).
    void UseRecordingClock(std::function<bool(std::chrono::milliseconds)> answer)
    {
        Clock clock;
        clock.now = [this] { return m_now; };
        clock.wait = [this, answer = std::move(answer)](platform::Event&, std::chrono::milliseconds bound) {
            m_waits.push_back(bound);
            return answer(bound);
        };
        // Must be in place before Open, whose wait for the greeting already uses it. The functions
        // refer to the fixture, which therefore has to outlive their use by the session.
        SessionAccess::SetClock(Session(), clock);
    }

    std::chrono::steady_clock::time_point m_now = std::chrono::steady_clock::now();
    std::vector<std::chrono::milliseconds> m_waits;
};

// The waits for the server's answers are the clock's: a clock that says each bound has passed
// ends them at once, and sees the bounds of the timings.
TEST_F(SilentServerTest, TheWaitsForTheServersAnswersEndWhenTheClockSaysTheBoundHasPassed)
{
    // The clock jumps by the full bound and the wait reports that nobody woke it, so each wait is
    // over without real time passing.
    UseRecordingClock([this](std::chrono::milliseconds bound) {
        m_now += bound;
        return false;
    });

    EXPECT_EQ(Open(), SocketError);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::open Wait For Logon Response Failed"), 1u);
    // With the real clock this would hold the test for an hour.
    EXPECT_FALSE(Session().WaitForLogonAnswer(std::chrono::hours(1)));
    // Exactly two waits: 300 ms for the greeting, from the timings, and the hour passed in above.
    // A wait that was begun again would add an entry.
    EXPECT_EQ(m_waits, (std::vector<std::chrono::milliseconds>{300ms, std::chrono::hours(1)}));
}

// The owner's cancel flag ends both waits for the server's answers: one already set keeps
// open from waiting for the greeting at all; one set while the wait for the logon answer runs
// ends it as soon as the waiter is woken, whatever is left of its bound.
TEST_F(SilentServerTest, TheCancelFlagEndsTheWaitsForTheServersAnswers)
{
    std::atomic<bool> cancelled{true};
    Session().SetCancelFlag(&cancelled);
    UseRecordingClock([&](std::chrono::milliseconds bound) {
        // The bound is recorded before this runs, so the size is 1 during the first wait. From the
        // second on the clock moves, or a session that ignored the flag would go round forever on
        // a clock that stands still.
        if (m_waits.size() > 1) m_now += bound;  // a wait that went on regardless ends here
        cancelled = true;                         // as CancelPendingCalls does before it wakes
        return true;
    });

    EXPECT_EQ(Open(), SocketError);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::open Wait For Logon Response Failed"), 1u);
    // The flag was already set, so it must be read before the first wait and not only after
    // waking.
    EXPECT_TRUE(m_waits.empty());

    cancelled = false;
    // The clock's answer sets the flag again during this wait and reports it as woken. The session
    // has to look at the flag then, since the hour has not passed and no answer has come.
    EXPECT_FALSE(Session().WaitForLogonAnswer(std::chrono::hours(1)));
    EXPECT_EQ(m_waits, (std::vector<std::chrono::milliseconds>{std::chrono::hours(1)}));
    // The flag is a local of this test and the session outlives it, so the pointer must be taken
    // back first.
    Session().SetCancelFlag(nullptr);
}

TEST_F(SilentServerTest, AServerThatNeverGreetsFailsOpenAfterTheWait)
{
    EXPECT_EQ(Open(), SocketError);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::open Wait For Logon Response Failed"), 1u);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::open Set Keep Alives"), 0u);
    // The logon frame is the answer to a greeting, so without one nothing may be sent.
    EXPECT_TRUE(m_server->FramesOfType(1).empty());
    EXPECT_FALSE(Session().IsLoggedOn());
    EXPECT_EQ(m_recorder.Count("connected"), 0u);
}

TEST_F(SilentServerTest, PricesBeforeTheGreetingReachNoCallback)
{
    // Turns prices on by hand, so that the missing greeting is the only thing left to hold them
    // back.
    Access::EnablePrices(*m_engine, true);
    int32_t opened = -1;
    Timings timings = Access::GetTimings(*m_engine);
    // The fixture's 300 ms could run out before the frames below are sent; here the greeting does
    // come, only late.
    timings.greetingWaitMs = 10000;
    Access::SetTimings(*m_engine, timings);
    // Open blocks until the greeting, which this thread has yet to send, so it needs a thread of
    // its own. Its result is read only after the join.
    std::thread opener([&] { opened = Open(); });
    ASSERT_TRUE(m_server->Peer().WaitForConnections(1, kWait));
    // Both prices go out ahead of the greeting on one connection, so the client reads them in that
    // order. One is a single price and one a batch, as both ways in must be closed.
    ASSERT_TRUE(m_server->SendFrame(17, PriceRecord(3)));
    ASSERT_TRUE(m_server->SendFrame(40, PriceRecord(7)));
    ASSERT_TRUE(m_server->SendFrame(99, {}));  // the greeting, late
    opener.join();
    ASSERT_EQ(opened, 0);
    ASSERT_TRUE(m_recorder.WaitFor("connected", kWait));
    ASSERT_TRUE(m_server->SendFrame(17, PriceRecord(12)));
    ASSERT_TRUE(m_recorder.WaitForPrices(1, kWait));
    Fence();
    const auto prices = m_recorder.Prices();
    // Contracts 3 and 7 must not turn up late either: prices before the greeting are dropped, not
    // kept for afterwards.
    ASSERT_EQ(prices.size(), 1u);
    EXPECT_EQ(prices[0].decoded.GetContractID(), 12);
}

class RefusedLogonTest : public PriceSessionTest {
protected:
    void AdjustServer(sim::PriceServerOptions& options) override { options.udpPort = 1870; }
};

TEST_F(RefusedLogonTest, ARefusedLogonStoresThePortAndSignalsNothing)
{
    m_server->RefuseNextLogon(NewMachineVerification);
    // Open returns 0 although the logon is refused, because it waits for the greeting only. The
    // verdict on the logon comes separately.
    ASSERT_EQ(Open(), 0);  // greeted
    ASSERT_TRUE(m_server->WaitForLogonAnswers(1, kWait));
    Fence();
    // The port is taken from the answer even when that answer is a refusal.
    EXPECT_EQ(Session().GetUdpPort(), 1870);
    // Two separate states: logged on says that an answer came, accepted says that it was a yes.
    // Code that needs a usable session cannot go by the first alone.
    EXPECT_FALSE(Session().IsLogonAccepted());
    EXPECT_TRUE(Session().IsLoggedOn());  // set by any answer, until the engine's wait gives up
    EXPECT_EQ(m_recorder.Count("connected"), 0u);

    // The engine's give-up: the session is closed and nothing reconnects.
    Session().CloseSession();
    EXPECT_FALSE(Session().IsLoggedOn());
    EXPECT_TRUE(m_server->Peer().WaitForClientClose(kWait));
    EXPECT_EQ(m_engine->GetSessionStatus(), Disconnected);
    EXPECT_EQ(m_server->Peer().ConnectionCount(), 1u);
}

TEST_F(RefusedLogonTest, ARefusedReconnectLeavesTheSessionWithoutACallback)
{
    LogOn();
    EXPECT_EQ(Session().GetUdpPort(), 1870);
    m_server->RefuseNextLogon(30);
    m_server->DropConnection();
    ASSERT_TRUE(m_server->Peer().WaitForFrameOfType(34, kWait).has_value());
    // The count includes the answer to the first logon, so the refused reconnect is the second.
    ASSERT_TRUE(m_server->WaitForLogonAnswers(2, kWait));
    Fence();
    EXPECT_EQ(m_recorder.Count("reconnected:Reconnected"), 0u);
    EXPECT_EQ(m_recorder.Count("connected"), 1u);
    EXPECT_TRUE(Session().IsLoggedOn());
    // The refusal changes nothing the engine shows: its status stays Connected, and the missing
    // reconnected event is the only sign.
    EXPECT_EQ(m_engine->GetSessionStatus(), Connected);
}

TEST_F(LifecycleTest, LogoffSendsOneLogoffFrameAndNoDisconnectEvent)
{
    EXPECT_EQ(m_engine->GetSessionStatus(), Disconnected);
    LogOn();
    EXPECT_EQ(m_engine->GetSessionStatus(), Connected);

    Session().Logoff();
    EXPECT_EQ(m_engine->GetSessionStatus(), Disconnected);
    EXPECT_TRUE(m_server->Peer().WaitForClientClose(kWait));
    const auto logoffs = m_server->FramesOfType(2);
    ASSERT_EQ(logoffs.size(), 1u);
    EXPECT_EQ(logoffs[0].body, (std::vector<unsigned char>{0x04, 0x00, 0x00, 0x00}));
    EXPECT_TRUE(m_server->Peer().WaitForClientClose(kWait));
    EXPECT_FALSE(Session().IsLoggedOn());
    // The event that waits for an answer use is released by the logoff, so it exists only while a
    // session is open.
    EXPECT_FALSE(SessionAccess::HasResponseEvent(Session()));
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::Logoff Sending Logoff."), 1u);
    // Every event is checked by its start, whatever the text behind it, since a wanted logoff must
    // not look like a loss.
    for (const auto& event : m_recorder.Events()) EXPECT_EQ(event.rfind("disconnected:", 0), std::string::npos) << event;
    EXPECT_EQ(m_server->Peer().ConnectionCount(), 1u);
}

TEST_F(LifecycleTest, LogoffOfASessionNeverOpenedOnlyLogsItsEnterAndLeave)
{
    Session().Logoff();
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::Logoff Enter"), 1u);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::Logoff Leave"), 1u);
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::Logoff Session Is Connected."), 0u);
    EXPECT_EQ(m_engine->GetSessionStatus(), Disconnected);
}

TEST_F(LifecycleTest, ASecondOpenReplacesTheConnection)
{
    LogOn();
    Session().Logoff();
    LogOn();
    EXPECT_TRUE(Session().HasConnection());
    // The server's counts run over the whole test. The second logon must use a new connection and
    // type 1 again, not the reconnect frame.
    EXPECT_EQ(m_server->Peer().ConnectionCount(), 2u);
    EXPECT_EQ(m_server->FramesOfType(1).size(), 2u);
    EXPECT_EQ(m_recorder.Count("connected"), 2u);
}

TEST_F(LifecycleTest, ASystemKillReportsAdminMessageThenDisconnectAndNeverReconnects)
{
    LogOn();
    ASSERT_TRUE(m_server->SendSystemKill());
    // The disconnect is the later of the two events, so once it is there the admin message must be
    // in the list too.
    ASSERT_TRUE(m_recorder.WaitFor("disconnected:Connection Closed By Korvane", kWait));
    const auto events = m_recorder.Events();
    const ptrdiff_t admin = IndexOf(events, "admin:Connection Closed By Korvane");
    const ptrdiff_t disconnected = IndexOf(events, "disconnected:Connection Closed By Korvane");
    // Without this a missing admin message would give -1, and the comparison below would pass.
    ASSERT_GE(admin, 0);
    EXPECT_LT(admin, disconnected);
    EXPECT_TRUE(m_server->Peer().WaitForClientClose(kWait));
    EXPECT_FALSE(Session().IsLoggedOn());
    EXPECT_EQ(m_engine->GetSessionStatus(), Disconnected);  // not reconnecting
    EXPECT_EQ(m_recorder.Count("reconnected:Reconnected"), 0u);
    // The server keeps listening, so a client that tried to reconnect would show up as a second
    // connection.
    EXPECT_EQ(m_server->Peer().ConnectionCount(), 1u);
    EXPECT_EQ(m_recorder.Count("disconnected:Connection Closed By Korvane"), 1u);
}

TEST_F(LifecycleTest, DestroyingTheEngineDuringASystemKillWaitsForTheKillThread)
{
    LogOn();
    ASSERT_TRUE(m_server->SendSystemKill());
    // The line shows that the kill has reached the session, so the engine is destroyed while the
    // kill thread may still be at work.
    ASSERT_TRUE(m_log.WaitFor("HalPriceQuenSession::OnNewPacket Packet(SystemKillMessage)"));
    m_engine.reset();  // joins the kill thread before the session goes
    EXPECT_TRUE(m_server->Peer().WaitForClientClose(kWait));
}

TEST_F(LifecycleTest, AnAnswerBeforeAnyGreetingIsIgnored)
{
    // No connection has been greeted: the answer neither logs the session on nor reads the body.
    const unsigned char answer[8] = {0, 0, 0, 0, 0x4E, 0x07, 0, 0};
    // Bytes 4 and 5 of the answer are 0x4E 0x07, low byte first 0x074E = 1870. A port of 0
    // afterwards therefore proves that the body was not read.
    EXPECT_EQ(SessionAccess::OnLogonResponse(Session(), answer, sizeof(answer), false), 1);
    EXPECT_FALSE(Session().IsLoggedOn());
    EXPECT_EQ(Session().GetUdpPort(), 0);
    EXPECT_EQ(m_recorder.Count("connected"), 0u);
}

} // namespace
} // namespace Korvane::testing

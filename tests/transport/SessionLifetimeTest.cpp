// Destroying a session, whatever it is doing, returns promptly and leaves no thread or
// descriptor behind; a reader that outlives the owner's wait for it stays safe.
#include "SessionFixture.h"

#include "platform/TcpListener.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace Korvane::testing {
namespace {

using namespace std::chrono;

// Far longer than any test may take: a destruction that waited for one of these would fail
// its bound.
constexpr int Forever = 600000;

class QuenTcpSessionLifetimeTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        SetTimings([](Timings& t) {
            t.readerExitWaitMs = Forever;
            t.keepAliveIntervalMs = Forever;
            t.keepAliveStopWaitMs = Forever;
            t.reconnectPauseMs = Forever;
        });
    }

    void ExpectPromptDestruction()
    {
        const auto start = steady_clock::now();
        session.reset();
        EXPECT_LT(steady_clock::now() - start, 5s);
        ExpectNothingLeftBehind();
    }
};

// Destruction closes the connection once, whatever state it finds: one close line and one
// keep-alive stop, never a second pair.
TEST_F(QuenTcpSessionLifetimeTest, DestructionClosesOnce)
{
    const struct {
        const char* state;
        std::function<void()> prepare;
    } cases[] = {
        {"never connected", [this] { MakeSession(); }},
        {"connected", [this] { Connect(); }},
        {"connected with keep-alive",
         [this] {
             Connect();
             session->SetSendKeepAlive(true);
         }},
        {"closed on purpose",
         [this] {
             Connect();
             session->CloseConnectionToServer();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        c.prepare();
        ASSERT_FALSE(HasFatalFailure());
        const size_t closes = log.Count("CloseConnectionToServer Executed.");
        const size_t stops = log.Count("SetSendKeepAlive Enter Value(0)");
        session.reset();
        EXPECT_EQ(log.Count("CloseConnectionToServer Executed."), closes + 1);
        EXPECT_EQ(log.Count("SetSendKeepAlive Enter Value(0)"), stops + 1);
        peer.reset();
    }
}

TEST_F(QuenTcpSessionLifetimeTest, WhileConnectedWithKeepAlive)
{
    Connect();
    session->SetReconnectMode(true);
    session->SetSendKeepAlive(true);
    ASSERT_TRUE(peer->WaitForFrameOfType(TransportPacketType::KeepAlive, 10s));
    ExpectPromptDestruction();
    // Destruction is no loss: no report, no reconnect.
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected"}));
    EXPECT_EQ(log.Count("ReconnectThreadProc Enter."), 0u);
}

TEST_F(QuenTcpSessionLifetimeTest, WhilePausingBetweenReconnectAttempts)
{
    Connect();
    session->SetReconnectMode(true);
    peer->StopListening();
    peer->CloseConnection();
    ASSERT_TRUE(log.WaitFor("ReconnectThreadProc Reconnect Attempt Try(1) outof(12)"));
    ASSERT_TRUE(log.WaitFor("CloseConnectionToServer Executed.", 10s, 2));  // the failed attempt's
    ExpectPromptDestruction();
    EXPECT_EQ(log.Count("ReconnectThreadProc Reconnect Attempt Try("), 1u);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected"}));
}

TEST_F(QuenTcpSessionLifetimeTest, WhileAReconnectAttemptIsConnecting)
{
    SetTimings([](Timings& t) { t.tcpConnectTimeoutMs = 0; });  // the system's, minutes
    Connect();
    session->SetReconnectMode(true);
    peer->StopListening();
    // A listener that never accepts, its queue filled by one connection: the next connect
    // gets no answer at all and waits.
    platform::TcpListener silent;
    ASSERT_TRUE(silent.Listen(*platform::ResolveIpv4(address), 1869, 0));
    platform::TcpSocket filler = platform::TcpSocket::Create();
    ASSERT_TRUE(filler.Connect(*platform::ResolveIpv4(address), 1869, 5000));
    peer->CloseConnection();
    ASSERT_TRUE(log.WaitFor("ReconnectThreadProc Reconnect Attempt Try(1) outof(12)"));
    ASSERT_TRUE(log.WaitFor("ConnectToServer Got Socket", 10s, 2));
    const auto start = steady_clock::now();
    session.reset();
    EXPECT_LT(steady_clock::now() - start, 5s);
    filler.Close();
    silent.Close();
    ExpectNothingLeftBehind();
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected"}));
}

TEST_F(QuenTcpSessionLifetimeTest, WhileTheReaderAndKeepAliveAreBlockedInASend)
{
    Connect({.port = 1869, .receiveBufferBytes = 4096, .readOnAccept = false});
    std::atomic<int> sending{0};
    std::mutex taskLock;
    std::string readerTask;
    // The owner answers a frame from its packet callback, on the reader thread, with more than
    // the socket buffers hold while the peer reads nothing.
    recorder.OnPacket([&](QuenTcpSession& s, const ReceivedPacket&) {
        {
            std::lock_guard<std::mutex> guard(taskLock);
            readerTask = CurrentTaskId();
        }
        const std::vector<unsigned char> body(65535, 0x66);
        for (int i = 1; i <= 64; ++i) {
            sending = i;
            if (s.SendPacket(0x60, 65535, body.data()) != 65538) return;
        }
    });
    ASSERT_TRUE(peer->SendFrame(0x11, {}));
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(taskLock);
        return sending.load() >= 2 && IsTaskSleeping(readerTask);
    }));
    // A keep-alive thread stuck behind it, which destruction stops before it breaks the
    // connection.
    const auto tasksBefore = TaskIds();
    session->SetSendKeepAlive(true);
    std::string keepAliveTask;
    for (const auto& task : TaskIds()) {
        if (std::find(tasksBefore.begin(), tasksBefore.end(), task) == tasksBefore.end()) keepAliveTask = task;
    }
    ASSERT_TRUE(WaitUntil([&] { return IsTaskSleeping(keepAliveTask); }));
    ExpectPromptDestruction();
}

TEST_F(QuenTcpSessionLifetimeTest, WhileThePacketCallbackRuns)
{
    Connect();
    std::atomic<bool> returned{false};
    // The callback is still running when destruction begins, and returns only then.
    recorder.OnPacket([&](QuenTcpSession&, const ReceivedPacket&) {
        log.WaitFor("~QuenTcpSession Enter");
        returned = true;
    });
    ASSERT_TRUE(peer->SendFrame(0x11, {}));
    ASSERT_TRUE(recorder.WaitForPackets(1));
    ExpectPromptDestruction();
    EXPECT_TRUE(returned.load());
}

// The owner's wait for a reader is bounded; a reader that outlives it (its packet callback
// still runs) keeps its own events, signals only them, and delivers nothing more.
TEST_F(QuenTcpSessionLifetimeTest, ReaderThatOutlivesTheExitWaitKeepsItsEvents)
{
    SetTimings([](Timings& t) { t.readerExitWaitMs = 50; });
    Connect();
    std::mutex lock;
    std::condition_variable changed;
    bool release = false;
    std::atomic<int> calls{0};
    recorder.OnPacket([&](QuenTcpSession&, const ReceivedPacket&) {
        if (++calls > 1) return;
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return release; });
    });
    ASSERT_TRUE(peer->SendFrame(0x11, {}));
    ASSERT_TRUE(recorder.WaitForPackets(1));
    ASSERT_TRUE(peer->SendFrame(0x12, {}));  // arrives behind the held callback

    session->CloseConnectionToServer();  // gives up waiting for the held reader
    ASSERT_EQ(session->ConnectToServer(), Connected);
    ASSERT_TRUE(peer->WaitForConnections(2, 10s));
    ASSERT_TRUE(peer->SendFrame(0x13, {}));
    ASSERT_TRUE(recorder.WaitForPackets(2));
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();

    // The new reader goes on, and the close waits for it, not for the old one's signal.
    ASSERT_TRUE(peer->SendFrame(0x14, {}));
    ASSERT_TRUE(recorder.WaitForPackets(3));
    session->CloseConnectionToServer();
    const auto packets = recorder.Packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].type, 0x11);
    EXPECT_EQ(packets[1].type, 0x13);
    EXPECT_EQ(packets[2].type, 0x14);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "connected"}));
    ExpectPromptDestruction();
}

} // namespace
} // namespace Korvane::testing

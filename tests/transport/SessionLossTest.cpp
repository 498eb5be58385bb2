// Losing the connection: who notices, who handles it, and what the owner is told; the
// reconnect cycle; a keep-alive thread stuck behind a send that cannot complete.
#include "SessionFixture.h"

#include "platform/TcpListener.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace Korvane::testing {
namespace {

using QuenTcpSessionLossTest = SessionTest;

TEST_F(QuenTcpSessionLossTest, PeerCloseIsReportedOnceAsConnectionClosed)
{
    Connect();
    peer->CloseConnection();
    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    EXPECT_EQ(recorder.DisconnectReasons(), (std::vector<std::string>{"Connection Closed"}));
    EXPECT_EQ(session->GetConnectionState(), Disconnected);
    EXPECT_EQ(log.Count("SocketReaderThreadProc recv Exited with no bytes read."), 1u);
    EXPECT_EQ(log.Count("ReaderDisconnectThreadProc Enter."), 1u);
    EXPECT_EQ(log.Count("fireDisconnect was Not In Reconnect."), 1u);
    EXPECT_TRUE(log.WaitFor("fireDisconnect Leave."));
    EXPECT_EQ(log.Count("ReconnectThreadProc Enter."), 0u);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionLossTest, PeerResetIsReportedOnceInTheSystemsWords)
{
    // A balancer that closes with the client's bytes unread resets the connection: the receive
    // fails, which is not the end of the stream.
    platform::TcpListener balancer;
    ASSERT_TRUE(balancer.Listen(*platform::ParseIpv4(address), 1869));
    MakeSession();
    ASSERT_EQ(session->ConnectToServer(), Connected);
    platform::TcpSocket accepted = balancer.Accept();
    ASSERT_TRUE(accepted.IsOpen());
    const unsigned char body[] = {1, 2, 3, 4};
    ASSERT_GT(session->SendPacket(0x11, sizeof(body), body), 0);
    ASSERT_TRUE(WaitUntil([&] { return accepted.PendingBytes() > 0; }));
    accepted.Close();
    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    EXPECT_EQ(recorder.DisconnectReasons(), (std::vector<std::string>{std::strerror(ECONNRESET)}));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
    balancer.Close();
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionLossTest, ThrowingPacketCallbackEndsTheReaderAndStartsLossHandling)
{
    Connect();
    recorder.OnPacket([](QuenTcpSession&, const ReceivedPacket&) { throw std::runtime_error("owner failed"); });
    ASSERT_TRUE(peer->SendFrame(0x11, Bytes({1})));
    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    EXPECT_EQ(log.Count("SocketReaderThreadProc Exception."), 1u);
    EXPECT_EQ(log.Count("fireDisconnect Was Connected."), 1u);
    EXPECT_TRUE(peer->WaitForClientClose(10s));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionLossTest, ConcurrentFireDisconnectIsHandledByExactlyOneCaller)
{
    StartPeer();
    MakeSession();
    constexpr size_t Rounds = 20;
    for (size_t round = 1; round <= Rounds; ++round) {
        ASSERT_EQ(session->ConnectToServer(), Connected);
        std::barrier start(2);
        auto fire = [&](const char* reason) {
            start.arrive_and_wait();
            session->fireDisconnect(reason);
        };
        std::thread first(fire, "first");
        std::thread second(fire, "second");
        first.join();
        second.join();
        ASSERT_EQ(log.Count("fireDisconnect Was Connected."), round);
        ASSERT_EQ(log.Count("fireDisconnect Was Not Connected."), round);
        ASSERT_EQ(recorder.DisconnectReasons().size(), round);
    }
    EXPECT_EQ(session->GetConnectionState(), Disconnected);
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionLossTest, ServerThatStaysAwayCostsTwelveAttemptsAndOneReport)
{
    Connect();
    session->SetReconnectMode(true);
    peer->StopListening();
    peer->CloseConnection();

    ASSERT_TRUE(log.WaitFor("ReconnectThreadProc Was Not Able To Reconnect."));
    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    for (int attempt = 1; attempt <= 12; ++attempt) {
        EXPECT_EQ(log.Count("ReconnectThreadProc Reconnect Attempt Try(" + std::to_string(attempt) + ") outof(12)"), 1u)
            << attempt;
    }
    EXPECT_EQ(log.Count("ReconnectThreadProc Reconnect Attempt Try("), 12u);
    // Attempts that fail inside the cycle are counted, not reported; the one report carries
    // the reason of the loss that started the cycle.
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_EQ(recorder.DisconnectReasons(), (std::vector<std::string>{"Connection Closed"}));
    EXPECT_EQ(session->GetConnectionState(), Disconnected);
    ExpectNothingLeftBehind();
}

// A server that accepts and closes before its greeting (a balancer whose back end is down):
// each such connection is one more failed attempt, paced by the pause, and the cycle ends as
// for a server that stays away, with the reason of the loss that started it.
TEST_F(QuenTcpSessionLossTest, ServerThatClosesBeforeItsGreetingCostsTwelvePacedAttempts)
{
    preparePeer = [](sim::LoopbackPeer& p) {
        p.SetConnectionHandler([](sim::LoopbackPeer& self, size_t connection) {
            if (connection > 1) self.CloseConnection(connection);
        });
    };
    SetTimings([](Timings& t) { t.reconnectPauseMs = 20; });
    Connect();
    session->SetReconnectMode(true);
    const auto lostAt = std::chrono::steady_clock::now();
    peer->CloseConnection();

    ASSERT_TRUE(log.WaitFor("ReconnectThreadProc Was Not Able To Reconnect."));
    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    EXPECT_GE(std::chrono::steady_clock::now() - lostAt, 11 * 20ms);  // eleven pauses between twelve attempts
    EXPECT_EQ(log.Count("ReconnectThreadProc Reconnect Attempt Try("), 12u);
    EXPECT_EQ(log.Count("ReconnectThreadProc Reconnected."), 0u);
    EXPECT_TRUE(peer->WaitForConnections(13, 10s));
    EXPECT_EQ(recorder.DisconnectReasons(), (std::vector<std::string>{"Connection Closed"}));
    EXPECT_EQ(session->GetConnectionState(), Disconnected);
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionLossTest, ServerBackAtTheThirdAttemptReconnectsAndStaysInReconnectForTheFirstFrame)
{
    // The server greets every new connection after the first, as the price server does.
    preparePeer = [](sim::LoopbackPeer& p) {
        p.SetConnectionHandler([](sim::LoopbackPeer& self, size_t connection) {
            if (connection > 1) self.SendFrameOn(connection, 0x01, Bytes({0x47}));
        });
    };
    Connect();
    session->SetReconnectMode(true);
    log.OnLine("Try(3) outof(12)", [&] { peer->Listen(); });
    peer->StopListening();
    peer->CloseConnection();

    ASSERT_TRUE(recorder.WaitForEvent("reconnected:Reconnected"));
    ASSERT_TRUE(recorder.WaitForPackets(1));
    EXPECT_EQ(log.Count("ReconnectThreadProc Reconnect Attempt Try("), 3u);
    EXPECT_EQ(log.Count("ReconnectThreadProc Reconnected."), 1u);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "connected", "reconnected:Reconnected"}));
    EXPECT_EQ(session->GetConnectionState(), Connected);

    // The greeting was handled in reconnect; the flag clears once its callback has returned.
    ASSERT_TRUE(peer->SendFrame(0x02, {}));
    ASSERT_TRUE(recorder.WaitForPackets(2));
    const auto packets = recorder.Packets();
    EXPECT_EQ(packets[0].type, 0x01);
    EXPECT_TRUE(packets[0].inReconnect);
    EXPECT_FALSE(packets[1].inReconnect);
    EXPECT_FALSE(session->IsInReconnect());
    ExpectNothingLeftBehind();
}

// The first frame of a reconnected connection is being handled when that connection is lost
// (the owner's resubscription finds the send failing): the next cycle has begun before the
// handling returns, and its connection's greeting must still be handled in reconnect.
TEST_F(QuenTcpSessionLossTest, ALossWhileTheFirstFrameIsHandledLeavesTheNextCycleInReconnect)
{
    preparePeer = [](sim::LoopbackPeer& p) {
        p.SetConnectionHandler([](sim::LoopbackPeer& self, size_t connection) {
            if (connection > 1) self.SendFrameOn(connection, 0x01, Bytes({static_cast<int>(connection)}));
        });
    };
    Connect();
    session->SetReconnectMode(true);
    std::atomic<bool> lostOnce{false};
    recorder.OnPacket([&](QuenTcpSession& transport, const ReceivedPacket& packet) {
        if (!packet.inReconnect || lostOnce.exchange(true)) return;
        // The loss as a failed send reports it, then the return only once the next cycle runs.
        transport.fireDisconnect("lost while handling the first frame");
        WaitUntil([&] { return log.Count("ReconnectThreadProc Reconnect Attempt Try(") >= 2; });
    });
    peer->CloseConnection();

    ASSERT_TRUE(recorder.WaitForPackets(2));
    const auto packets = recorder.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].body, Bytes({2}));
    ASSERT_EQ(packets[1].body.size(), 1u);
    EXPECT_GT(packets[1].body[0], 2);     // the greeting of a later connection...
    EXPECT_TRUE(packets[1].inReconnect);  // ...handled in reconnect
    ExpectNothingLeftBehind();
}

// The new connection is lost while the cycle that made it still reports: the second reconnect
// thread finds the cycle running and leaves, and the running cycle takes the loss up.
TEST_F(QuenTcpSessionLossTest, LossWhileTheReconnectIsReportedStartsAnotherCycle)
{
    // The server greets every new connection after the first, as the price server does.
    preparePeer = [](sim::LoopbackPeer& p) {
        p.SetConnectionHandler([](sim::LoopbackPeer& self, size_t connection) {
            if (connection > 1) self.SendFrameOn(connection, 0x01, Bytes({0x47}));
        });
    };
    Connect();
    session->SetReconnectMode(true);
    std::atomic<int> reconnections{0};
    recorder.OnReconnected([&] {
        if (++reconnections > 1) return;
        ASSERT_TRUE(peer->WaitForConnections(2, 10s));
        peer->CloseConnection();
        ASSERT_TRUE(log.WaitFor("ReconnectThreadProc Leave Already Reconneconnecting."));
    });
    peer->CloseConnection();

    ASSERT_TRUE(WaitUntil([&] { return reconnections.load() == 2; }));
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "connected", "reconnected:Reconnected",
                                                           "connected", "reconnected:Reconnected"}));
    EXPECT_EQ(session->GetConnectionState(), Connected);
    EXPECT_TRUE(peer->WaitForConnections(3, 10s));
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionLossTest, KeepAliveNumberingStartsAgainAfterAReconnect)
{
    // The server greets every new connection after the first, as the price server does.
    preparePeer = [](sim::LoopbackPeer& p) {
        p.SetConnectionHandler([](sim::LoopbackPeer& self, size_t connection) {
            if (connection > 1) self.SendFrameOn(connection, 0x01, Bytes({0x47}));
        });
    };
    SetTimings([](Timings& t) { t.keepAliveIntervalMs = 20; });
    Connect();
    session->SetReconnectMode(true);
    session->SetSendKeepAlive(true);
    ASSERT_TRUE(peer->WaitForFrameOfType(TransportPacketType::KeepAlive, 10s, 3));
    peer->CloseConnection();
    ASSERT_TRUE(recorder.WaitForEvent("reconnected:Reconnected"));
    ASSERT_TRUE(peer->WaitForConnections(2, 10s));

    // Two keep-alives of the second connection.
    ASSERT_TRUE(WaitUntil([&] {
        size_t count = 0;
        for (const auto& frame : peer->Frames()) count += frame.connection == 2 ? 1 : 0;
        return count >= 2;
    }));
    std::vector<std::vector<uint32_t>> sequences(3);
    for (const auto& frame : peer->Frames()) {
        ASSERT_EQ(frame.type, TransportPacketType::KeepAlive);
        sequences.at(frame.connection).push_back(LittleEndian32At(frame.body));
    }
    for (size_t connection : {1u, 2u}) {
        for (size_t i = 0; i < sequences[connection].size(); ++i) {
            EXPECT_EQ(sequences[connection][i], i + 1) << "connection " << connection;
        }
    }
    ExpectNothingLeftBehind();
}

// Keep-alives leave every few milliseconds when the peer goes: whichever of the keep-alive
// thread (its send fails) and the reader (its receive ends) finds the loss, it is handled once,
// and no thread waits for itself or for the keep-alive stop bound.
TEST_F(QuenTcpSessionLossTest, KeepAliveSendFailureIsOneLossWithoutAStopWait)
{
    SetTimings([](Timings& t) {
        t.keepAliveIntervalMs = 2;
        t.keepAliveStopWaitMs = 600000;
        t.readerExitWaitMs = 600000;
    });
    Connect();
    session->SetSendKeepAlive(true);
    ASSERT_TRUE(peer->WaitForFrameOfType(TransportPacketType::KeepAlive, 10s, 3));
    peer->CloseConnection();
    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    ASSERT_TRUE(log.WaitFor("fireDisconnect Leave.", 10s, log.Count("fireDisconnect Enter Reason(")));
    EXPECT_EQ(log.Count("fireDisconnect Was Connected."), 1u);
    EXPECT_EQ(log.Count("ShutDownKeepAlive Thread Did Not Die."), 0u);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
    ExpectNothingLeftBehind();
}

// A keep-alive thread that cannot get its frame out (the peer reads nothing, and an owner's
// send holds the lock while blocked) is released by shutting the socket down, and joined; the
// send lock is free afterwards.
TEST_F(QuenTcpSessionLossTest, StuckKeepAliveThreadIsReleasedByShutdownAndJoined)
{
    SetTimings([](Timings& t) { t.keepAliveStopWaitMs = 100; });
    Connect({.port = 1869, .receiveBufferBytes = 4096, .readOnAccept = false});

    std::atomic<int> sending{0};
    std::string senderTask;
    std::mutex taskLock;
    std::thread sender([&] {
        {
            std::lock_guard<std::mutex> guard(taskLock);
            senderTask = CurrentTaskId();
        }
        const std::vector<unsigned char> body(65535, 0x55);
        // Far more than the socket buffers hold: a later send blocks for good.
        for (int i = 1; i <= 64; ++i) {
            sending = i;
            if (session->SendPacket(0x50, 65535, body.data()) != 65538) return;
        }
    });
    // The sender sleeps in a send past the first frame: it holds the send lock.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(taskLock);
        return sending.load() >= 2 && IsTaskSleeping(senderTask);
    }));

    const auto tasksBefore = TaskIds();
    session->SetSendKeepAlive(true);  // its first keep-alive waits for the lock
    std::string keepAliveTask;
    for (const auto& task : TaskIds()) {
        if (std::find(tasksBefore.begin(), tasksBefore.end(), task) == tasksBefore.end()) keepAliveTask = task;
    }
    ASSERT_FALSE(keepAliveTask.empty());
    ASSERT_TRUE(WaitUntil([&] { return IsTaskSleeping(keepAliveTask); }));
    session->SetSendKeepAlive(false);  // waits 100 ms, then shuts the socket down and joins
    EXPECT_EQ(log.Count("ShutDownKeepAlive Thread Did Not Die.  Killing Thread"), 1u);
    EXPECT_EQ(log.Count("ShutDownKeepAlive Handles Closed"), 1u);
    sender.join();

    ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
    EXPECT_EQ(session->GetConnectionState(), Disconnected);
    // The lock is free: this returns at once, writing nothing.
    EXPECT_EQ(session->SendPacket(0x51, 0, nullptr), 0);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
    ExpectNothingLeftBehind();
}

} // namespace
} // namespace Korvane::testing

// A session test: a loopback peer on an address of its own, a QuenTcpSession aimed at it with
// every callback recorded, and the process's descriptor and thread counts from before either
// existed, so a test can check that nothing of them is left behind.
#pragma once

#include "TransportTestSupport.h"

#include "sim/LoopbackPeer.h"

#include <memory>

namespace Korvane::testing {

class SessionTest : public TransportTest {
protected:
    void SetUp() override
    {
        TransportTest::SetUp();
        m_descriptorsBefore = OpenDescriptorCount();
        m_threadsBefore = RunningThreadCount();
    }

    // Runs preparePeer (handlers) before the peer listens, so its threads see them.
    void StartPeer(sim::LoopbackPeerOptions options = {})
    {
        options.listenAtOnce = false;
        peer = std::make_unique<sim::LoopbackPeer>(address, options);
        if (preparePeer) preparePeer(*peer);
        ASSERT_TRUE(peer->Listen()) << address;
    }

    // A session aimed at the test's address with the owner's usual setup: attempt limit 12,
    // size check on, every slot recorded.
    void MakeSession()
    {
        session = std::make_unique<QuenTcpSession>(address, 1869, timings);
        session->SetReconnectAttempts(12);
        session->EnablePacketSizeCheck();
        recorder.Attach(*session);
    }

    // Peer, session, connect; the peer has accepted when this returns.
    void Connect(sim::LoopbackPeerOptions options = {})
    {
        StartPeer(options);
        MakeSession();
        ASSERT_EQ(session->ConnectToServer(), Connected);
        ASSERT_TRUE(peer->WaitForConnections(1, 10s));
    }

    // Destroys the session and the peer, then expects the process to hold the descriptors and
    // threads it held before the test made either.
    void ExpectNothingLeftBehind()
    {
        session.reset();
        peer.reset();
        EXPECT_TRUE(WaitUntil([&] { return RunningThreadCount() == m_threadsBefore; }))
            << RunningThreadCount() << " threads, " << m_threadsBefore << " before";
        // At most as many: a descriptor of the process's own (the shared log's file) may close
        // meanwhile; one left open by the session would show as one more.
        EXPECT_LE(OpenDescriptorCount(), m_descriptorsBefore);
    }

    size_t DescriptorsBefore() const { return m_descriptorsBefore; }

    // Declared so that the log watcher outlives everything that logs, and the recorder
    // outlives the session that calls it.
    LogWatcher log;
    const std::string address = NextLoopbackAddress();
    std::unique_ptr<sim::LoopbackPeer> peer;
    std::function<void(sim::LoopbackPeer&)> preparePeer;
    SessionRecorder recorder;
    std::unique_ptr<QuenTcpSession> session;

private:
    size_t m_descriptorsBefore = 0;
    size_t m_threadsBefore = 0;
};

} // namespace Korvane::testing

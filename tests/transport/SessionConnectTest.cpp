// Connecting: success and the second call, a host that cannot be found, a refused connect.
#include "SessionFixture.h"

#include <cstring>

namespace Korvane::testing {
namespace {

using QuenTcpSessionConnectTest = SessionTest;

TEST_F(QuenTcpSessionConnectTest, ConnectsOnceAndReportsAlreadyConnected)
{
    Connect();
    EXPECT_EQ(session->GetConnectionState(), Connected);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected"}));

    // The second call returns Connected from the existing connection: the event list stays at one
    // "connected" and the peer still counts one connection.
    EXPECT_EQ(session->ConnectToServer(), Connected);
    EXPECT_EQ(log.Count("ConnectToServer Already Connected."), 1u);
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected"}));
    EXPECT_EQ(peer->ConnectionCount(), 1u);

    session->CloseConnectionToServer();
    EXPECT_EQ(session->GetConnectionState(), Disconnected);
    EXPECT_TRUE(peer->WaitForClientClose(10s));
    // Closing on purpose is no loss: nothing is reported.
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected"}));
    // Destroys the session and the peer before counting threads and descriptors, so neither
    // pointer may be used after it.
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionConnectTest, HostNotFoundCallsNoCallback)
{
    // Built by hand because MakeSession would aim at the loopback address; the reserved .invalid
    // domain never resolves.
    session = std::make_unique<QuenTcpSession>("no-such-host.invalid", 1869, timings);
    recorder.Attach(*session);
    EXPECT_EQ(session->ConnectToServer(), Disconnected);
    EXPECT_EQ(log.Count("ConnectToServer Host Not Found."), 1u);
    EXPECT_EQ(log.Count("fireDisconnect Enter Reason(Host Not Found)"), 1u);
    // The failure does go through fireDisconnect, but it finds no connection to lose, so the
    // recorder stays empty.
    EXPECT_EQ(log.Count("fireDisconnect Was Not Connected."), 1u);
    EXPECT_TRUE(recorder.Events().empty());
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionConnectTest, RefusedConnectReportsTheSystemTextOnceAndKeepsTheSocketUntilClosed)
{
    MakeSession();  // nobody listens on the address
    EXPECT_EQ(session->ConnectToServer(), Disconnected);
    EXPECT_EQ(log.Count("ConnectToServer Not Connected To Server."), 1u);
    // Unlike a host that is not found, a refused connect does reach the disconnect callback.
    EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"disconnected"}));
    EXPECT_EQ(recorder.DisconnectReasons(), (std::vector<std::string>{std::strerror(ECONNREFUSED)}));

    // The failed attempt's socket stays until CloseConnectionToServer closes it.
    EXPECT_EQ(OpenDescriptorCount(), DescriptorsBefore() + 1);
    session->CloseConnectionToServer();
    EXPECT_EQ(OpenDescriptorCount(), DescriptorsBefore());
    // Closing the leftover socket must not report the same failure a second time.
    EXPECT_EQ(recorder.Events().size(), 1u);
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionConnectTest, SendWhileDisconnectedWritesNothing)
{
    StartPeer();
    MakeSession();
    const unsigned char body[4] = {1, 2, 3, 4};
    // A connected session would return 7 here, the 3 header bytes plus 4 of body; 0 means nothing
    // was written.
    EXPECT_EQ(session->SendPacket(0x3C, 4, body), 0);
    // The peer is listening, so a count of zero shows that sending does not connect by itself.
    EXPECT_EQ(peer->ConnectionCount(), 0u);
    EXPECT_TRUE(recorder.Events().empty());
    ExpectNothingLeftBehind();
}

} // namespace
} // namespace Korvane::testing

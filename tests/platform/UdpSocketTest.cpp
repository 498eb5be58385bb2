// The datagram socket: a datagram larger than the buffer is reported with its full length,
// a connected socket takes only its peer's datagrams, and Shutdown wakes a blocked receive.
#include "common/LoopbackAddress.h"
#include "platform/UdpSocket.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Korvane::platform {
namespace {

Ipv4Endpoint Loopback(uint16_t port = 0)
{
    return Ipv4Endpoint{*ResolveIpv4(testing::NextLoopbackAddress()), port};
}

struct Pair {
    UdpSocket server = UdpSocket::Create();
    UdpSocket client = UdpSocket::Create();
    Pair()
    {
        EXPECT_TRUE(server.Bind(Loopback()));
        EXPECT_TRUE(client.Bind(Ipv4Endpoint{server.LocalEndpoint().address, 0}));
        EXPECT_TRUE(client.Connect(server.LocalEndpoint()));
    }
};

TEST(UdpSocketTest, ReportsWhatFitsAndTheFullLengthOfEachDatagram)
{
    struct Case {
        size_t length;
        size_t capacity;
    };
    Pair pair;
    for (const Case& c : {Case{86, 86}, Case{200, 86}, Case{20, 344}, Case{1, 1}}) {
        SCOPED_TRACE(std::to_string(c.length) + " into " + std::to_string(c.capacity));
        const std::vector<unsigned char> sent(c.length, 0x5A);
        ASSERT_EQ(pair.server.SendTo(sent.data(), sent.size(), pair.client.LocalEndpoint()), static_cast<int64_t>(c.length));
        std::vector<unsigned char> buffer(c.capacity + 8, 0);
        const Datagram got = pair.client.Receive(buffer.data(), c.capacity);
        ASSERT_FALSE(got.Failed());
        EXPECT_EQ(got.length, static_cast<int64_t>(c.length));
        EXPECT_EQ(got.received, static_cast<int64_t>(std::min(c.length, c.capacity)));
        EXPECT_EQ(got.Truncated(), c.length > c.capacity);
        EXPECT_EQ(got.sender, pair.server.LocalEndpoint());
        // Nothing is written behind the capacity.
        EXPECT_EQ(buffer[c.capacity], 0);
    }
}

TEST(UdpSocketTest, AConnectedSocketTakesOnlyItsPeersDatagrams)
{
    Pair pair;
    UdpSocket stranger = UdpSocket::Create();
    ASSERT_TRUE(stranger.Bind(Ipv4Endpoint{pair.server.LocalEndpoint().address, 0}));
    const unsigned char foreign[3] = {9, 9, 9};
    const unsigned char own[2] = {1, 2};
    ASSERT_EQ(stranger.SendTo(foreign, sizeof(foreign), pair.client.LocalEndpoint()), 3);
    ASSERT_EQ(pair.server.SendTo(own, sizeof(own), pair.client.LocalEndpoint()), 2);
    unsigned char buffer[16];
    const Datagram got = pair.client.Receive(buffer, sizeof(buffer));
    EXPECT_EQ(got.received, 2);
    EXPECT_EQ(got.sender, pair.server.LocalEndpoint());
    // And the connected socket's sends reach the peer.
    ASSERT_EQ(pair.client.Send(own, sizeof(own)), 2);
    EXPECT_EQ(pair.server.Receive(buffer, sizeof(buffer)).sender, pair.client.LocalEndpoint());
}

TEST(UdpSocketTest, ShutdownEndsABlockedReceive)
{
    for (bool connected : {true, false}) {
        SCOPED_TRACE(connected ? "connected" : "bound only");
        Pair pair;
        UdpSocket& socket = connected ? pair.client : pair.server;
        Datagram got;
        got.received = 99;
        std::thread reader([&] {
            unsigned char buffer[16];
            got = socket.Receive(buffer, sizeof(buffer));
        });
        socket.Shutdown();
        reader.join();
        EXPECT_LE(got.received, 0);  // no datagram: 0 after the shutdown, or an error
        socket.Close();
        EXPECT_FALSE(socket.IsOpen());
        unsigned char byte = 0;
        EXPECT_TRUE(socket.Receive(&byte, 1).Failed());
    }
}

} // namespace
} // namespace Korvane::platform

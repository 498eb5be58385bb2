// The datagram socket: a datagram larger than the buffer is reported with its full length,
// alone or among others in a batch receive, a connected socket takes only its peer's
// datagrams, and Shutdown wakes a blocked receive.
#include "common/LoopbackAddress.h"
#include "platform/UdpSocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <thread>
#include <vector>

namespace Korvane::platform {
namespace {

// Port 0 lets the system choose a free port, which LocalEndpoint reports after the bind. The
// result is dereferenced unchecked, so the address must resolve.
Ipv4Endpoint Loopback(uint16_t port = 0)
{
    return Ipv4Endpoint{*ResolveIpv4(testing::NextLoopbackAddress()), port};
}

// Two sockets on one loopback address. The client is connected to the server, but the server is
// only bound, so it names a destination for each send and can receive from anyone. The order of
// the steps matters: the client needs the port the server's bind obtained. Failures are reported
// with EXPECT because the fatal ASSERT macros cannot be used in a constructor.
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
    // An exact fit, a cut datagram, a short one and a single byte. For 200 into 86, length must
    // say 200, received 86, and Truncated must be true.
    for (const Case& c : {Case{86, 86}, Case{200, 86}, Case{20, 344}, Case{1, 1}}) {
        SCOPED_TRACE(std::to_string(c.length) + " into " + std::to_string(c.capacity));
        const std::vector<unsigned char> sent(c.length, 0x5A);
        ASSERT_EQ(pair.server.SendTo(sent.data(), sent.size(), pair.client.LocalEndpoint()), static_cast<int64_t>(c.length));
        // Eight zero bytes follow the capacity. The payload is 0x5A, so a write beyond the
        // capacity shows as a nonzero byte there.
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

TEST(UdpSocketTest, ABatchReceiveReportsEachDatagramInArrivalOrderCutToItsSlot)
{
    // More datagrams than slots: the rest come with the next receive. Each datagram's bytes
    // say which it is, so a slot that shows another's bytes is caught.
    const size_t lengths[] = {86, 200, 20, 1, 86, 87, 3};
    // The slot size splits the lengths: 86 just fits, while 87 and 200 are cut to 86 bytes.
    constexpr size_t kSlot = 86;
    Pair pair;
    for (size_t i = 0; i < std::size(lengths); ++i) {
        const std::vector<unsigned char> sent(lengths[i], static_cast<unsigned char>(0xA0 + i));
        ASSERT_EQ(pair.server.SendTo(sent.data(), sent.size(), pair.client.LocalEndpoint()),
                  static_cast<int64_t>(sent.size()));
    }
    // Seven datagrams into three slots take at least three receives, with the same batch filled
    // again each time.
    DatagramBatch batch(3, kSlot);
    size_t next = 0;
    // A receive may return fewer datagrams than there are slots, so progress is counted in
    // datagrams, not in calls. The fatal check that count is above 0 keeps a failing receive from
    // looping forever.
    while (next < std::size(lengths)) {
        const int64_t count = pair.client.ReceiveBatch(batch);
        ASSERT_GT(count, 0);
        ASSERT_LE(count, 3);
        ASSERT_EQ(batch.Count(), static_cast<size_t>(count));
        for (size_t slot = 0; slot < batch.Count(); ++slot, ++next) {
            // Stops before lengths is read out of range, should a batch report more datagrams than
            // were sent.
            ASSERT_LT(next, std::size(lengths));
            SCOPED_TRACE("datagram " + std::to_string(next) + " in slot " + std::to_string(slot));
            const Datagram got = batch.At(slot);
            EXPECT_EQ(got.length, static_cast<int64_t>(lengths[next]));
            EXPECT_EQ(got.received, static_cast<int64_t>(std::min(lengths[next], kSlot)));
            EXPECT_EQ(got.Truncated(), lengths[next] > kSlot);
            EXPECT_EQ(got.sender, pair.server.LocalEndpoint());
            const unsigned char* bytes = batch.Bytes(slot);
            // Only the received bytes are compared: for datagram 1 that is 86 bytes of 0xA1,
            // although its length is 200.
            EXPECT_TRUE(std::all_of(bytes, bytes + got.received, [&](unsigned char b) { return b == 0xA0 + next; }));
        }
        // A slot behind the last filled one reports nothing.
        EXPECT_TRUE(batch.At(batch.Count()).Failed());
    }
}

TEST(UdpSocketTest, AConnectedSocketTakesOnlyItsPeersDatagrams)
{
    Pair pair;
    UdpSocket stranger = UdpSocket::Create();
    // The stranger shares the server's address and differs only in its port, so a filter on the
    // address alone would let it through.
    ASSERT_TRUE(stranger.Bind(Ipv4Endpoint{pair.server.LocalEndpoint().address, 0}));
    const unsigned char foreign[3] = {9, 9, 9};
    const unsigned char own[2] = {1, 2};
    // The stranger sends first, so without the filter its 3 bytes would be the first thing
    // received. Its send still succeeds, as a datagram's sender is not told that the receiver
    // drops it.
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

// One segmented send arrives as datagrams of the segment size, the last one shorter, each
// with its own bytes in order.
TEST(UdpSocketTest, ASegmentedSendArrivesAsDatagramsOfTheSegmentSize)
{
    Pair pair;
    // SendSegments takes no destination, so the server has to be connected as well.
    ASSERT_TRUE(pair.server.Connect(pair.client.LocalEndpoint()));
    // 298 bytes, which segments of 86 cut into 86, 86, 86 and 40.
    std::vector<unsigned char> bytes(3 * 86 + 40);
    // Bytes 0 to 85 hold 1, bytes 86 to 171 hold 2, and the last 40 hold 4. No value is 0, so a
    // byte left unwritten in the zeroed buffer cannot pass for data.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i / 86 + 1);
    // The result counts the bytes of all segments together, not the datagrams.
    ASSERT_EQ(pair.server.SendSegments(bytes.data(), bytes.size(), 86), static_cast<int64_t>(bytes.size()));
    for (size_t datagram = 0; datagram < 4; ++datagram) {
        // Larger than a segment, so a send that was not split would show up as a longer datagram
        // instead of being cut to the expected size.
        std::vector<unsigned char> buffer(200, 0);
        const Datagram got = pair.client.Receive(buffer.data(), buffer.size());
        ASSERT_FALSE(got.Failed());
        const size_t expected = datagram < 3 ? 86 : 40;
        ASSERT_EQ(got.length, static_cast<int64_t>(expected)) << "datagram " << datagram;
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(expected),
                             static_cast<unsigned char>(datagram + 1)),
                  static_cast<ptrdiff_t>(expected));
    }
    // A segment size of 0 could never use up the bytes, and is refused with -1.
    EXPECT_EQ(pair.server.SendSegments(bytes.data(), bytes.size(), 0), -1);
}

TEST(UdpSocketTest, ShutdownEndsABlockedReceive)
{
    for (bool batched : {false, true}) {
        for (bool connected : {true, false}) {
            SCOPED_TRACE(std::string(batched ? "batch, " : "single, ") + (connected ? "connected" : "bound only"));
            Pair pair;
            // The client has a peer and the server has none. On Linux, shutdown of an unconnected
            // datagram socket reports ENOTCONN, so the bound-only case needs its own run.
            UdpSocket& socket = connected ? pair.client : pair.server;
            DatagramBatch batch(4, 16);
            // Neither an error nor an empty result, so the single receive passes only if the
            // reader stored its own. It is read after the join, which makes the plain variable
            // enough.
            int64_t got = 99;
            std::thread reader([&] {
                unsigned char buffer[16];
                got = batched ? socket.ReceiveBatch(batch) : socket.Receive(buffer, sizeof(buffer)).received;
            });
            // The reader may be blocked already or not yet in its call. Both orders must end it,
            // otherwise the join below hangs.
            socket.Shutdown();
            reader.join();
            // No datagram: an error, or after the shutdown nothing (a batch may report empty
            // datagrams).
            if (batched) {
                for (size_t slot = 0; slot < batch.Count(); ++slot) EXPECT_EQ(batch.At(slot).received, 0);
            } else {
                EXPECT_LE(got, 0);
            }
            // Closed only once the reader has ended: a closed descriptor's number can be reused
            // while another thread still receives on it.
            socket.Close();
            EXPECT_FALSE(socket.IsOpen());
            unsigned char byte = 0;
            EXPECT_TRUE(socket.Receive(&byte, 1).Failed());
            // A failed batch receive also empties the batch, so its slots cannot be taken for
            // datagrams of an earlier call.
            EXPECT_EQ(socket.ReceiveBatch(batch), -1);
            EXPECT_EQ(batch.Count(), 0u);
        }
    }
}

} // namespace
} // namespace Korvane::platform

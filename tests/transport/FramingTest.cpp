/*
 * Checks the framing in both directions: the writer turns a type and a body into bytes, and the
 * readers turn a byte stream, cut at arbitrary points, back into the same frames. Most tests build
 * their input with the writer and compare what comes out, while the first writer test fixes the
 * bytes literally so that both sides cannot be wrong together. Receiving follows a fixed order:
 * fill the chunk buffer, report the count, then take each finished frame and advance before the
 * next chunk. The last test runs the whole loop over a simulated receive call.
 */
#include "transport/FrameReassembler.h"
#include "transport/TcpRawPacketReader.h"
#include "transport/TcpRawPacketWriter.h"
#include "transport/TransportPacketTypes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Korvane {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes Frame(uint8_t type, const Bytes& body)
{
    TcpRawPacketWriter writer(type, body.data(), 0, static_cast<int32_t>(body.size()));
    return writer.BuildFrame();
}

// Each byte is 7 more than the last, modulo 256: seed 1 gives 1, 8, 15. As 7 is odd, a value
// recurs only after 256 bytes, so a lost, doubled or shifted byte shows in the comparison.
Bytes Payload(size_t length, unsigned char seed)
{
    Bytes body(length);
    for (size_t i = 0; i < length; ++i) body[i] = static_cast<unsigned char>(seed + i * 7);
    return body;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Feeds a stream to a reassembler in chunks of the given sizes (the last size repeats) and
// returns every frame it yields.
std::vector<std::unique_ptr<TcpRawPacket>> Reassemble(const Bytes& stream, std::vector<size_t> chunkSizes,
                                                      int32_t capacity = 60000)
{
    // The copies below are not checked against this capacity, so no chunk size may exceed it. The
    // packets returned outlive this reassembler and must hold their own bodies.
    FrameReassembler frames(capacity);
    std::vector<std::unique_ptr<TcpRawPacket>> out;
    size_t offset = 0;
    size_t chunk = 0;
    while (offset < stream.size()) {
        // For {5, 1, 7, 3} the chunks are 5, 1, 7, 3, 3 and so on, the last one cut to what
        // remains. The list must not be empty, and its last size must not be 0, or the loop would
        // make no progress.
        const size_t size = std::min(chunkSizes[std::min(chunk++, chunkSizes.size() - 1)], stream.size() - offset);
        std::memcpy(frames.ChunkBuffer(), stream.data() + offset, size);
        offset += size;
        frames.Received(static_cast<int32_t>(size));
        // One chunk may finish several frames, so they are drained before the buffer is filled
        // again. Advance comes after BuildPacket, as it moves on from the current frame.
        while (frames.HasFrame()) {
            out.push_back(frames.BuildPacket());
            frames.Advance();
        }
    }
    return out;
}

TEST(TcpRawPacketWriterTest, WritesHeaderThenBody)
{
    const Bytes payload = {0x10, 0x20, 0x30, 0x40, 0x50};
    EXPECT_EQ(Frame(0x03, payload), (Bytes{0x03, 0x05, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50}));

    const Bytes long300 = Frame(0x11, Payload(300, 1));
    ASSERT_EQ(long300.size(), 303u);
    // 300 is 0x012C, and the low byte goes first.
    EXPECT_EQ(long300[1], 0x2C);
    EXPECT_EQ(long300[2], 0x01);

    // The client's first keep-alive of a connection.
    EXPECT_EQ(Frame(TransportPacketType::KeepAlive, {0x01, 0x00, 0x00, 0x00}),
              (Bytes{0xFE, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Frame(0x02, {}), (Bytes{0x02, 0x00, 0x00}));
}

TEST(TcpRawPacketWriterTest, CopiesFromOffsetAndRefusesWhatCannotBeFramed)
{
    const Bytes source = {9, 9, 1, 2, 3};
    TcpRawPacketWriter fromOffset(0x04, source.data(), 2, 3);
    EXPECT_EQ(fromOffset.BuildFrame(), (Bytes{0x04, 0x03, 0x00, 1, 2, 3}));

    // One byte more than the 16-bit length field can express. The writer refuses it and gives an
    // empty frame instead of one whose length has wrapped to 0; 65535 still fits and makes 65538
    // bytes with the header.
    const Bytes big(65536, 0);
    TcpRawPacketWriter tooLong(0x04, big.data(), 0, 65536);
    EXPECT_FALSE(tooLong.IsValid());
    EXPECT_TRUE(tooLong.BuildFrame().empty());
    TcpRawPacketWriter negative(0x04, big.data(), 0, -1);
    EXPECT_FALSE(negative.IsValid());
    TcpRawPacketWriter largest(0x04, big.data(), 0, 65535);
    EXPECT_EQ(largest.BuildFrame().size(), 65538u);
}

struct ChunkingCase {
    const char* name;
    std::vector<size_t> chunkSizes;
};

class ReassemblyChunkingTest : public ::testing::TestWithParam<ChunkingCase> {};

// However the stream is cut, the same frames come out, byte for byte and in order.
TEST_P(ReassemblyChunkingTest, RebuildsEveryFrame)
{
    // The bodies include an empty one, a single byte, and two above 255 bytes, which need the high
    // length byte.
    const std::vector<std::pair<uint8_t, Bytes>> sent = {
        {0x11, Payload(86, 3)}, {0x63, {}}, {0x28, Payload(258, 5)}, {0x36, Payload(1, 9)}, {0x3A, Payload(4000, 11)}};
    Bytes stream;
    for (const auto& [type, body] : sent) stream = Concat({stream, Frame(type, body)});

    const auto frames = Reassemble(stream, GetParam().chunkSizes);
    ASSERT_EQ(frames.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(frames[i]->Type(), sent[i].first) << i;
        EXPECT_EQ(frames[i]->Length(), static_cast<int32_t>(sent[i].second.size())) << i;
        EXPECT_EQ(frames[i]->body, sent[i].second) << i;
    }
}

// The sizes in header_edges put the cuts exactly between headers and bodies: the first header, its
// 86 bytes, the whole empty frame, the third header, its 258 bytes. The single size in "whole" is
// cut down to the stream's length.
INSTANTIATE_TEST_SUITE_P(Chunks, ReassemblyChunkingTest,
                         ::testing::Values(ChunkingCase{"whole", {60000}}, ChunkingCase{"bytes", {1}},
                                           ChunkingCase{"pairs", {2}}, ChunkingCase{"odd", {5, 1, 7, 3}},
                                           ChunkingCase{"header_edges", {3, 86, 3, 3, 258}},
                                           ChunkingCase{"big", {1000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream cut into two chunks at every point: each frame is handed on whole and unchanged,
// whether it lies in one chunk or straddles both, and a frame that straddles the cut survives
// the second chunk being received over the first one in the same buffer.
TEST(ReassemblyTest, EveryCutPointOfTwoChunks)
{
    const std::vector<std::pair<uint8_t, Bytes>> sent = {
        {0x11, Payload(86, 3)}, {0x63, {}}, {0x28, Payload(258, 5)}, {0x11, Payload(86, 9)}};
    Bytes stream;
    for (const auto& [type, body] : sent) stream = Concat({stream, Frame(type, body)});

    // The stream is 89 + 3 + 261 + 89 = 442 bytes, so the cut runs from 1 to 441 and neither chunk
    // is ever empty.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        FrameReassembler frames(60000);
        std::vector<std::pair<uint8_t, Bytes>> seen;
        for (const auto& [from, to] : {std::pair<size_t, size_t>{0, cut}, {cut, stream.size()}}) {
            // Garbage behind the chunk: nothing may be read past what arrived.
            std::memset(frames.ChunkBuffer(), 0xEE, stream.size());
            std::memcpy(frames.ChunkBuffer(), stream.data() + from, to - from);
            frames.Received(static_cast<int32_t>(to - from));
            while (frames.HasFrame()) {
                const TcpFrameView view(frames.Current());
                // Copies the body out before Advance, since the view only points at the
                // reassembler's memory.
                seen.emplace_back(view.Type(), Bytes(view.body, view.body + view.bodySize));
                EXPECT_EQ(view.Length(), static_cast<int32_t>(view.bodySize)) << "cut " << cut;
                frames.Advance();
            }
        }
        EXPECT_EQ(seen, sent) << "cut " << cut;
    }
}

TEST(ReassemblyTest, OneFrameInAChunkLeavesNoLeftover)
{
    const Bytes frame = Frame(0x11, Payload(10, 1));
    TcpRawPacketReader reader(60000);
    std::memcpy(reader.ChunkBuffer(), frame.data(), frame.size());
    reader.Process(static_cast<int32_t>(frame.size()));
    EXPECT_TRUE(reader.IsComplete());
    EXPECT_EQ(reader.UnreadCount(), 0);
}

TEST(ReassemblyTest, ThreeFramesAndTwoBytesOfAFourth)
{
    const Bytes a = Frame(0x11, Payload(20, 1)), b = Frame(0x12, Payload(5, 2)), c = Frame(0x13, {});
    const Bytes d = Frame(0x14, Payload(30, 4));
    FrameReassembler frames(60000);
    // 23 + 8 + 3 + 2 = 36 bytes: three whole frames, then the type and low length byte of the
    // fourth.
    const Bytes first = Concat({a, b, c, Bytes(d.begin(), d.begin() + 2)});
    std::memcpy(frames.ChunkBuffer(), first.data(), first.size());
    frames.Received(static_cast<int32_t>(first.size()));

    std::vector<uint8_t> types;
    while (frames.HasFrame()) {
        types.push_back(frames.BuildPacket()->Type());
        frames.Advance();
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{0x11, 0x12, 0x13}));
    // After the third Advance the two leftover bytes belong to the current frame. Its length is
    // not known until the third header byte arrives.
    EXPECT_FALSE(frames.Current().IsHeaderComplete());

    // The next chunk brings the third header byte and the body.
    const Bytes rest(d.begin() + 2, d.end());
    std::memcpy(frames.ChunkBuffer(), rest.data(), rest.size());
    frames.Received(static_cast<int32_t>(rest.size()));
    ASSERT_TRUE(frames.HasFrame());
    const auto fourth = frames.BuildPacket();
    EXPECT_EQ(fourth->Type(), 0x14);
    EXPECT_EQ(fourth->body, Payload(30, 4));
}

TEST(ReassemblyTest, HeaderSplitOneTwoAndBodyOverThreeChunks)
{
    const Bytes body = Payload(90, 8);
    const Bytes frame = Frame(0x28, body);
    const auto frames = Reassemble(frame, {1, 2, 30, 30, 30});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->Type(), 0x28);
    EXPECT_EQ(frames[0]->body, body);
}

TEST(ReassemblyTest, ZeroLengthCompletesWithTheHeader)
{
    TcpRawPacketReader reader(60000);
    const Bytes frame = {0x63, 0x00};
    std::memcpy(reader.ChunkBuffer(), frame.data(), 2);
    reader.Process(2);
    EXPECT_FALSE(reader.IsHeaderComplete());
    // Each chunk is written from the start of the buffer, so the missing header byte goes to index
    // 0. With a declared length of 0 the frame is complete at once, without waiting for a body
    // byte.
    reader.ChunkBuffer()[0] = 0x00;
    reader.Process(1);
    EXPECT_TRUE(reader.IsComplete());
    EXPECT_EQ(reader.DeclaredLength(), 0);
    EXPECT_EQ(TcpRawPacket(reader).body.size(), 0u);
}

TEST(ReassemblyTest, IncompleteFrameCarriesOnlyWhatArrived)
{
    // What the session hands on for an oversized frame: the header and the body so far.
    const Bytes frame = Frame(0x28, Payload(344, 1));
    TcpRawPacketReader reader(60000);
    std::memcpy(reader.ChunkBuffer(), frame.data(), 100);
    reader.Process(100);
    ASSERT_TRUE(reader.IsHeaderComplete());
    EXPECT_FALSE(reader.IsComplete());
    reader.SetType(TransportPacketType::PacketDetectionTripped);
    const TcpRawPacket packet(reader);
    EXPECT_EQ(packet.Type(), 0xFC);
    // The length remains the declared 344, although only 100 - 3 = 97 body bytes have arrived.
    // Code that reads such a packet must go by the size of the body, not by Length.
    EXPECT_EQ(packet.Length(), 344);
    EXPECT_EQ(packet.body, Bytes(frame.begin() + 3, frame.begin() + 100));
}

TEST(ReassemblyTest, CountsBeyondTheCapacityAreClamped)
{
    TcpRawPacketReader reader(8);
    std::memset(reader.ChunkBuffer(), 0, 8);
    // The count is cut to the capacity of 8: three bytes make the header of an empty frame, and
    // five stay unread.
    reader.Process(1000);  // never reads past the chunk buffer
    EXPECT_TRUE(reader.IsComplete());  // 00 00 00: a zero-length frame
    EXPECT_EQ(reader.UnreadCount(), 5);

    const Bytes leftover(20, 0x11);
    // The same bound for a reader that starts with bytes left over from another: 20 are offered to
    // a capacity of 8.
    TcpRawPacketReader carried(8, leftover.data(), 20);
    carried.Process(20);
    EXPECT_LE(carried.UnreadCount(), 8);
}

TEST(ReadFramesTest, ReadsUntilTheStreamEnds)
{
    const Bytes stream = Concat({Frame(0x01, Payload(7, 1)), Frame(0x02, Payload(300, 2))});
    size_t offset = 0;
    auto receive = [&](unsigned char* buffer, int32_t capacity) -> int64_t {
        // At most 13 bytes per call, so both headers and bodies arrive in pieces. Once the 313
        // bytes are used up n is 0, which stands for the end of the stream.
        const size_t n = std::min<size_t>({static_cast<size_t>(capacity), stream.size() - offset, 13});
        std::memcpy(buffer, stream.data() + offset, n);
        offset += n;
        return static_cast<int64_t>(n);
    };
    std::vector<uint8_t> types;
    // The second frame takes 303 bytes, far more than the capacity of 64: the capacity bounds a
    // chunk, not a frame. The result is the 0 that the last receive returned.
    const int64_t end = ReadFrames(64, receive, [&](std::unique_ptr<TcpRawPacket> packet) {
        types.push_back(packet->Type());
        return true;
    });
    EXPECT_EQ(end, 0);
    EXPECT_EQ(types, (std::vector<uint8_t>{0x01, 0x02}));
}

} // namespace
} // namespace Korvane

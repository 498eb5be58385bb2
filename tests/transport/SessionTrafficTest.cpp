// Frames in both directions: sending under the lock, the size check, the transport's own
// frame types and the client's keep-alives.
#include "SessionFixture.h"

#include <array>
#include <latch>
#include <thread>

namespace Korvane::testing {
namespace {

using QuenTcpSessionTrafficTest = SessionTest;

std::vector<unsigned char> Pattern(size_t length, unsigned char seed)
{
    std::vector<unsigned char> body(length);
    for (size_t i = 0; i < length; ++i) body[i] = static_cast<unsigned char>(seed * 31 + i);
    return body;
}

TEST_F(QuenTcpSessionTrafficTest, SendWritesHeaderAndBodyOnly)
{
    Connect();
    const auto body = Bytes({0xDE, 0xAD, 0xBE, 0xEF});
    EXPECT_EQ(session->SendPacket(0x3C, 4, body.data()), 7);
    const auto frame = peer->WaitForFrame(0, 10s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type, 0x3C);
    EXPECT_EQ(frame->body, body);

    // The largest frame leaves whole even though the peer takes it from its socket in many
    // pieces; a second frame follows it exactly.
    const auto largest = Pattern(65535, 7);
    EXPECT_EQ(session->SendPacket(0x3D, 65535, largest.data()), 65538);
    EXPECT_EQ(session->SendPacket(0x3E, 0, nullptr), 3);
    ASSERT_TRUE(peer->WaitForFrame(2, 10s));
    EXPECT_EQ(peer->Frames()[1].body, largest);
    EXPECT_EQ(peer->Frames()[2].type, 0x3E);
    EXPECT_EQ(peer->BytesReceived(), 7u + 65538u + 3u);
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionTrafficTest, ConcurrentSendersNeverInterleaveFrames)
{
    Connect();
    constexpr int FramesPerThread = 300;
    auto sender = [&](uint8_t type) {
        for (int i = 0; i < FramesPerThread; ++i) {
            // Frames long enough that one send call may not take them at once.
            const auto body = Pattern(4000 + static_cast<size_t>(i), static_cast<unsigned char>(i));
            ASSERT_EQ(session->SendPacket(type, static_cast<int32_t>(body.size()), body.data()),
                      static_cast<int32_t>(body.size()) + 3);
        }
    };
    std::thread first(sender, 0x21);
    std::thread second(sender, 0x22);
    first.join();
    second.join();

    ASSERT_TRUE(peer->WaitForFrame(2 * FramesPerThread - 1, 10s));
    std::array<int, 2> next{0, 0};
    for (const auto& frame : peer->Frames()) {
        ASSERT_TRUE(frame.type == 0x21 || frame.type == 0x22);
        int& index = next[frame.type - 0x21];
        EXPECT_EQ(frame.body, Pattern(4000 + static_cast<size_t>(index), static_cast<unsigned char>(index)));
        ++index;
    }
    EXPECT_EQ(next[0], FramesPerThread);
    EXPECT_EQ(next[1], FramesPerThread);
    ExpectNothingLeftBehind();
}

// A batch leaves in order and whole, and no frame of another sender lands inside it; a body
// too long for a frame ends the batch there, and the count says how many frames went out.
TEST_F(QuenTcpSessionTrafficTest, ABatchOfFramesStaysTogetherAndReportsHowManyWentOut)
{
    Connect();
    constexpr int Batches = 20;
    constexpr int FramesPerBatch = 200;
    std::vector<unsigned char> bodies;
    std::vector<int32_t> lengths;
    for (int i = 0; i < FramesPerBatch; ++i) {
        const auto body = Pattern(900 + static_cast<size_t>(i), static_cast<unsigned char>(i));
        bodies.insert(bodies.end(), body.begin(), body.end());
        lengths.push_back(static_cast<int32_t>(body.size()));
    }
    std::thread single([&] {
        for (int i = 0; i < Batches * 5; ++i) ASSERT_EQ(session->SendPacket(0x31, 8, bodies.data()), 11);
    });
    for (int b = 0; b < Batches; ++b) EXPECT_EQ(session->SendPackets(0x30, bodies.data(), lengths), size_t{FramesPerBatch});
    single.join();

    const size_t total = Batches * FramesPerBatch + Batches * 5;
    ASSERT_TRUE(peer->WaitForFrame(total - 1, 10s));
    const auto frames = peer->Frames();
    int inBatch = 0;
    for (const auto& frame : frames) {
        if (frame.type == 0x31) {
            EXPECT_EQ(inBatch, 0) << "a single frame inside a batch";
            continue;
        }
        ASSERT_EQ(frame.type, 0x30);
        EXPECT_EQ(frame.body, Pattern(900 + static_cast<size_t>(inBatch), static_cast<unsigned char>(inBatch)));
        inBatch = (inBatch + 1) % FramesPerBatch;
    }

    std::vector<int32_t> withTooLong = {4, 65536, 4};
    std::vector<unsigned char> room(65544);
    EXPECT_EQ(session->SendPackets(0x32, room.data(), withTooLong), 1u);
    ASSERT_TRUE(peer->WaitForFrame(total, 10s));
    EXPECT_EQ(peer->Frames()[total].type, 0x32);
    EXPECT_EQ(peer->Frames()[total].body.size(), 4u);
    EXPECT_EQ(session->SendPackets(0x32, nullptr, {}), 0u);
    ExpectNothingLeftBehind();
}

// Many threads subscribing at once, as a client with a thread per symbol group does: while
// one of them writes, the frames the others hand in are written together with its own. Every
// frame arrives exactly once and whole, each thread's frames in the order it sent them, and a
// batch of one call with no frame of another thread inside it.
TEST_F(QuenTcpSessionTrafficTest, ManySubscribersAtOnceGetExactlyTheirFramesInTheirOrder)
{
    Connect();
    constexpr uint32_t Threads = 8;
    constexpr uint32_t FramesPerThread = 1000;  // in rounds of a single frame and a batch of four
    constexpr uint8_t Subscribe = 3;
    // A subscription-sized body that names its thread and its place in the thread's order.
    auto body = [](uint32_t thread, uint32_t sequence) {
        std::vector<unsigned char> bytes = Pattern(14, static_cast<unsigned char>(sequence));
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(thread >> (8 * i));
            bytes[static_cast<size_t>(4 + i)] = static_cast<unsigned char>(sequence >> (8 * i));
        }
        return bytes;
    };
    auto field = [](const std::vector<unsigned char>& bytes, size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
    };
    std::latch start(Threads);
    std::vector<std::thread> subscribers;
    for (uint32_t thread = 0; thread < Threads; ++thread) {
        subscribers.emplace_back([&, thread] {
            start.arrive_and_wait();
            for (uint32_t sequence = 0; sequence < FramesPerThread; sequence += 5) {
                const auto single = body(thread, sequence);
                ASSERT_EQ(session->SendPacket(Subscribe, static_cast<int32_t>(single.size()), single.data()),
                          static_cast<int32_t>(single.size()) + 3);
                std::vector<unsigned char> bodies;
                std::vector<int32_t> lengths;
                for (uint32_t k = 1; k < 5; ++k) {
                    const auto one = body(thread, sequence + k);
                    bodies.insert(bodies.end(), one.begin(), one.end());
                    lengths.push_back(static_cast<int32_t>(one.size()));
                }
                ASSERT_EQ(session->SendPackets(Subscribe, bodies.data(), lengths), size_t{4});
            }
        });
    }
    for (auto& subscriber : subscribers) subscriber.join();

    const size_t total = size_t{Threads} * FramesPerThread;
    ASSERT_TRUE(peer->WaitForFrame(total - 1, 10s));
    const auto frames = peer->Frames();
    ASSERT_EQ(frames.size(), total);
    EXPECT_EQ(peer->BytesReceived(), total * (3 + 14));
    std::array<uint32_t, Threads> next{};
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].type, Subscribe);
        ASSERT_EQ(frames[i].body.size(), 14u);
        const uint32_t thread = field(frames[i].body, 0);
        const uint32_t sequence = field(frames[i].body, 4);
        ASSERT_LT(thread, Threads);
        ASSERT_EQ(sequence, next[thread]) << "thread " << thread << " out of its order";
        EXPECT_EQ(frames[i].body, body(thread, sequence));
        ++next[thread];
        // Inside a batch (its first three frames), the next frame is the batch's own.
        if (sequence % 5 >= 1 && sequence % 5 <= 3) {
            ASSERT_LT(i + 1, frames.size());
            EXPECT_EQ(field(frames[i + 1].body, 0), thread) << "a frame of another thread inside a batch";
        }
    }
    for (uint32_t thread = 0; thread < Threads; ++thread) EXPECT_EQ(next[thread], FramesPerThread);
    ExpectNothingLeftBehind();
}

struct SizeCheckCase {
    const char* name;
    size_t declaredLength;
    bool delivered;  // as it came, or else marked 0xFC and the connection broken
};

void PrintTo(const SizeCheckCase& c, std::ostream* out)
{
    *out << c.name;
}

class QuenTcpSessionSizeCheckTest : public SessionTest, public ::testing::WithParamInterface<SizeCheckCase> {};

TEST_P(QuenTcpSessionSizeCheckTest, FrameAtTheLimitIsMarkedAndBreaksTheConnection)
{
    // The reader signals its end after the invalid frame, so the close in the loss handling
    // below never waits out this bound.
    SetTimings([](Timings& t) { t.readerExitWaitMs = 600000; });
    Connect();
    const auto body = Pattern(GetParam().declaredLength, 3);
    ASSERT_TRUE(peer->SendFrame(0x28, body));
    ASSERT_TRUE(recorder.WaitForPackets(1));
    const ReceivedPacket packet = recorder.Packets()[0];
    EXPECT_EQ(packet.declaredLength, static_cast<int32_t>(body.size()));
    if (GetParam().delivered) {
        EXPECT_EQ(packet.type, 0x28);
        EXPECT_EQ(packet.body, body);
        ASSERT_TRUE(peer->SendFrame(0x29, {}));
        ASSERT_TRUE(recorder.WaitForPackets(2));
        EXPECT_EQ(session->GetConnectionState(), Connected);
    } else {
        EXPECT_EQ(packet.type, TransportPacketType::PacketDetectionTripped);
        // Whatever of the body had arrived with the header, never more than was declared.
        EXPECT_LE(packet.body.size(), body.size());
        EXPECT_TRUE(std::equal(packet.body.begin(), packet.body.end(), body.begin()));
        EXPECT_TRUE(peer->WaitForClientClose(10s));
        // The loss is handled at once, without a send that fails first.
        ASSERT_TRUE(recorder.WaitForEvent("disconnected"));
        EXPECT_EQ(session->GetConnectionState(), Disconnected);
        EXPECT_EQ(recorder.Events(), (std::vector<std::string>{"connected", "disconnected"}));
        EXPECT_EQ(log.Count("fireDisconnect Enter Reason(Packet Size Check Tripped)"), 1u);
    }
    ExpectNothingLeftBehind();
}

INSTANTIATE_TEST_SUITE_P(Limit, QuenTcpSessionSizeCheckTest,
                         ::testing::Values(SizeCheckCase{"below_299", 299, true},
                                           SizeCheckCase{"at_300", 300, false},
                                           SizeCheckCase{"far_above_4000", 4000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QuenTcpSessionTrafficTest, TransportFramesAreConsumedAndKeepAlivesAnswered)
{
    Connect();
    const auto before = std::chrono::system_clock::now();
    // One burst: the reader meets them all in one chunk or a few.
    std::vector<unsigned char> burst;
    for (const auto& [type, body] : std::vector<std::pair<uint8_t, std::vector<unsigned char>>>{
             {0xFD, Bytes({1, 2, 3, 4})}, {0xFF, Bytes({9})}, {0xFE, Bytes({5, 0, 0, 0})}, {0x11, Bytes({0x42})}}) {
        const auto frame = sim::LoopbackPeer::EncodeFrame(type, body);
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(peer->SendBytes(burst));
    const auto answer = peer->WaitForFrameOfType(TransportPacketType::KeepAliveAnswer, 10s);
    ASSERT_TRUE(recorder.WaitForPackets(1));
    const auto after = std::chrono::system_clock::now();

    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->body.size(), 4u);
    const auto seconds = [](auto when) {
        return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count());
    };
    EXPECT_GE(LittleEndian32At(answer->body), seconds(before));
    EXPECT_LE(LittleEndian32At(answer->body), seconds(after));

    // Only the ordinary frame reached the callback; one answer, for the one keep-alive.
    ASSERT_TRUE(peer->SendFrame(0x12, {}));
    ASSERT_TRUE(recorder.WaitForPackets(2));
    const auto packets = recorder.Packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, 0x11);
    EXPECT_EQ(packets[0].body, Bytes({0x42}));
    EXPECT_EQ(packets[1].type, 0x12);
    EXPECT_EQ(peer->FrameCount(), 1u);
    ExpectNothingLeftBehind();
}

TEST_F(QuenTcpSessionTrafficTest, KeepAlivesCountFromOneAndOneThreadRunsForTwoRequests)
{
    SetTimings([](Timings& t) { t.keepAliveIntervalMs = 20; });
    Connect();
    session->SetSendKeepAlive(true);
    session->SetSendKeepAlive(true);
    ASSERT_TRUE(peer->WaitForFrameOfType(TransportPacketType::KeepAlive, 10s, 4));
    session->SetSendKeepAlive(false);
    EXPECT_EQ(log.Count("ShutDownKeepAlive Handles Closed"), 1u);

    // The thread is joined: a frame sent now is the last one on the wire.
    ASSERT_EQ(session->SendPacket(0x40, 0, nullptr), 3);
    ASSERT_TRUE(peer->WaitForFrameOfType(0x40, 10s));
    const auto frames = peer->Frames();
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames.back().type, 0x40);
    // One thread: the numbers run 1, 2, 3, ... without a repeat.
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        ASSERT_EQ(frames[i].type, TransportPacketType::KeepAlive);
        ASSERT_EQ(frames[i].body.size(), 4u);
        EXPECT_EQ(LittleEndian32At(frames[i].body), i + 1);
    }

    // Switching off twice only logs.
    session->SetSendKeepAlive(false);
    EXPECT_EQ(log.Count("ShutDownKeepAlive Enter"), 1u);
    ExpectNothingLeftBehind();
}

} // namespace
} // namespace Korvane::testing

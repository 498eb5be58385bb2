// The UDP price channel on its own, against a bare datagram socket as its server: datagrams
// handed on in order and by length, the growing receive size and its one line per step,
// keep-alives, the repeating sender, a callback that throws, and a price callback that closes
// or destroys the channel on its own reader.
#include "common/UdpSocketCount.h"
#include "transport/OwnedThreads.h"
#include "transport/TransportTestSupport.h"
#include "transport/UdpChannel.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace Korvane::testing {
namespace {

// Length bytes, all tag: a datagram is known by its first byte.
std::vector<unsigned char> Tagged(unsigned char tag, size_t length) { return std::vector<unsigned char>(length, tag); }

// What the server's socket receives, on a thread of its own until the sink ends.
class DatagramSink {
public:
    struct Arrival {
        std::vector<unsigned char> bytes;
        std::chrono::steady_clock::time_point at;
    };
    explicit DatagramSink(platform::UdpSocket& socket) : m_socket(socket), m_thread([this] { Run(); }) {}
    ~DatagramSink()
    {
        m_running = false;
        m_socket.Shutdown();
    }
    // Waits for count datagrams that match.
    bool WaitFor(size_t count, const std::function<bool(const std::vector<unsigned char>&)>& match,
                 std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return CountLocked(match) >= count; });
    }
    std::vector<Arrival> Matching(const std::function<bool(const std::vector<unsigned char>&)>& match) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Arrival> found;
        for (const auto& arrival : m_arrivals) {
            if (match(arrival.bytes)) found.push_back(arrival);
        }
        return found;
    }
    platform::Ipv4Endpoint Sender() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_sender;
    }

private:
    void Run()
    {
        unsigned char buffer[2048];
        while (m_running) {
            const platform::Datagram datagram = m_socket.Receive(buffer, sizeof(buffer));
            if (datagram.received <= 0) continue;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_sender = datagram.sender;
                m_arrivals.push_back({std::vector<unsigned char>(buffer, buffer + datagram.received),
                                      std::chrono::steady_clock::now()});
            }
            m_changed.notify_all();
        }
    }
    size_t CountLocked(const std::function<bool(const std::vector<unsigned char>&)>& match) const
    {
        return static_cast<size_t>(std::count_if(m_arrivals.begin(), m_arrivals.end(),
                                                 [&](const Arrival& arrival) { return match(arrival.bytes); }));
    }

    platform::UdpSocket& m_socket;
    std::atomic<bool> m_running{true};
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Arrival> m_arrivals;
    platform::Ipv4Endpoint m_sender;
    std::jthread m_thread;  // last: joined before the rest is gone
};

bool IsKeepAlive(const std::vector<unsigned char>& bytes) { return bytes == std::vector<unsigned char>{1, 0, 0, 0}; }

// The datagrams the price callback was handed: first byte and length, in order.
struct Handed {
    unsigned char tag;
    int32_t length;
    bool operator==(const Handed& other) const { return tag == other.tag && length == other.length; }
};

// Public: the price callbacks, plain functions, reach the fixture through their caller.
class UdpChannelTest : public TransportTest {
public:
    static constexpr int kKeepAliveFloorMs = 150;

    void SetUp() override
    {
        m_logger = HalLogger::Instance("KVSocketLayer", "./KorvaneLogs");
        timings.udpKeepAliveIntervalMs = kKeepAliveFloorMs;
        ASSERT_TRUE(m_server.Bind(platform::Ipv4Endpoint{*platform::ResolveIpv4(NextLoopbackAddress()), 0}));
        m_sink = std::make_unique<DatagramSink>(m_server);
    }
    void TearDown() override
    {
        m_channel.reset();
        m_sink.reset();
        HalLogger::Release();
    }

    static void RecordCallback(void* caller, UdpChannel*, const unsigned char* record, int32_t length, int64_t receivedNs)
    {
        static_cast<UdpChannelTest*>(caller)->Record(record, length, receivedNs);
    }
    // A channel to the server, its reader handing every datagram to callback (with the fixture
    // as caller), and the address it sends from, which the server answers.
    UdpChannel& StartChannel(UdpChannel::PriceCallback callback = &RecordCallback)
    {
        const platform::Ipv4Endpoint server = m_server.LocalEndpoint();
        m_channel = std::make_unique<UdpChannel>(server.address.ToString(), server.port, m_logger, timings);
        m_channel->m_caller = this;
        m_channel->m_priceCallback = callback;
        m_channel->StartThreads();
        const unsigned char hello = 0xAA;
        EXPECT_TRUE(m_channel->Send(&hello, 1));
        EXPECT_TRUE(m_sink->WaitFor(1, [](const auto& bytes) { return bytes.size() == 1 && bytes[0] == 0xAA; }));
        m_client = m_sink->Sender();
        return *m_channel;
    }
    void SendToClient(const std::vector<unsigned char>& datagram)
    {
        ASSERT_GE(m_server.SendTo(datagram.data(), datagram.size(), m_client), 0);
    }

    void Record(const unsigned char* record, int32_t length, int64_t receivedNs = 0)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_handed.push_back({record[0], length});
            m_receivedNs.push_back(receivedNs);
        }
        m_changed.notify_all();
    }
    bool WaitForHanded(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, 10s, [&] { return m_handed.size() >= count; });
    }
    std::vector<Handed> HandedOn() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_handed;
    }

    LogWatcher m_log;
    HalLogger* m_logger = nullptr;
    platform::UdpSocket m_server = platform::UdpSocket::Create();
    std::unique_ptr<DatagramSink> m_sink;
    platform::Ipv4Endpoint m_client;
    std::unique_ptr<UdpChannel> m_channel;
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Handed> m_handed;
    std::vector<int64_t> m_receivedNs;  // beside each handed datagram
};

int64_t RealTimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string OversizedLine(int64_t length, int32_t receiveSize)
{
    return "UdpReaderThreadProc Oversized Datagram(" + std::to_string(length) + " bytes) Dropped. Receive Size Now(" +
           std::to_string(receiveSize) + " bytes)";
}

TEST_F(UdpChannelTest, OversizedDatagramsAreLostWhileTheReceiveSizeDoublesWithOneLinePerStep)
{
    UdpChannel& channel = StartChannel();
    EXPECT_EQ(channel.GetReceiveSize(), 86);
    // Three of 200 bytes: two are lost while the size grows from 86 to 172 and to 344, the
    // third arrives whole.
    for (unsigned char tag : {1, 2, 3}) SendToClient(Tagged(tag, 200));
    SendToClient(Tagged(4, 86));
    ASSERT_TRUE(WaitForHanded(2));
    EXPECT_EQ(HandedOn(), (std::vector<Handed>{{3, 200}, {4, 86}}));
    EXPECT_EQ(channel.GetReceiveSize(), 344);
    EXPECT_EQ(m_log.Count(OversizedLine(200, 172)), 1u);
    EXPECT_EQ(m_log.Count(OversizedLine(200, 344)), 1u);

    // A stream of datagrams that fit writes nothing; a stream of larger ones writes one line
    // for each doubling it causes, not one per datagram.
    // Each waits for the one before it, so none is lost to a full socket buffer; of the large
    // ones the first two are lost to the doubling, and the third is waited for.
    constexpr int kStream = 30;
    size_t handed = 2;
    for (int i = 0; i < kStream; ++i) {
        SendToClient(Tagged(5, 300));
        ASSERT_TRUE(WaitForHanded(++handed));
    }
    for (int i = 0; i < kStream; ++i) {
        SendToClient(Tagged(6, 1000));
        if (i >= 2) {
            ASSERT_TRUE(WaitForHanded(++handed));
        }
    }
    EXPECT_EQ(channel.GetReceiveSize(), 1376);
    EXPECT_EQ(m_log.Count("UdpReaderThreadProc Oversized Datagram("), 4u);
    EXPECT_EQ(m_log.Count(OversizedLine(1000, 688)), 1u);
    EXPECT_EQ(m_log.Count(OversizedLine(1000, 1376)), 1u);
    const auto all = HandedOn();
    EXPECT_EQ(std::count(all.begin(), all.end(), Handed{5, 300}), kStream);
    EXPECT_EQ(std::count(all.begin(), all.end(), Handed{6, 1000}), kStream - 2);
}

TEST_F(UdpChannelTest, DatagramsThatQueueTogetherArriveInOrderByLengthAndOversizedOnesAmongThemGrowTheSize)
{
    UdpChannel& channel = StartChannel();
    // Sent back to back, so the reader finds several waiting: one oversized among whole and
    // short records. The others are handed on in order, each with its own length.
    const std::vector<std::vector<unsigned char>> mixed = {Tagged(1, 86), Tagged(99, 200), Tagged(2, 86), Tagged(3, 20),
                                                           Tagged(4, 86)};
    for (const auto& datagram : mixed) SendToClient(datagram);
    ASSERT_TRUE(WaitForHanded(4));
    EXPECT_EQ(HandedOn(), (std::vector<Handed>{{1, 86}, {2, 86}, {3, 20}, {4, 86}}));
    EXPECT_EQ(channel.GetReceiveSize(), 172);

    // Three of 400 bytes back to back, as when they come one at a time: the first two do not
    // fit (172, then 344) and are lost, each doubling the size; the third fits 688 and is
    // handed on, before the record behind it.
    for (int i = 0; i < 3; ++i) SendToClient(Tagged(static_cast<unsigned char>(10 + i), 400));
    SendToClient(Tagged(5, 86));
    ASSERT_TRUE(WaitForHanded(6));
    const auto handed = HandedOn();
    EXPECT_EQ(std::vector<Handed>(handed.begin() + 4, handed.end()), (std::vector<Handed>{{12, 400}, {5, 86}}));
    EXPECT_EQ(channel.GetReceiveSize(), 688);
}

// Each datagram carries the kernel's receive time: after its send, before its callback.
TEST_F(UdpChannelTest, EveryDatagramCarriesTheKernelsReceiveTime)
{
    StartChannel();
    std::vector<int64_t> sentAt;
    for (int i = 0; i < 3; ++i) {
        sentAt.push_back(RealTimeNs());
        SendToClient(Tagged(static_cast<unsigned char>(i), 86));
        ASSERT_TRUE(WaitForHanded(static_cast<size_t>(i) + 1));
    }
    const int64_t handedBy = RealTimeNs();
    std::lock_guard<std::mutex> guard(m_lock);
    ASSERT_EQ(m_receivedNs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(m_receivedNs[i], sentAt[i]) << i;
        EXPECT_LE(m_receivedNs[i], handedBy) << i;
    }
}

TEST_F(UdpChannelTest, KeepAlivesFollowEveryIntervalAndANewIntervalCountsFromTheNextOne)
{
    const auto started = std::chrono::steady_clock::now();
    UdpChannel& channel = StartChannel();
    ASSERT_TRUE(m_sink->WaitFor(2, IsKeepAlive));
    auto keepAlives = m_sink->Matching(IsKeepAlive);
    // The first leaves one interval after the start.
    EXPECT_GE(keepAlives[0].at - started, std::chrono::milliseconds(kKeepAliveFloorMs * 9 / 10));
    EXPECT_GE(keepAlives[1].at - keepAlives[0].at, std::chrono::milliseconds(kKeepAliveFloorMs * 9 / 10));

    channel.SetKeepAliveInterval(50);  // below the floor
    EXPECT_EQ(channel.GetKeepAliveInterval(), kKeepAliveFloorMs);
    channel.SetKeepAliveInterval(400);
    EXPECT_EQ(channel.GetKeepAliveInterval(), 400);
    const size_t before = m_sink->Matching(IsKeepAlive).size();
    ASSERT_TRUE(m_sink->WaitFor(before + 2, IsKeepAlive));
    keepAlives = m_sink->Matching(IsKeepAlive);
    // The wait under way keeps its length; the one after it has the new one.
    EXPECT_GE(keepAlives[before + 1].at - keepAlives[before].at, 360ms);
}

TEST_F(UdpChannelTest, TheRepeatingSenderSendsAtOnceThenEveryIntervalUntilStopped)
{
    UdpChannel& channel = StartChannel();
    const auto logon = Tagged(0x51, 24);
    auto isLogon = [&logon](const std::vector<unsigned char>& bytes) { return bytes == logon; };
    const auto started = std::chrono::steady_clock::now();
    channel.StartRepeating(logon, 60ms);
    ASSERT_TRUE(m_sink->WaitFor(3, isLogon));
    const auto sent = m_sink->Matching(isLogon);
    EXPECT_LT(sent[0].at - started, 50ms);  // the first at once, well before one interval
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i].at - sent[i - 1].at, 54ms) << i;

    bool late = false;
    channel.StopRepeating(1000ms, [&late] { late = true; });
    EXPECT_FALSE(late);
    const size_t atStop = m_sink->Matching(isLogon).size();
    // Datagrams of one socket arrive in order over loopback: once the fence is in, no repeat
    // sent before the stop is still on its way, and none came after it.
    const unsigned char fence = 0xFE;
    ASSERT_TRUE(channel.Send(&fence, 1));
    ASSERT_TRUE(m_sink->WaitFor(1, [](const auto& bytes) { return bytes.size() == 1 && bytes[0] == 0xFE; }));
    EXPECT_LE(m_sink->Matching(isLogon).size(), atStop + 1);
    const size_t settled = m_sink->Matching(isLogon).size();
    ASSERT_TRUE(channel.Send(&fence, 1));
    ASSERT_TRUE(m_sink->WaitFor(2, [](const auto& bytes) { return bytes.size() == 1 && bytes[0] == 0xFE; }));
    EXPECT_EQ(m_sink->Matching(isLogon).size(), settled);
    channel.StopRepeating(1000ms);  // a second stop does nothing
}

TEST_F(UdpChannelTest, ACallbackThatThrowsDoesNotEndTheReader)
{
    static std::atomic<int> calls{0};
    calls = 0;
    StartChannel([](void* caller, UdpChannel*, const unsigned char* record, int32_t length, int64_t) {
        if (++calls == 1) throw std::runtime_error("client fault");
        static_cast<UdpChannelTest*>(caller)->Record(record, length);
    });
    SendToClient(Tagged(1, 86));
    SendToClient(Tagged(2, 86));
    ASSERT_TRUE(WaitForHanded(1));
    EXPECT_EQ(HandedOn(), (std::vector<Handed>{{2, 86}}));
    EXPECT_EQ(calls.load(), 2);
}

TEST(UdpChannelAloneTest, AHostThatCannotBeResolvedLeavesSendsFailingAndTheChannelRunning)
{
    UdpChannel channel("", 1869);
    channel.StartThreads();
    channel.StartRepeating({1, 2, 3}, 10ms);
    const unsigned char byte = 1;
    EXPECT_FALSE(channel.Send(&byte, 1));
    channel.Close();
    channel.Close();  // a second close does nothing
}

// A price callback that closes or destroys the channel it is called from, on the channel's
// reader: neither a join of the reader by itself (which throws) nor a return into freed memory
// (the ASan build), no datagram handed on after the stop, every thread and the socket gone.
enum class StopInside { Close, CloseThenDestroy, Destroy };
struct InsideCase {
    StopInside stop;
    bool repeating;  // the repeating sender runs too
};

std::string InsideName(const ::testing::TestParamInfo<InsideCase>& info)
{
    const char* stops[] = {"Close", "CloseThenDestroy", "Destroy"};
    return std::string(stops[static_cast<int>(info.param.stop)]) + (info.param.repeating ? "WhileRepeating" : "");
}

class UdpChannelStopInsideTest : public UdpChannelTest, public ::testing::WithParamInterface<InsideCase> {
public:
    // Static: a reader handed to the reaper may still be returning from the event's Set while
    // the test ends.
    static inline std::atomic<int> s_calls{0};
    static inline std::atomic<bool> s_threw{false};
    static inline platform::Event s_stopped{platform::Event::Mode::ManualReset};
};

TEST_P(UdpChannelStopInsideTest, TheReaderStopsItsOwnChannelWithoutJoiningItselfOrTouchingItAgain)
{
    const InsideCase c = GetParam();
    // The process's reaper thread, which joins a reader that ended its own channel, runs from
    // here on: the counts before and after compare the channel's own threads.
    HandToReaper(std::jthread([] {}));
    const size_t threadsBefore = RunningThreadCount();
    const size_t socketsBefore = UdpSocketCount();
    s_calls = 0;
    s_threw = false;
    s_stopped.Reset();
    StartChannel([](void* caller, UdpChannel* channel, const unsigned char*, int32_t, int64_t) {
        auto* self = static_cast<UdpChannelStopInsideTest*>(caller);
        if (++s_calls != 1) return;
        try {
            const StopInside stop = self->GetParam().stop;
            if (stop != StopInside::Destroy) channel->Close();
            if (stop != StopInside::Close) self->m_channel.reset();
        } catch (...) {
            s_threw = true;
        }
        s_stopped.Set();
    });
    if (c.repeating) m_channel->StartRepeating(Tagged(0x51, 24), 20ms);
    EXPECT_EQ(UdpSocketCount(), socketsBefore + 1);
    // Back to back, so the ones behind the first are likely in the reader's same batch.
    for (unsigned char tag = 1; tag <= 6; ++tag) SendToClient(Tagged(tag, 86));
    ASSERT_TRUE(s_stopped.Wait(10s));
    EXPECT_FALSE(s_threw.load());
    EXPECT_EQ(UdpSocketCount(), socketsBefore);
    if (c.stop == StopInside::Close) {
        // Closed, not destroyed: its owner's destruction later joins the reader that ended.
        EXPECT_EQ(m_channel->GetReceiveSize(), 86);
        m_channel.reset();
    }
    EXPECT_TRUE(WaitUntil([&] { return RunningThreadCount() <= threadsBefore; }))
        << RunningThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(s_calls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Stops, UdpChannelStopInsideTest,
                         ::testing::Values(InsideCase{StopInside::Close, false}, InsideCase{StopInside::Close, true},
                                           InsideCase{StopInside::CloseThenDestroy, false},
                                           InsideCase{StopInside::CloseThenDestroy, true},
                                           InsideCase{StopInside::Destroy, false}, InsideCase{StopInside::Destroy, true}),
                         InsideName);

} // namespace
} // namespace Korvane::testing

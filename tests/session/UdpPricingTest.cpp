// The session's UDP pricing against the simulator's price server: the UDP logon and its
// acknowledgement, keep-alives and their interval, short datagrams, prices over UDP only,
// reconnects, and stops (from the client's thread and from inside the price callback) that
// leave no thread or socket.
#include "common/UdpSocketCount.h"
#include "session/SessionTestSupport.h"
#include "transport/OwnedThreads.h"
#include "transport/UdpChannel.h"

#include <korvane/UDPLogOnPacket.h>

#include <functional>

namespace Korvane::testing {
namespace {

// Copies the first length bytes. Nothing checks length against bytes.size(), so callers must stay
// within the buffer; a length of 0 gives an empty vector.
std::vector<unsigned char> Prefix(const std::vector<unsigned char>& bytes, size_t length)
{
    return {bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(length)};
}

class UdpChannelTest : public PriceSessionTest {
protected:
    static constexpr int kLogonIntervalMs = 100;
    // The lowest keep-alive interval the client may use in these tests: a server that asks for 50
    // ms gets 150 ms, while a request for 400 ms is taken as it is.
    static constexpr int kKeepAliveFloorMs = 150;

    enumPricingProtocol Protocol() const override { return PricingProtocolUDP; }
    // A fixture that overrides this again should call this version first and then change single
    // values, or it loses the short intervals the tests measure against.
    void AdjustTimings(Timings& timings) override
    {
        timings.udpLogonIntervalMs = kLogonIntervalMs;
        timings.udpKeepAliveIntervalMs = kKeepAliveFloorMs;
    }

    // Logs on and waits until the server has learned the channel's address.
    void LogOnOverUdp()
    {
        LogOn();
        ASSERT_TRUE(m_server->WaitForClientUdpAddress(kWait));
        // The server can know the address before the client has read the acknowledgement. Waiting
        // for this line as well means a test goes on once both ends have finished the exchange.
        ASSERT_TRUE(m_log.WaitFor("HalPriceQuenSession::OnNewPacket Packet(UDPConnectionAck)", kWait));
    }

    // Needs a session that has a channel, since EXPECT_NE reports a null pointer but does not stop
    // the call. Fetch the reference anew after a reconnect, which replaces the channel.
    UdpChannel& Channel()
    {
        UdpChannel* channel = SessionAccess::Channel(Session());
        EXPECT_NE(channel, nullptr);
        return *channel;
    }
};

TEST_F(UdpChannelTest, UdpLogonsRepeatUntilTheServerAcknowledgesThenKeepAlivesFollow)
{
    // Has to come before the logon: while the acknowledgement is withheld the client keeps
    // repeating its UDP logon, which gives the loop below a series to measure.
    m_server->SetUdpAcknowledge(false);
    LogOn();
    EXPECT_TRUE(m_log.WaitFor("StartUDPPricingProtocol Port(" + std::to_string(m_server->UdpPort()) + ")", kWait));
    EXPECT_TRUE(m_log.WaitFor("StartUDPPricingProtocol Exit", kWait));
    ASSERT_TRUE(m_server->WaitForUdpLogons(3, kWait));
    const auto logons = m_server->UdpLogons();
    for (size_t i = 0; i < logons.size(); ++i) {
        const UDPLogOnPacket packet(logons[i].bytes.data(), static_cast<int>(logons[i].bytes.size()));
        EXPECT_TRUE(packet.IsComplete());
        EXPECT_EQ(packet.GetPacketType(), UDPPacketLogOn);
        EXPECT_EQ(packet.GetSessionID(), kGuid);
        EXPECT_EQ(logons[i].sender, logons[0].sender);
        if (i > 0) {
            // Times are taken on arrival, so scheduling can shorten a gap a little: 100 * 9 / 10
            // lets 90 ms pass. There is no upper bound because a busy machine may deliver a logon
            // late.
            EXPECT_GE(logons[i].arrival - logons[i - 1].arrival, std::chrono::milliseconds(kLogonIntervalMs * 9 / 10));
        }
    }
    EXPECT_FALSE(m_server->ClientUdpAddress().has_value());

    m_server->SetUdpAcknowledge(true);
    ASSERT_TRUE(m_server->WaitForClientUdpAddress(kWait));
    ASSERT_TRUE(m_log.WaitFor("HalPriceQuenSession::OnNewPacket Packet(UDPConnectionAck)", kWait));
    // Counted after the client has logged the acknowledgement. Counted earlier, a repeat that was
    // already on its way would look like a logon sent after it.
    const size_t logonsAtAck = m_server->UdpLogons().size();
    // Two keep-alive intervals later no further logon has come.
    ASSERT_TRUE(m_server->WaitForUdpKeepAlives(2, kWait));
    EXPECT_EQ(m_server->UdpLogons().size(), logonsAtAck);
    EXPECT_EQ(m_server->UdpLogonsAcknowledged(), 1u);
    for (const auto& keepAlive : m_server->UdpKeepAlives()) EXPECT_EQ(keepAlive.sender, *m_server->ClientUdpAddress());
}

class UdpLongLogonIntervalTest : public UdpChannelTest {
protected:
    // The base call sets both intervals, then the logon interval alone is raised to 600000 ms. A
    // repeated logon can therefore not stand in for a first one that was delayed.
    void AdjustTimings(Timings& timings) override
    {
        UdpChannelTest::AdjustTimings(timings);
        timings.udpLogonIntervalMs = 600000;
    }
};

TEST_F(UdpLongLogonIntervalTest, TheFirstUdpLogonLeavesAtOnce)
{
    LogOn();
    // A second logon would only come after ten minutes.
    EXPECT_TRUE(m_server->WaitForUdpLogons(1, kWait));
    EXPECT_TRUE(m_server->WaitForClientUdpAddress(kWait));
}

TEST_F(UdpChannelTest, HolePunchDelaySetsTheKeepAliveIntervalButNeverBelowTheFloor)
{
    struct Case {
        int32_t delayMs;
        int32_t intervalMs;
    };
    for (const Case& c : {Case{400, 400}, Case{50, kKeepAliveFloorMs}}) {
        SCOPED_TRACE(c.delayMs);
        // True in the first round only. The second round works on the same live channel, so it
        // also shows the interval coming down from 400 ms to the floor.
        if (SessionAccess::Channel(Session()) == nullptr) LogOnOverUdp();
        ASSERT_TRUE(m_server->SendHolePunchDelay(c.delayMs));
        Fence("delay " + std::to_string(c.delayMs));
        EXPECT_EQ(Channel().GetKeepAliveInterval(), c.intervalMs);
        // The wait that runs keeps its old length; the ones after it have the new one.
        const size_t before = m_server->UdpKeepAlives().size();
        // With before = 5, the keep-alive at index 5 may end a wait of the old length. The gap is
        // taken between indexes 6 and 7, which both follow it, so three more arrivals are needed.
        ASSERT_TRUE(m_server->WaitForUdpKeepAlives(before + 3, kWait));
        const auto keepAlives = m_server->UdpKeepAlives();
        const auto gap = keepAlives[before + 2].arrival - keepAlives[before + 1].arrival;
        EXPECT_GE(gap, std::chrono::milliseconds(c.intervalMs * 9 / 10));
        if (c.intervalMs > kKeepAliveFloorMs * 2) {
            EXPECT_GT(gap, std::chrono::milliseconds(kKeepAliveFloorMs * 2));
        }
    }
}

TEST_F(UdpChannelTest, AShortDatagramAfterALongOneReachesTheClientZeroPadded)
{
    LogOnOverUdp();
    // The long record goes out first, so that any of its bytes left behind after byte 20 of the
    // short one would show up in the check for zeros.
    const auto longRecord = PriceRecord(3, 9000);
    const auto shortRecord = Prefix(PriceRecord(7, 1234), 20);
    ASSERT_TRUE(m_server->SendDatagram(longRecord));
    ASSERT_TRUE(m_server->SendDatagram(shortRecord));
    ASSERT_TRUE(m_recorder.WaitForPrices(2, kWait));
    const auto prices = m_recorder.Prices();
    EXPECT_TRUE(std::equal(longRecord.begin(), longRecord.end(), prices[0].raw.begin()));
    EXPECT_TRUE(std::equal(shortRecord.begin(), shortRecord.end(), prices[1].raw.begin()));
    EXPECT_TRUE(std::all_of(prices[1].raw.begin() + 20, prices[1].raw.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(prices[1].decoded.GetContractID(), 7);

    // Short datagrams that land in receive slots which held whole records before: each is
    // padded from its own length, never with what the slot held.
    constexpr int kLong = 4;
    for (int i = 0; i < kLong; ++i) ASSERT_TRUE(m_server->SendDatagram(PriceRecord(3, 5000 + i)));
    ASSERT_TRUE(m_recorder.WaitForPrices(2 + kLong, kWait));
    // The lengths fall and rise: 1 follows 20, 85 follows 1 and 50 follows 85. Padding that
    // started at the previous datagram's length would leave old bytes or wipe new ones.
    const size_t shortLengths[] = {20, 1, 85, 50};
    for (size_t i = 0; i < std::size(shortLengths); ++i) {
        ASSERT_TRUE(m_server->SendDatagram(Prefix(PriceRecord(7, 6000 + static_cast<int32_t>(i)), shortLengths[i])));
    }
    ASSERT_TRUE(m_recorder.WaitForPrices(2 + kLong + std::size(shortLengths), kWait));
    const auto all = m_recorder.Prices();
    for (size_t i = 0; i < std::size(shortLengths); ++i) {
        SCOPED_TRACE("short datagram of " + std::to_string(shortLengths[i]) + " bytes");
        // The recorder keeps the prices of the whole test, so the short datagrams sit at indexes 2
        // + 4 = 6 to 9, provided they arrive in the order sent.
        const auto& raw = all[2 + kLong + i].raw;
        const auto sent = Prefix(PriceRecord(7, 6000 + static_cast<int32_t>(i)), shortLengths[i]);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), raw.begin()));
        EXPECT_TRUE(std::all_of(raw.begin() + static_cast<ptrdiff_t>(shortLengths[i]), raw.end(),
                                [](unsigned char b) { return b == 0; }));
    }
}

TEST_F(UdpChannelTest, PricesReachBothCallbacksInOrderOverUdpAndNeverOverTcp)
{
    LogOnOverUdp();
    constexpr int kCount = 40;
    // Each datagram has its own price, 1000 to 1039, and the contract alternates between 3 and 7,
    // so a lost, doubled or swapped one shows at its index.
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(m_server->SendDatagram(PriceRecord(i % 2 == 0 ? 3 : 7, 1000 + i)));
    ASSERT_TRUE(m_recorder.WaitForPrices(kCount, kWait));
    const auto prices = m_recorder.Prices();
    for (int i = 0; i < kCount; ++i) {
        const auto expected = PriceRecord(i % 2 == 0 ? 3 : 7, 1000 + i);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), prices[static_cast<size_t>(i)].raw.begin())) << i;
        EXPECT_EQ(prices[static_cast<size_t>(i)].decoded.GetLastPrice(), 1000 + i);
    }
    const auto events = m_recorder.Events();
    const auto firstRaw = std::find(events.begin(), events.end(), "raw");
    // From the first raw price on, the events must come in pairs, raw and then decoded, with
    // nothing in between. The assertion on it + 1 also keeps the step of two from running past the
    // end.
    for (auto it = firstRaw; it != events.end(); it += 2) {
        ASSERT_EQ(*it, "raw");
        ASSERT_NE(it + 1, events.end());
        EXPECT_EQ((it + 1)->rfind("price:", 0), 0u);
    }

    // The server's stream goes over UDP only: with every datagram lost, prices are sent and
    // none arrives; once none is lost, they arrive again.
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3}, kWait));
    m_server->SetUdpDropShare(1.0);
    // The counter includes prices that the drop share then discards, which is what lets the test
    // wait for 50 sent prices while none arrives.
    const uint64_t sentBefore = m_server->PricesSent();
    m_server->SetPricesPerSecond(500);
    ASSERT_TRUE(m_server->WaitForPricesSent(sentBefore + 50, kWait));
    Fence("after the lost stream");
    // Still the 40 prices of the first part: a copy sent over TCP would have raised the count.
    EXPECT_EQ(m_recorder.Prices().size(), static_cast<size_t>(kCount));
    m_server->SetUdpDropShare(0);
    EXPECT_TRUE(m_recorder.WaitForPrices(kCount + 10, kWait));
}

TEST_F(UdpChannelTest, AReconnectReplacesTheChannelAndPricesResumeForEverySubscription)
{
    LogOnOverUdp();
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_EQ(m_engine->subscribePriceStream(7), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 7}, kWait));
    const auto firstAddress = *m_server->ClientUdpAddress();
    const size_t socketsBefore = UdpSocketCount();

    DropAndWaitForReconnect();
    // The test does not subscribe a second time, so both contracts can reach the server again only
    // if the client itself repeats its subscriptions.
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 7}, kWait));
    ASSERT_TRUE(m_server->WaitForClientUdpAddress(kWait));
    // The first logon already wrote this line once, hence the 2: a wait for a single occurrence
    // would be over before the new channel had started.
    EXPECT_TRUE(m_log.WaitFor("StartUDPPricingProtocol Exit", kWait, 2));
    EXPECT_NE(*m_server->ClientUdpAddress(), firstAddress);
    EXPECT_EQ(UdpSocketCount(), socketsBefore);  // the old channel's socket is closed

    m_server->SetPricesPerSecond(200);
    ASSERT_TRUE(m_recorder.WaitFor("price:3", kWait));
    ASSERT_TRUE(m_recorder.WaitFor("price:7", kWait));
}

TEST_F(UdpChannelTest, WithTheTcpProtocolNoUdpSocketIsCreated)
{
    const size_t socketsBefore = UdpSocketCount();
    // Replaces the fixture's choice of UDP and has to be set before the logon.
    m_engine->SetPricingProtocol(PricingProtocolTCP);
    LogOn();
    Fence();
    EXPECT_FALSE(Session().HasUdpChannel());
    EXPECT_EQ(UdpSocketCount(), socketsBefore);
    EXPECT_EQ(m_log.Count("StartUDPPricingProtocol Port("), 0u);
    EXPECT_TRUE(m_server->UdpLogons().empty());
    // Nor does the server take a UDP logon for a connection that asked for TCP.
    platform::UdpSocket stranger = platform::UdpSocket::Create();
    int length = 0;
    std::unique_ptr<unsigned char[]> logon(UDPLogOnPacket(kGuid, UDPPacketLogOn).Encode(&length));
    ASSERT_GE(stranger.SendTo(logon.get(), static_cast<size_t>(length),
                              platform::Ipv4Endpoint{*platform::ResolveIpv4(m_address), m_server->UdpPort()}),
              0);
    // The server records a UDP logon even when it refuses it. Waiting for the record first shows
    // that the missing address below is a refusal and not a datagram still under way.
    ASSERT_TRUE(m_server->WaitForUdpLogons(1, kWait));
    EXPECT_FALSE(m_server->ClientUdpAddress().has_value());
    // This socket is the test's own and must be gone before the last count, which is compared with
    // the state before it existed.
    stranger.Close();
    DropAndWaitForReconnect();
    EXPECT_FALSE(Session().HasUdpChannel());
    EXPECT_EQ(UdpSocketCount(), socketsBefore);
}

TEST_F(UdpChannelTest, TheServerTakesOnlyAUdpLogonWithTheSessionOfItsTcpLogon)
{
    LogOnOverUdp();
    const auto client = *m_server->ClientUdpAddress();
    platform::UdpSocket stranger = platform::UdpSocket::Create();
    // Port 0 lets the system pick a free port. Binding to a concrete address gives LocalEndpoint a
    // full address and port for the comparison at the end.
    ASSERT_TRUE(stranger.Bind(platform::Ipv4Endpoint{*platform::ResolveIpv4(m_address), 0}));
    const platform::Ipv4Endpoint server{*platform::ResolveIpv4(m_address), m_server->UdpPort()};
    auto encode = [](const UDPLogOnPacket& packet) {
        int length = 0;
        std::unique_ptr<unsigned char[]> bytes(packet.Encode(&length));
        return std::vector<unsigned char>(bytes.get(), bytes.get() + length);
    };
    const auto good = encode(UDPLogOnPacket(kGuid, UDPPacketLogOn));
    struct Case {
        const char* what;
        std::vector<unsigned char> datagram;
    };
    const Case cases[] = {
        {"another session", encode(UDPLogOnPacket("0000-FOREIGN", UDPPacketLogOn))},
        {"another datagram type", encode(UDPLogOnPacket(kGuid, static_cast<UDPPacketTypes>(1)))},
        {"cut short", Prefix(good, good.size() - 1)},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = m_server->UdpLogons().size();
        // Zero is a success here, because sending the empty datagram returns 0 bytes.
        ASSERT_GE(stranger.SendTo(c.datagram.data(), c.datagram.size(), server), 0);
        ASSERT_TRUE(m_server->WaitForUdpLogons(before + 1, kWait));
        EXPECT_EQ(*m_server->ClientUdpAddress(), client);
    }
    EXPECT_EQ(m_server->UdpLogonsAcknowledged(), 1u);

    // The right identifier names the address it comes from.
    const size_t before = m_server->UdpLogons().size();
    // A valid logon moves the client address even though another sender was acknowledged before:
    // the latest sender with the right session wins.
    ASSERT_GE(stranger.SendTo(good.data(), good.size(), server), 0);
    ASSERT_TRUE(m_server->WaitForUdpLogons(before + 1, kWait));
    EXPECT_EQ(*m_server->ClientUdpAddress(), stranger.LocalEndpoint());
}

TEST_F(UdpChannelTest, UdpCommandsControlTheChannelAndStatusShowsIt)
{
    // Refused for form or range: a missing or unknown argument, a share outside 0 to 100, a size
    // beyond what a UDP datagram can carry, or a contract that is no number.
    for (const char* bad : {"udp-ack", "udp-ack maybe", "udp-drop", "udp-drop 101", "udp-drop -1", "datagram",
                            "datagram 70000", "datagram 10 x"}) {
        EXPECT_EQ(m_server->HandleCommand(bad).rfind("error: ", 0), 0u) << bad;
    }
    // This command is well formed; it fails because no client has logged on yet, and the reply
    // says so.
    EXPECT_EQ(m_server->HandleCommand("datagram 86"), "error: no client UDP address");
    EXPECT_NE(m_server->HandleCommand("status").find("udp(none)"), std::string::npos);

    EXPECT_EQ(m_server->HandleCommand("udp-ack off"), "ok udp-ack off");
    LogOn();
    ASSERT_TRUE(m_server->WaitForUdpLogons(2, kWait));
    EXPECT_FALSE(m_server->ClientUdpAddress().has_value());
    EXPECT_EQ(m_server->HandleCommand("udp-ack on"), "ok udp-ack on");
    ASSERT_TRUE(m_server->WaitForClientUdpAddress(kWait));
    const auto client = *m_server->ClientUdpAddress();
    const std::string status = m_server->HandleCommand("status");
    EXPECT_NE(status.find("protocol(0) udp(" + client.address.ToString() + ":" + std::to_string(client.port) + ")"),
              std::string::npos)
        << status;

    EXPECT_EQ(m_server->HandleCommand("datagram 86 12"), "ok datagram sent");
    ASSERT_TRUE(m_recorder.WaitFor("price:12", kWait));
    EXPECT_EQ(m_server->HandleCommand("datagram 120 12"), "ok datagram sent");
    // The 120-byte datagram exceeds the 86-byte one before it and makes the receive size reach
    // 172, twice 86. It is polled because the channel handles the datagram after the command has
    // replied.
    EXPECT_TRUE(WaitUntil([&] { return Channel().GetReceiveSize() == 172; }));

    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3}, kWait));
    EXPECT_EQ(m_server->HandleCommand("udp-drop 100"), "ok udp-drop 100");
    m_server->SetPricesPerSecond(500);
    ASSERT_TRUE(m_server->WaitForPricesSent(m_server->PricesSent() + 20, kWait));
    // The stream ends before datagrams get through again, so a price:3 seen later comes from the
    // single price command.
    m_server->SetPricesPerSecond(0);
    Fence();
    EXPECT_EQ(m_recorder.Count("price:3"), 0u);
    EXPECT_EQ(m_server->HandleCommand("udp-drop 0"), "ok udp-drop 0");
    EXPECT_EQ(m_server->HandleCommand("price 3"), "ok price sent");
    EXPECT_TRUE(m_recorder.WaitFor("price:3", kWait));

    ASSERT_TRUE(m_server->WaitForUdpKeepAlives(1, kWait));
    const std::string keepAlives = m_server->HandleCommand("udp-keepalives");
    EXPECT_EQ(keepAlives.rfind("ok udp keep-alives(", 0), 0u) << keepAlives;
    EXPECT_NE(keepAlives.find("from " + client.address.ToString() + ":" + std::to_string(client.port)), std::string::npos)
        << keepAlives;
}

// Every way a channel ends, in every state it can be in: no thread and no socket stays.
enum class Stop { Logoff, CloseSession, Destruction };
enum class State { Punching, Open, InCallback };

struct StopCase {
    Stop stop;
    State state;
};

// Builds the readable part of the test name, such as LogoffWhenOpen. The arrays are indexed by the
// enumerators, so their order must follow the enums, and each pair must give a different name made
// of letters.
std::string Name(const ::testing::TestParamInfo<StopCase>& info)
{
    const char* stops[] = {"Logoff", "CloseSession", "Destruction"};
    const char* states[] = {"WhilePunching", "WhenOpen", "WhileTheReaderRunsACallback"};
    return std::string(stops[static_cast<int>(info.param.stop)]) + states[static_cast<int>(info.param.state)];
}

class UdpChannelStopTest : public UdpChannelTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // A price callback that holds the reader until the stop has begun.
    static inline platform::Event s_inCallback{platform::Event::Mode::ManualReset};
    // Static because the price callback captures nothing and can reach them no other way. Manual
    // reset keeps the event set, so a wait that begins after Set returns at once.
    static inline platform::Event s_release{platform::Event::Mode::ManualReset};
};

TEST_P(UdpChannelStopTest, EndsEveryThreadAndClosesTheSocket)
{
    const StopCase c = GetParam();
    const size_t threadsBefore = RunningThreadCount();
    const size_t socketsBefore = UdpSocketCount();

    platform::Event& inCallback = s_inCallback;
    platform::Event& release = s_release;
    // The events outlive each parameter's test and would still be set from the one before.
    inCallback.Reset();
    release.Reset();
    if (c.state == State::InCallback) {
        // Runs on the channel's reader. It reports its arrival and then blocks, which keeps the
        // reader inside the callback while the stop begins; the 10 second limit frees it if no
        // release comes.
        m_engine->OnPriceUpdate = [](CPriceEngineClass*, void*, CWirePrice*) {
            s_inCallback.Set();
            s_release.Wait(10s);
        };
    }

    if (c.state == State::Punching) m_server->SetUdpAcknowledge(false);
    LogOn();
    if (c.state == State::Punching) {
        ASSERT_TRUE(m_server->WaitForUdpLogons(2, kWait));
    } else {
        ASSERT_TRUE(m_server->WaitForClientUdpAddress(kWait));
        ASSERT_TRUE(m_log.WaitFor("HalPriceQuenSession::OnNewPacket Packet(UDPConnectionAck)", kWait));
    }
    EXPECT_EQ(UdpSocketCount(), socketsBefore + 1);
    if (c.state == State::InCallback) {
        ASSERT_TRUE(m_server->SendDatagram(PriceRecord(3)));
        ASSERT_TRUE(inCallback.Wait(kWait));
        // The callback returns once the stop has begun, so the stop must wait for it.
        const char* begun = c.stop == Stop::Logoff         ? "HalPriceQuenSession::Logoff Enter"
                            : c.stop == Stop::CloseSession ? "CloseConnectionToServer Executed."
                                                           : "CPriceEngineClass::~CPriceEngineClass Enter";
        // Registered before the stop is called, since the log line written at its start triggers
        // the release. A release before the stop would let the reader leave the callback and the
        // case would test an open channel instead.
        m_log.OnLine(begun, [&release] { release.Set(); });
    }

    switch (c.stop) {
    case Stop::Logoff: Session().Logoff(); break;
    case Stop::CloseSession: Session().CloseSession(); break;
    case Stop::Destruction: m_engine.reset(); break;
    }
    // After the destruction there is no engine left to ask for its session.
    if (c.stop != Stop::Destruction) {
        EXPECT_FALSE(Session().HasUdpChannel());
    }
    // Read once, without waiting: the stop has to close the socket before it returns to the
    // client's thread. The threads below are given time.
    EXPECT_EQ(UdpSocketCount(), socketsBefore);
    // The server's reader of the closed connection ends on its own once it sees the close.
    EXPECT_TRUE(WaitUntil([&] { return RunningThreadCount() <= threadsBefore; }))
        << RunningThreadCount() << " threads, " << threadsBefore << " before";
}

INSTANTIATE_TEST_SUITE_P(Stops, UdpChannelStopTest,
                         ::testing::Values(StopCase{Stop::Logoff, State::Punching}, StopCase{Stop::Logoff, State::Open},
                                           StopCase{Stop::Logoff, State::InCallback},
                                           StopCase{Stop::CloseSession, State::Punching},
                                           StopCase{Stop::CloseSession, State::Open},
                                           StopCase{Stop::CloseSession, State::InCallback},
                                           StopCase{Stop::Destruction, State::Punching},
                                           StopCase{Stop::Destruction, State::Open},
                                           StopCase{Stop::Destruction, State::InCallback}),
                         Name);

// A client that stops the session from inside its price callback, which runs on the channel's
// reader: the reader neither joins itself nor returns into a freed channel or session, no
// price follows the stop, and no thread or socket stays.
enum class InsideStop { EngineLogOff, CloseSession, EngineDestruction };

std::string InsideName(const ::testing::TestParamInfo<InsideStop>& info)
{
    const char* names[] = {"EngineLogOff", "CloseSession", "EngineDestruction"};
    return names[static_cast<int>(info.param)];
}

struct Inside {
    std::atomic<int> calls{0};
    std::atomic<bool> threw{false};
    platform::Event stopped{platform::Event::Mode::ManualReset};
    std::function<void()> stop;
};

class UdpStopInsideCallbackTest : public UdpChannelTest, public ::testing::WithParamInterface<InsideStop> {
protected:
    // Static: a reader handed to the reaper may still be returning from the event's Set while
    // the test ends.
    static inline Inside s_inside;
};

TEST_P(UdpStopInsideCallbackTest, TheReaderStopsItsOwnChannelAndReturnsUntouched)
{
    // The process's reaper thread, which joins a reader that ended its own channel, runs from
    // here on: the counts before and after compare the library's own threads.
    HandToReaper(std::jthread([] {}));
    const size_t threadsBefore = RunningThreadCount();
    const size_t socketsBefore = UdpSocketCount();

    // Wired before the logon, so the readers that call it start after it is set.
    Inside& inside = s_inside;
    inside.calls = 0;
    inside.threw = false;
    inside.stopped.Reset();
    // The closures hold this fixture while s_inside outlives it, which is why stop is emptied at
    // the end of the test.
    switch (GetParam()) {
    case InsideStop::EngineLogOff: inside.stop = [this] { m_engine->LogOff(); }; break;
    case InsideStop::CloseSession: inside.stop = [this] { Session().CloseSession(); }; break;
    case InsideStop::EngineDestruction: inside.stop = [this] { m_engine.reset(); }; break;
    }
    m_engine->OnPriceUpdate = [](CPriceEngineClass*, void*, CWirePrice*) {
        Inside& state = s_inside;
        // The first price alone performs the stop. Later ones are still counted, so a price
        // delivered after the stop makes the final count exceed 1.
        if (++state.calls != 1) return;
        // An exception is caught here so that it does not travel into the reader that called, and
        // so that stopped is set in any case instead of leaving the test to time out.
        try {
            state.stop();
        } catch (...) {
            state.threw = true;
        }
        // The engine may be destroyed by now, so from the stop onwards the callback touches the
        // static state alone and leaves its engine argument unused.
        state.stopped.Set();
    };
    LogOnOverUdp();
    EXPECT_EQ(UdpSocketCount(), socketsBefore + 1);
    // Back to back, so the ones behind the first are likely in the reader's same batch. Once
    // the stop has closed the connection the server has no client address: those sends fail.
    ASSERT_TRUE(m_server->SendDatagram(PriceRecord(3, 100)));
    for (int i = 1; i < 4; ++i) m_server->SendDatagram(PriceRecord(3, 100 + i));
    ASSERT_TRUE(inside.stopped.Wait(kWait));
    EXPECT_FALSE(inside.threw.load());
    // Polled, unlike after a stop from the client's thread: stopped is set while the reader is
    // still inside its callback, so the closing may finish later.
    EXPECT_TRUE(WaitUntil([&] { return UdpSocketCount() == socketsBefore; })) << UdpSocketCount();
    EXPECT_TRUE(WaitUntil([&] { return RunningThreadCount() <= threadsBefore; }))
        << RunningThreadCount() << " threads, " << threadsBefore << " before";
    // Read after the threads have gone, when no reader is left to add a late call.
    EXPECT_EQ(inside.calls.load(), 1);
    if (m_engine != nullptr) {
        EXPECT_FALSE(Session().HasUdpChannel());
        m_engine->OnPriceUpdate = nullptr;
    }
    inside.stop = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Stops, UdpStopInsideCallbackTest,
                         ::testing::Values(InsideStop::EngineLogOff, InsideStop::CloseSession,
                                           InsideStop::EngineDestruction),
                         InsideName);

} // namespace
} // namespace Korvane::testing

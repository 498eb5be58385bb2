// The simulator's price server: control commands, price streams, keep-alives, timed refusal
// and the check of the session identifier against the account service's registry.
#include "session/SessionTestSupport.h"

#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "sim/SimData.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace Korvane::testing {
namespace {

using PriceServerTest = PriceSessionTest;

// Runs before any LogOn, so the server has no client. The refusals of "admin hello" and "drop"
// further down depend on that.
TEST_F(PriceServerTest, CommandsWithBadArgumentsAreRefusedWithAReason)
{
    const char* bad[] = {"",         "bogus",        "admin",     "risk",        "risk x",   "host",
                         "level",    "level two",    "garbage 0", "garbage 2 999", "price",  "frame",
                         "frame 54 ABC", "frame 54 zz", "refuse",  "refuse -1",   "rate",     "rate -3",
                         "batches",  "batches maybe", "greet 1",  "refuse-logon", "logon-error x"};
    // rfind with position 0 can match only at the start of the reply, so it serves as a
    // starts-with check here and in the later tests.
    for (const char* line : bad) {
        const std::string reply = m_server->HandleCommand(line);
        EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << " -> " << reply;
    }
    // No client yet: commands that send say so.
    EXPECT_EQ(m_server->HandleCommand("admin hello"), "error: no client connection");
    EXPECT_EQ(m_server->HandleCommand("drop"), "error: no client connection");
    EXPECT_EQ(m_server->HandleCommand("help").rfind("ok commands:", 0), 0u);
    EXPECT_NE(m_server->HandleCommand("help").find("refuse-logon <code>"), std::string::npos);
}

// Pairs each command with a predicate that tells when its effect has reached the client. Where the
// recorder has an event for it, the predicate waits for that event; where the effect is only a
// state of the session or engine, it calls Fence first and then reads the state.
TEST_F(PriceServerTest, EveryMessageCommandReachesTheClient)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    // The wait makes sure the server knows of the subscription to contract 3 before the loop sends
    // "price 3".
    ASSERT_TRUE(m_server->WaitForSubscriptions({3}, kWait));
    struct CommandCase {
        std::string line;
        std::function<bool()> arrived;
    };
    // The order of the entries matters. The host is set back to m_address before "drop", so the
    // session holds the server's own address when it reconnects. "drop" waits for that reconnect,
    // which gives "kill" a connection to end, and "kill" stands last because it leaves the client
    // disconnected. The bytes 41 42 43 of the "frame" entry are hexadecimal ASCII for ABC, which
    // is the admin text expected.
    const CommandCase cases[] = {
        {"admin Trading halted", [&] { return m_recorder.WaitFor("admin:Trading halted", kWait); }},
        {"risk 0.25", [&] { return m_recorder.WaitFor("risk:4242:0.25", kWait); }},
        {"risk 1.5 77", [&] { return m_recorder.WaitFor("risk:77:1.5", kWait); }},
        {"host 127.0.0.1", [&] { Fence("host"); return Session().GetServerHost() == "127.0.0.1"; }},
        {"host " + m_address, [&] { Fence("host back"); return Session().GetServerHost() == m_address; }},
        {"protocol 9", [&] { Fence("protocol"); return m_engine->GetPricingProtocol() == 9; }},
        {"holepunch 90000", [&] { Fence("holepunch"); return m_server->Peer().FrameCount() > 0; }},
        {"garbage 2", [&] { Fence("garbage"); return m_log.Count("HalPriceQuenSession::OnNewPacket Packet(100)") == 2; }},
        {"frame 54 41 42 43", [&] { return m_recorder.WaitFor("admin:ABC", kWait); }},
        {"price 3", [&] { return m_recorder.WaitForPrices(1, kWait); }},
        {"level 2", [&] { return m_server->Peer().WaitForFrameOfType(60, kWait).has_value(); }},
        {"drop", [&] { return m_recorder.WaitFor("reconnected:Reconnected", kWait); }},
        {"kill", [&] { return m_recorder.WaitFor("disconnected:Connection Closed By Korvane", kWait); }},
    };
    for (const CommandCase& command : cases) {
        const std::string reply = m_server->HandleCommand(command.line);
        EXPECT_EQ(reply.rfind("ok ", 0), 0u) << command.line << " -> " << reply;
        // The predicate runs before the next command is sent, so a failure is reported against the
        // command that caused it.
        EXPECT_TRUE(command.arrived()) << command.line;
    }
    // The level set by "level 2" is still in place after the reconnect of "drop" and the
    // disconnect of "kill".
    EXPECT_EQ(m_engine->GetPriceLevel(), 2);
}

TEST_F(PriceServerTest, StatusNamesTheConnectionAndItsSubscriptions)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream(12), NoError);
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    // The server must have both subscriptions before "status" is asked, or the list could come
    // back incomplete. They are made as 12, then 3, and expected as 3,12, so the list is in
    // ascending order and not in order of arrival.
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 12}, kWait));
    const std::string status = m_server->HandleCommand("status");
    EXPECT_NE(status.find("connection(1) loggedOn(1) account(4242)"), std::string::npos) << status;
    EXPECT_NE(status.find("subscriptions(3,12)"), std::string::npos) << status;
    EXPECT_TRUE(m_server->IsClientLoggedOn());
    EXPECT_EQ(m_server->ClientAccount(), kAccount);
}

// The bool parameter becomes options.batches, so the same test body runs once with single price
// frames and once with batches.
class StreamingTest : public PriceSessionTest,
                      public ::testing::WithParamInterface<bool> {
protected:
    void AdjustServer(sim::PriceServerOptions& options) override
    {
        options.pricesPerSecond = 400;
        options.batches = GetParam();
        // Base prices are given here in whole price units, while the decoded prices are integers a
        // hundred times as large: 50.0 becomes 5000 and 2000.0 becomes 200000. The bases in the
        // test body must be changed along with these.
        options.basePriceOf = [](int32_t contractID) { return contractID == 3 ? 50.0 : 2000.0; };
    }
};

// Lets both contracts stream until 200 prices have arrived, stops the streams, and then compares
// the server's count with what the client recorded before checking each price.
TEST_P(StreamingTest, EachSubscribedContractStreamsARandomWalkAroundItsPrice)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_EQ(m_engine->subscribePriceStream(7), NoError);
    ASSERT_TRUE(m_recorder.WaitForPrices(200, kWait));
    EXPECT_EQ(m_engine->unSubscribePriceStream(3), NoError);
    EXPECT_EQ(m_engine->unSubscribePriceStream(7), NoError);
    // The count is read only once the server has no subscriptions left and Fence has returned.
    // Read earlier, it could miss prices still being sent, or the recorder could lag behind it,
    // and the exact comparison below would fail at random.
    ASSERT_TRUE(m_server->WaitForSubscriptions({}, kWait));
    Fence();
    const uint64_t sent = m_server->PricesSent();
    const auto prices = m_recorder.Prices();
    EXPECT_EQ(prices.size(), sent);  // every price sent arrived, and no more

    size_t perContract[2] = {0, 0};
    for (const auto& price : prices) {
        const CWirePrice& p = price.decoded;
        ASSERT_TRUE(p.GetContractID() == 3 || p.GetContractID() == 7) << p.GetContractID();
        const int32_t base = p.GetContractID() == 3 ? 5000 : 200000;
        ++perContract[p.GetContractID() == 3 ? 0 : 1];
        // Bounds the walk by one integer step for each price sent. With 200 sent, a price of
        // contract 3 must lie between 4800 and 5200. The bound is generous, because sent counts
        // the prices of both contracts.
        EXPECT_LE(std::abs(p.GetLastPrice() - base), static_cast<int32_t>(sent));
        EXPECT_LT(p.GetBidPrice(1), p.GetLastPrice());
        EXPECT_GT(p.GetAskPrice(1), p.GetLastPrice());
        EXPECT_NE(p.GetBidPrice(3), 0);  // the whole book at level 0
        EXPECT_LE(p.GetLow(), p.GetLastPrice());
        EXPECT_GE(p.GetHigh(), p.GetLastPrice());
    }
    // At least 200 prices arrived in all, so more than 50 for each contract shows that neither
    // stream crowds out the other.
    EXPECT_GT(perContract[0], 50u);
    EXPECT_GT(perContract[1], 50u);
}

INSTANTIATE_TEST_SUITE_P(SingleAndBatch, StreamingTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Batches" : "SingleFrames"; });

// The refusal is set before the connection is dropped, so that the first reconnect attempt falls
// inside the 300 ms. The log line for Try(2) shows that this attempt failed, and no command lifts
// the refusal, so the later reconnect shows that it ran out.
TEST_F(PriceServerTest, ATimedRefusalEndsOnItsOwn)
{
    LogOn();
    EXPECT_EQ(m_server->HandleCommand("refuse 300"), "ok refusing connections for 300 ms");
    m_server->DropConnection();
    ASSERT_TRUE(m_log.WaitFor("ReconnectThreadProc Reconnect Attempt Try(2)"));
    ASSERT_TRUE(m_recorder.WaitFor("reconnected:Reconnected", kWait));
    // Counts the first logon's connection and the successful reconnect; refused attempts do not
    // add to it.
    EXPECT_EQ(m_server->Peer().ConnectionCount(), 2u);
}

// A bare socket client: the greeting comes first, and a keep-alive is answered with the clock.
TEST_F(PriceServerTest, KeepAlivesOfTheClientAreAnswered)
{
    platform::TcpSocket socket = platform::TcpSocket::Create();
    const auto address = platform::ResolveIpv4(m_address);
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(socket.Connect(*address, 1869, 5000));
    // TCP may deliver the bytes in pieces, so this reads until count bytes are there. If the
    // connection ends or fails first, it returns the shorter vector, which the callers'
    // comparisons then report.
    auto receive = [&](size_t count) {
        std::vector<unsigned char> bytes(count);
        size_t got = 0;
        while (got < count) {
            const int64_t n = socket.Receive(bytes.data() + got, count - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return bytes;
    };
    // The greeting has to be read off first, or its three bytes would be taken for the start of
    // the keep-alive answer.
    EXPECT_EQ(receive(3), (std::vector<unsigned char>{99, 0, 0}));
    // A frame is a type byte, a two-byte body length with the low byte first, and the body. Here
    // that is type 0xFE, length 4 and four body bytes, seven in all. The answer has the same shape
    // with type 0xFD.
    const unsigned char keepAlive[] = {0xFE, 4, 0, 1, 0, 0, 0};
    ASSERT_EQ(socket.Send(keepAlive, sizeof(keepAlive)), 7);
    const auto answer = receive(7);
    ASSERT_EQ(answer.size(), 7u);
    EXPECT_EQ(answer[0], 0xFD);
    EXPECT_EQ(answer[1], 4);
    EXPECT_EQ(answer[2], 0);
    socket.Close();
}

// A client that floods the UDP side: the server keeps the newest of each kind and counts all.
TEST_F(PriceServerTest, TheUdpSideKeepsTheNewestDatagramsOfEachKindAndCountsAll)
{
    const auto address = platform::ResolveIpv4(m_address);
    ASSERT_TRUE(address.has_value());
    const platform::Ipv4Endpoint server{*address, m_server->UdpPort()};
    platform::UdpSocket client = platform::UdpSocket::Create();
    ASSERT_TRUE(client.IsOpen());

    constexpr size_t kKept = sim::RecentDatagrams::kKept;
    // More than twice what is kept, so the oldest datagrams of each kind must have been discarded
    // by the end.
    constexpr uint32_t kEach = 2 * kKept + 100;
    // Rounds small enough for the server's receive buffer: loopback drops what overflows it.
    constexpr uint32_t kRound = 32;
    const unsigned char keepAlive[] = {1, 0, 0, 0};
    for (uint32_t sent = 0; sent < kEach;) {
        for (uint32_t i = 0; i < kRound && sent < kEach; ++i, ++sent) {
            // Not a keep-alive, so read as a logon (refused), and numbered in its first bytes.
            unsigned char logon[8] = {0, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB};
            // The number runs from 0 to kEach - 1. On a little-endian machine number 1 gives the
            // same first four bytes as the keep-alive, so the server has to tell the two apart by
            // what follows them.
            std::memcpy(logon, &sent, sizeof(sent));
            ASSERT_EQ(client.SendTo(logon, sizeof(logon), server), 8);
            ASSERT_EQ(client.SendTo(keepAlive, sizeof(keepAlive), server), 4);
        }
        // After the inner loop, sent is the total so far. Waiting for both counts leaves at most
        // one round, 32 datagrams of each kind, in flight.
        ASSERT_TRUE(m_server->WaitForUdpLogons(sent, kWait)) << sent;
        ASSERT_TRUE(m_server->WaitForUdpKeepAlives(sent, kWait)) << sent;
    }

    EXPECT_EQ(m_server->UdpLogonsReceived(), kEach);
    EXPECT_EQ(m_server->UdpKeepAlivesReceived(), kEach);
    EXPECT_EQ(m_server->UdpKeepAlives().size(), kKept);
    const auto logons = m_server->UdpLogons();
    ASSERT_EQ(logons.size(), kKept);
    for (size_t i = 0; i < logons.size(); ++i) {
        uint32_t number = 0;
        std::memcpy(&number, logons[i].bytes.data(), sizeof(number));
        // The kept logons come oldest first. As kEach is 2 * kKept + 100, the first one kept has
        // number kKept + 100 and the last 2 * kKept + 99, with no gaps between them.
        ASSERT_EQ(number, kEach - kKept + i) << "kept logon " << i;
    }
    EXPECT_EQ(m_server->UdpLogonsAcknowledged(), 0u);

    const std::string reply = m_server->HandleCommand("udp-keepalives");
    EXPECT_EQ(reply.rfind("ok udp keep-alives(" + std::to_string(kEach) + ") newest(" + std::to_string(kKept) + ")\n", 0),
              0u)
        << reply.substr(0, 80);
    // The heading ends with a newline, which leaves kKept - 1 between the entries and none after
    // the last one.
    EXPECT_EQ(static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n')), kKept);
}

class ServerKeepAliveTest : public PriceSessionTest {
protected:
    void AdjustServer(sim::PriceServerOptions& options) override { options.keepAliveIntervalMs = 10; }
};

TEST_F(ServerKeepAliveTest, TheServersKeepAlivesAreAnsweredByTheClient)
{
    LogOn();
    ASSERT_TRUE(m_server->Peer().WaitForFrameOfType(0xFD, kWait, 3).has_value());
    const auto answer = m_server->Peer().WaitForFrameOfType(0xFD, kWait);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body.size(), 4u);
}

// The server gets a pointer to m_registry, so the registry must stay alive until the fixture's
// TearDown has stopped the server.
class RegistryTest : public PriceSessionTest {
protected:
    void AdjustServer(sim::PriceServerOptions& options) override { options.sessions = &m_registry; }
    sim::SessionRegistry m_registry;
};

// The first logon fails although the registry is not empty: its only entry belongs to another
// account. The second uses the identifier that Issue returns for kAccount and succeeds on the same
// server.
TEST_F(RegistryTest, ALogonWithASessionIdentifierNotIssuedForItsAccountIsRefused)
{
    m_registry.Issue("trader", kAccount + 1);
    ASSERT_EQ(Open(), 0);
    ASSERT_TRUE(m_server->WaitForLogonAnswers(1, kWait));
    Fence();
    EXPECT_EQ(m_server->LastLogonError(), sim::kInvalidSessionTokenError);
    EXPECT_FALSE(Session().IsLogonAccepted());
    EXPECT_FALSE(m_server->IsClientLoggedOn());
    Session().CloseSession();

    const std::string guid = m_registry.Issue("trader", kAccount);
    Access::EnablePrices(*m_engine, true);
    ASSERT_EQ(Open(guid), 0);
    ASSERT_TRUE(m_recorder.WaitFor("connected", kWait));
    EXPECT_TRUE(m_server->IsClientLoggedOn());
    // The answers are counted across connections, so the refused logon was the first and this one
    // is the second.
    ASSERT_TRUE(m_server->WaitForLogonAnswers(2, kWait));
    EXPECT_EQ(m_server->LastLogonError(), 0);
}

TEST_F(RegistryTest, ASessionIdentifierRegisteredBeforehandIsAccepted)
{
    const std::string known = "0F0F0F0F-1111-4222-8333-444444444444";
    m_registry.Register(known, "trader", kAccount);
    Access::EnablePrices(*m_engine, true);
    ASSERT_EQ(Open(known), 0);
    ASSERT_TRUE(m_recorder.WaitFor("connected", kWait));
    EXPECT_TRUE(m_server->IsClientLoggedOn());
    EXPECT_EQ(m_server->ClientAccount(), kAccount);
}

// The server's event lines, which it reports on its own threads.
class EventLines {
public:
    // Called on the server's threads. The lock is released before notify_all, so a woken waiter
    // does not block on it at once.
    void Add(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
        }
        m_changed.notify_all();
    }
    // Waits up to ten seconds for one line that contains both texts, which lets a caller skip a
    // part it cannot predict, such as a connection number. Lines are kept for good and the
    // predicate is tested before sleeping, so an event reported before the call is found too.
    bool WaitFor(const std::string& first, const std::string& second)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::any_of(m_lines.begin(), m_lines.end(), [&](const std::string& line) {
                return line.find(first) != std::string::npos && line.find(second) != std::string::npos;
            });
        });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

class PriceServerEventsTest : public PriceSessionTest {
protected:
    void AdjustServer(sim::PriceServerOptions& options) override
    {
        options.report = [this](const std::string& line) { m_events.Add(line); };
    }
    EventLines m_events;  // outlives the server, which the fixture's TearDown stops
};

TEST_F(PriceServerEventsTest, ConnectionsLogonsAndDropsAreReportedAsTheyHappen)
{
    LogOn();
    EXPECT_TRUE(m_events.WaitFor("price server: connection ", " accepted"));
    EXPECT_TRUE(m_events.WaitFor("price server: logon of account " + std::to_string(kAccount), " accepted"));
    m_server->DropConnection();
    EXPECT_TRUE(m_events.WaitFor("price server: connection ", " dropped on command"));
    EXPECT_TRUE(m_events.WaitFor("price server: connection ", " closed by the server"));
}

// The second server takes the address of the fixture's running one, so its listen collides. The
// expected text comes from ErrorText and not from a literal, because the wording depends on the
// system.
TEST_F(PriceServerTest, SaysWhyItCannotListen)
{
    sim::PriceServerOptions options;
    options.address = m_server->Address();
    sim::PriceServer second(options);
    EXPECT_FALSE(second.Start());
    EXPECT_EQ(second.ListenError(), platform::ErrorText(static_cast<int>(std::errc::address_in_use)));
}

} // namespace
} // namespace Korvane::testing

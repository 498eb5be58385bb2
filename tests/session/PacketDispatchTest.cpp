// Inbound frames from the simulator's price server: prices and batches, the gate of the
// greeting, invalid traffic, admin, host and risk messages.
#include "session/SessionTestSupport.h"
#include "transport/TransportPacketTypes.h"

namespace Korvane::testing {
namespace {

using DispatchTest = PriceSessionTest;

// Joins the parts in the order given, which turns single price records into the body of one batch
// frame.
std::vector<unsigned char> Concat(std::initializer_list<std::vector<unsigned char>> parts)
{
    std::vector<unsigned char> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

struct BatchCase {
    std::vector<int32_t> contracts;
    size_t trailingBytes;
};

// Three records make 258 bytes, so one record has 86. The last case sends 86 + 85 = 171 bytes, one
// short of a second record, and must deliver one price.
TEST_F(DispatchTest, ABatchDeliversEveryWholeRecordInOrderAndIgnoresTheRest)
{
    LogOn();
    const BatchCase cases[] = {
        {{3, 7, 12}, 0},  // 258 bytes
        {{12, 3, 7}, 2},  // 260 bytes: the last two are no record
        {{7}, 85},        // one record and almost another
    };
    // The recorder keeps the prices of earlier batches, so this is a running total: 3, then 6,
    // then 7.
    size_t delivered = 0;
    for (const BatchCase& batch : cases) {
        std::vector<unsigned char> body;
        for (int32_t id : batch.contracts) {
            // The second argument differs by contract (5003, 5007, 5012), so records that were
            // mixed up would not match.
            const auto record = PriceRecord(id, 5000 + id);
            body.insert(body.end(), record.begin(), record.end());
        }
        body.insert(body.end(), batch.trailingBytes, 0xAB);
        ASSERT_TRUE(m_server->SendFrame(40, body));
        delivered += batch.contracts.size();
        ASSERT_TRUE(m_recorder.WaitForPrices(delivered, kWait));
        // The wait above would also pass with a price too many. The exact count is taken only
        // after the fence, when a record wrongly made from the trailing bytes would have shown up.
        Fence("after batch of " + std::to_string(body.size()));
        const auto prices = m_recorder.Prices();
        ASSERT_EQ(prices.size(), delivered) << body.size();
        for (size_t i = 0; i < batch.contracts.size(); ++i) {
            // Skips the earlier batches: in the second one delivered is 6 and the batch has 3, so
            // its first price is at index 3.
            const auto& price = prices[delivered - batch.contracts.size() + i];
            const auto expected = PriceRecord(batch.contracts[i], 5000 + batch.contracts[i]);
            EXPECT_EQ(price.decoded.GetContractID(), batch.contracts[i]);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), price.raw.begin()));
        }
    }
}

TEST_F(DispatchTest, ABatchOfFourRecordsArrivesAsPacketDetectionTripped)
{
    // The size check looks only at a read's first frame, so the oversized frame must arrive
    // alone: the answer to the session's first keep-alive is read before it is sent (the
    // admin message behind the answer shows that), and later keep-alives are a minute away.
    m_engine->SetPricingProtocol(static_cast<enumPricingProtocol>(5));
    LogOn();
    ASSERT_TRUE(m_server->WaitForKeepAliveAnswers(1, kWait));
    ASSERT_TRUE(m_server->SendAdminMessage("before the oversized frame"));
    ASSERT_TRUE(m_log.WaitFor("before the oversized frame"));
    ASSERT_TRUE(m_server->SendOversizedFrame());
    ASSERT_TRUE(m_log.WaitFor("HalPriceQuenSession::OnNewPacket Packet(252) Packet Detection Tripped"));
    EXPECT_TRUE(m_server->Peer().WaitForClientClose(kWait));
    // The reader that tripped starts the loss handling itself, with no send to fail first
    // (the next keep-alive is a minute away): the connection comes back, and the reconnect
    // packet asks for prices over UDP.
    ASSERT_TRUE(m_recorder.WaitFor("reconnected:Reconnected", kWait));
    EXPECT_EQ(m_log.Count("fireDisconnect Enter Reason(Packet Size Check Tripped)"), 1u);
    EXPECT_EQ(m_engine->GetPricingProtocol(), PricingProtocolUDP);
    // A tripped size check is not counted as a bad packet, unlike the invalid frames of the test
    // further down that also ends in a reconnect over UDP.
    EXPECT_EQ(Session().GetBadPacketCount(), 0);
    EXPECT_EQ(m_log.Count("Invalid Packets Detected"), 0u);
    const auto reconnects = m_server->FramesOfType(34);
    ASSERT_EQ(reconnects.size(), 1u);
    TCPLogonReconnectPacket packet(reconnects[0].body.data(), static_cast<int>(reconnects[0].body.size()));
    // The packet carries 0 for UDP, although the engine was set to 5 before the logon.
    EXPECT_EQ(packet.GetPriceProtocol(), 0);
    // None of the four records is delivered, not even the whole ones at the front.
    EXPECT_TRUE(m_recorder.Prices().empty());
}

TEST_F(DispatchTest, PricesAfterALossReportedToTheSessionReachNoCallback)
{
    LogOn();
    ASSERT_TRUE(m_server->SendPrice(3));
    ASSERT_TRUE(m_recorder.WaitForPrices(1, kWait));

    // The loss is only reported to the session; the server's connection stays up and the sends
    // below succeed. What keeps the prices back is the session's own state.
    SessionAccess::ReportLoss(Session(), "lost for good");
    EXPECT_EQ(m_recorder.Count("disconnected:lost for good"), 1u);
    EXPECT_FALSE(Session().IsLoggedOn());
    ASSERT_TRUE(m_server->SendPrice(7));
    ASSERT_TRUE(m_server->SendFrame(40, Concat({PriceRecord(3), PriceRecord(12)})));
    Fence();
    // The one price is that of contract 3, sent before the loss.
    EXPECT_EQ(m_recorder.Prices().size(), 1u);
}

TEST_F(DispatchTest, TheFourthInvalidFrameBreaksTheConnectionAndAsksForUdp)
{
    m_engine->SetPricingProtocol(static_cast<enumPricingProtocol>(5));
    LogOn();
    // Frames the client drops without a trace.
    for (uint8_t type : {18, 19, 35}) ASSERT_TRUE(m_server->SendFrame(type, {1, 2, 3}));
    // Three is the most the session bears. The frames sent above must not count: otherwise the
    // number would already be 6 here and the connection gone.
    ASSERT_TRUE(m_server->SendInvalidFrames(3));
    Fence();
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::OnNewPacket Packet(100)"), 3u);
    for (const char* silent : {"Packet(18)", "Packet(19)", "Packet(35)"}) EXPECT_EQ(m_log.Count(silent), 0u) << silent;
    EXPECT_EQ(m_log.Count("Invalid Packets Detected"), 0u);
    EXPECT_EQ(Session().GetBadPacketCount(), 3);
    EXPECT_EQ(m_engine->GetPricingProtocol(), 5);
    // Still the first connection, so nothing was dropped and made again in the meantime.
    EXPECT_EQ(m_server->Peer().ConnectionCount(), 1u);

    ASSERT_TRUE(m_server->SendInvalidFrames(1));
    ASSERT_TRUE(m_log.WaitFor("HalPriceQuenSession::OnNewPacket Invalid Packets Detected. PacketSize(4) NumBadPackets(4)"));
    ASSERT_TRUE(m_recorder.WaitFor("reconnected:Reconnected", kWait));
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::OnNewPacket Packet(100)"), 4u);
    EXPECT_EQ(m_engine->GetPricingProtocol(), PricingProtocolUDP);
    // The count starts afresh with the new connection; a count left at 4 would condemn it at its
    // first invalid frame.
    EXPECT_EQ(Session().GetBadPacketCount(), 0);
    const auto reconnects = m_server->FramesOfType(34);
    ASSERT_EQ(reconnects.size(), 1u);
    TCPLogonReconnectPacket packet(reconnects[0].body.data(), static_cast<int>(reconnects[0].body.size()));
    EXPECT_EQ(packet.GetPriceProtocol(), 0);
}

TEST_F(DispatchTest, AnAdminMessageIsTheBodyUpToItsEndOrAZeroByte)
{
    LogOn();
    // The second body is given its length of 7, since a string made from the literal alone would
    // end at the zero byte. An empty body still reaches the callback, with empty text.
    const std::pair<std::string, std::string> cases[] = {
        {"Market closed", "Market closed"},
        {std::string("abc\0def", 7), "abc"},
        {"", ""},
    };
    for (const auto& [body, text] : cases) {
        ASSERT_TRUE(m_server->SendFrame(54, std::vector<unsigned char>(body.begin(), body.end())));
        EXPECT_TRUE(m_recorder.WaitFor("admin:" + text, kWait)) << text;
    }
    // A lower bound, which leaves room for admin messages other than the three cases.
    EXPECT_GE(m_log.Count("CPriceEngineClass::fireAdminMessage User Callback OnAdminMessage called"), 3u);
}

TEST_F(DispatchTest, AHostChangeNamesTheHostOfTheNextReconnect)
{
    LogOn();
    // The host starts after the first four bytes and runs to the end of the body, with no zero
    // byte behind it.
    ASSERT_TRUE(m_server->SendFrame(58, {0x01, 0x02, 0x03, 0x04, 'p', 'r', 'i', 'c', 'e', 's', '2'}));
    Fence();
    EXPECT_EQ(Session().GetServerHost(), "prices2");
    // The transport must have the name as well as the session, or the two would disagree about
    // where to connect next.
    EXPECT_EQ(SessionAccess::Transport(Session())->GetServerHost(), "prices2");

    // Too short to hold a host: ignored with a line.
    ASSERT_TRUE(m_server->SendFrame(58, {0x01, 0x02}));
    // A valid change right after the short one shows that the ignored frame did no harm. It also
    // puts the simulator's real address back in place of prices2.
    ASSERT_TRUE(m_server->SendHostChange(m_address));
    Fence("second");
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::OnNewPacket Packet(ServerHostChange) Carries No Host. Ignored."), 1u);
    EXPECT_EQ(Session().GetServerHost(), m_address);
}

TEST_F(DispatchTest, ARiskAssessmentIsLoggedWithSixSignificantDigitsAndPassedOn)
{
    LogOn();
    struct RiskCase {
        int32_t account;
        double value;
        std::string line;
    };
    // The values pass through a stream's default precision of six digits: 3.14159265 becomes
    // 3.14159, and 1234567.89 changes to the exponent form 1.23457e+06.
    const RiskCase cases[] = {
        {1234, 0.85, "HalPriceQuenSession::OnNewPacket riskAssessment Acct(1234 Value(0.85)"},
        {77, 3.14159265, "HalPriceQuenSession::OnNewPacket riskAssessment Acct(77 Value(3.14159)"},
        {-5, 1234567.89, "HalPriceQuenSession::OnNewPacket riskAssessment Acct(-5 Value(1.23457e+06)"},
    };
    for (const RiskCase& risk : cases) {
        ASSERT_TRUE(m_server->SendRiskAssessment(risk.account, risk.value));
        // A stream with the same default precision builds the expected event, so its text is
        // rounded just like the recorded one.
        std::ostringstream event;
        event << "risk:" << risk.account << ":" << risk.value;
        ASSERT_TRUE(m_recorder.WaitFor(event.str(), kWait)) << event.str();
        EXPECT_EQ(m_log.Count(risk.line), 1u) << risk.line;
    }
    EXPECT_EQ(m_log.Count("HalPriceQuenSession::OnNewPacket Packet(riskAssessment)"), 3u);
}

TEST_F(DispatchTest, AShortPriceIsPaddedWithZerosAndLogsNothing)
{
    LogOn();
    const auto full = PriceRecord(3);
    // The first 10 of the record's 86 bytes. They hold the contract ID but not the last price,
    // which is why the checks below expect 3 and 0.
    const std::vector<unsigned char> shortBody(full.begin(), full.begin() + 10);
    Fence("before the short price");  // the logon's own lines are all written
    const size_t linesBefore = m_log.Lines().size();
    ASSERT_TRUE(m_server->SendFrame(17, shortBody));
    ASSERT_TRUE(m_recorder.WaitForPrices(1, kWait));
    Fence("after the short price");

    const auto price = m_recorder.Prices().at(0);
    EXPECT_TRUE(std::equal(shortBody.begin(), shortBody.end(), price.raw.begin()));
    EXPECT_TRUE(std::all_of(price.raw.begin() + 10, price.raw.end(), [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(price.decoded.GetContractID(), 3);
    EXPECT_EQ(price.decoded.GetLastPrice(), 0);  // beyond what arrived
    const auto lines = m_log.Lines();
    // The fence logs lines of its own. Any other line since linesBefore must have come from the
    // short price and fails the test.
    for (size_t i = linesBefore; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].find("fireAdminMessage") != std::string::npos ||
                    lines[i].find("after the short price") != std::string::npos)
            << lines[i];
    }
}

TEST_F(DispatchTest, ServerPricingChangesReachTheEngine)
{
    LogOn();
    ASSERT_TRUE(m_server->SendPriceProtocolChange(3));
    ASSERT_TRUE(m_server->SendHolePunchDelay(90000));  // no UDP channel: no effect
    Fence();
    // The server's change is applied although the session is connected. The engine only logs its
    // line about the order, with the new value 3 at the end.
    EXPECT_EQ(m_engine->GetPricingProtocol(), 3);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::SetPricingProtocol: Protocol should to be set before connecting.3"), 1u);
    EXPECT_TRUE(Session().IsLoggedOn());
}

} // namespace
} // namespace Korvane::testing

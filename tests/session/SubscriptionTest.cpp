// The engine's subscriptions and price events against the simulator's price server:
// subscription frames and the table, resubscription after a reconnect and a level change,
// placeholders and roll-over symbols, and the two price callbacks.
#include "session/SessionTestSupport.h"

#include <algorithm>

namespace Korvane::testing {
namespace {

using SubscriptionTest = PriceSessionTest;

// Runs the engine's subscribe and unsubscribe calls and checks them from several sides: the
// result, the engine's table, the frames that reached the server and the log. Frames of type 3
// subscribe, type 4 unsubscribe and type 60 carry the price level. Frames may arrive after the
// call that sent them has returned, so tests wait until the server holds the expected contracts
// before they compare frames. FirstLineWith returns the index of the first matching line at or
// after a start, or -1, so the order of steps can be compared as numbers.
ptrdiff_t FirstLineWith(const std::vector<std::string>& lines, const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < lines.size(); ++i) {
        if (lines[i].find(text) != std::string::npos) return static_cast<ptrdiff_t>(i);
    }
    return -1;
}

TEST_F(SubscriptionTest, SubscribingBeforeLogonFailsAndIsNotRemembered)
{
    EXPECT_EQ(m_engine->subscribePriceStream(3), SocketError);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Error ErrorCode(1)"), 1u);
    EXPECT_TRUE(Access::Subscriptions(*m_engine).empty());
    // The contract lookup decides first: 555 is in no collection and gives ContractNotFound, not
    // SocketError, even without a logon.
    EXPECT_EQ(m_engine->subscribePriceStream(555), ContractNotFound);
    EXPECT_EQ(m_engine->subscribePriceStream(std::string("ZZZ9")), ContractNotFound);
}

TEST_F(SubscriptionTest, EachSubscriptionSendsAFrameAndTheTableHoldsEachContractOnce)
{
    LogOn();
    EXPECT_EQ(m_engine->subscribePriceStream(7), NoError);
    EXPECT_EQ(m_engine->subscribePriceStream(7), NoError);
    EXPECT_EQ(m_engine->subscribePriceStream(std::string("CLU7")), NoError);  // by name
    EXPECT_EQ(m_engine->subscribePriceStream(555), ContractNotFound);
    // 12 was sent last, so once the server holds it both frames for 7 have arrived too.
    ASSERT_TRUE(m_server->WaitForSubscriptions({7, 12}, kWait));

    const auto frames = m_server->FramesOfType(3);
    ASSERT_EQ(frames.size(), 3u);
    CKVWirePriceSubscriptionPacket first(frames[0].body.data(), static_cast<int>(frames[0].body.size()));
    EXPECT_EQ(first.GetExchangeID(), 7);
    EXPECT_EQ(first.GetContractID(), 7);
    EXPECT_EQ(first.GetName(), "NQM7");
    // Subscribing to 7 twice sends two frames but leaves one table entry.
    EXPECT_EQ(SubscribedIds(frames), (std::vector<int32_t>{7, 7, 12}));
    EXPECT_EQ(Access::Subscriptions(*m_engine), (std::vector<int32_t>{7, 12}));
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Enter ContractID(7) Symbol(NQM7)"), 2u);

    // Any contract object is accepted, in the collection or not.
    CKVWireContract outside(31, 4, 3, 2027, PriceFormatDefault, "ZB", "ZBH7");
    EXPECT_EQ(m_engine->subscribePriceStream(outside), NoError);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::subscribePriceStream Leave ContractID(31)"), 1u);
    ASSERT_TRUE(m_server->WaitForSubscriptions({7, 12, 31}, kWait));
}

TEST_F(SubscriptionTest, RollOverSymbolsAreResolvedByTheCollectionLikeAnyText)
{
    LogOn();
    // Contract 20 has "ES#" as its symbol and matches as plain text; no contract has "NQ#", and
    // NQM7 isn't taken in its place.
    EXPECT_EQ(m_engine->subscribePriceStream(std::string("ES#")), NoError);
    EXPECT_EQ(m_engine->subscribePriceStream(std::string("NQ#")), ContractNotFound);
    EXPECT_EQ(m_log.Count("subscribePriceStream Symbol(ES#)"), 1u);
    ASSERT_TRUE(m_server->WaitForSubscriptions({20}, kWait));
    EXPECT_EQ(Access::Subscriptions(*m_engine), (std::vector<int32_t>{20}));
}

TEST_F(SubscriptionTest, APlaceholderContractIsNeverSubscribedOrUnsubscribed)
{
    LogOn();
    // The call gets as far as the Enter line and stops before sending, so it answers SocketError
    // although the session is logged on, and there is no Leave line.
    EXPECT_EQ(m_engine->subscribePriceStream(99), SocketError);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Enter ContractID(99) Symbol(ERROR)"), 1u);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Leave"), 0u);
    EXPECT_TRUE(Access::Subscriptions(*m_engine).empty());

    // Even when it stands in the table, it is not unsubscribed and stays there.
    Access::AddSubscription(*m_engine, 99);
    EXPECT_EQ(m_engine->unSubscribePriceStream(99), SocketError);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::unSubscribePriceStream ContractID(99) Symbol(ERROR)"), 1u);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::unSubscribePriceStream Leave ContractID(99)"), 0u);
    EXPECT_EQ(Access::Subscriptions(*m_engine), (std::vector<int32_t>{99}));
    Fence();
    EXPECT_TRUE(m_server->FramesOfType(3).empty());
    EXPECT_TRUE(m_server->FramesOfType(4).empty());
}

TEST_F(SubscriptionTest, UnsubscribingSendsAFrameOnlyForASubscribedContract)
{
    LogOn();
    EXPECT_EQ(m_engine->unSubscribePriceStream(3), NoError);  // not subscribed: nothing sent
    EXPECT_EQ(m_engine->unSubscribePriceStream(555), ContractNotFound);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::unSubscribePriceStream Leave ContractID(555)"), 1u);
    EXPECT_EQ(m_engine->unSubscribePriceStream(std::string("XX")), ContractNotFound);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::unSubscribePriceStream Leave Symbol(XX)"), 1u);

    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_EQ(m_engine->subscribePriceStream(12), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 12}, kWait));
    EXPECT_EQ(m_engine->unSubscribePriceStream(std::string("ESH7")), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({12}, kWait));
    const auto frames = m_server->FramesOfType(4);
    // A single 3 also shows that the first call, made while 3 wasn't subscribed, sent no frame;
    // otherwise the list would be {3, 3}.
    EXPECT_EQ(SubscribedIds(frames), (std::vector<int32_t>{3}));
    EXPECT_EQ(Access::Subscriptions(*m_engine), (std::vector<int32_t>{12}));
}

TEST_F(SubscriptionTest, AReconnectResubscribesInAscendingOrderBeforeTheClientHears)
{
    LogOn();
    // The call order differs from the ascending one, so 3, 7, 12 after the reconnect can't be a
    // replay of the calls.
    for (int32_t id : {7, 3, 12}) ASSERT_EQ(m_engine->subscribePriceStream(id), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 7, 12}, kWait));

    // The searches start here, since the first subscriptions wrote the same Enter lines.
    const size_t linesBefore = m_log.Lines().size();
    DropAndWaitForReconnect();
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 7, 12}, kWait));
    // The 2 limits the frames to the connection after the drop; otherwise the first 7, 3, 12 would
    // be in the list as well.
    EXPECT_EQ(SubscribedIds(m_server->FramesOfType(3, 2)), (std::vector<int32_t>{3, 7, 12}));

    // Every subscription went out before the client's callback.
    const auto lines = m_log.Lines();
    const ptrdiff_t enter = FirstLineWith(lines, "CPriceEngineClass::fireReconnected Enter Reconnected", linesBefore);
    const ptrdiff_t callback = FirstLineWith(lines, "CPriceEngineClass::fireReconnected User Callback OnSessionReconnected called", linesBefore);
    ASSERT_GE(enter, 0);
    ASSERT_GT(callback, enter);
    ptrdiff_t previous = enter;
    for (int32_t id : {3, 7, 12}) {
        // The lines must come as enter, 3, 7, 12, then the callback. A missing line gives -1,
        // which fails against previous, and the closing bracket in the text keeps 3 from matching
        // an id such as 31.
        const ptrdiff_t sent = FirstLineWith(lines, "InternalSubscribeToPriceStream Enter ContractID(" + std::to_string(id) + ")",
                                             static_cast<size_t>(enter));
        EXPECT_GT(sent, previous) << id;
        EXPECT_LT(sent, callback) << id;
        previous = sent;
    }
    EXPECT_EQ(FirstLineWith(lines, "InternalSubscribeToPriceStream Error", linesBefore), -1);
}

TEST_F(SubscriptionTest, AContractUnsubscribedWhileDownIsNotSubscribedAgain)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_EQ(m_engine->subscribePriceStream(7), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 7}, kWait));

    // Refusing must start before the drop, or the first reconnect attempt could succeed and the
    // contract wouldn't be removed while down.
    m_server->RefuseConnections(0ms);
    m_server->DropConnection();
    ASSERT_TRUE(m_log.WaitFor("ReconnectThreadProc Reconnect Attempt Try(2)"));
    EXPECT_NE(m_engine->GetSessionStatus(), Connected);  // reconnecting, or inside an attempt
    EXPECT_TRUE(Session().IsLoggedOn());                  // kept while the transport reconnects
    // The frame can't be sent, hence SocketError, but the entry leaves the table all the same. The
    // resubscription follows that table, so after the reconnect 7 goes out alone.
    EXPECT_EQ(m_engine->unSubscribePriceStream(3), SocketError);
    EXPECT_EQ(Access::Subscriptions(*m_engine), (std::vector<int32_t>{7}));

    m_server->AcceptConnections();
    ASSERT_TRUE(m_recorder.WaitFor("reconnected:Reconnected", kWait));
    ASSERT_TRUE(m_server->WaitForSubscriptions({7}, kWait));
    EXPECT_EQ(SubscribedIds(m_server->FramesOfType(3, 2)), (std::vector<int32_t>{7}));
}

TEST_F(SubscriptionTest, APriceLevelChangeIsSentAndEverySubscriptionFollows)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream(12), NoError);
    ASSERT_EQ(m_engine->subscribePriceStream(3), NoError);
    ASSERT_TRUE(m_server->WaitForSubscriptions({3, 12}, kWait));

    EXPECT_EQ(m_engine->SetPricingLevel(static_cast<enumPriceLevel>(2)), NoError);
    EXPECT_EQ(m_engine->GetPriceLevel(), 2);
    // The fourth type 3 frame is the last one expected: two from the calls above and two sent
    // again after the level.
    ASSERT_TRUE(m_server->Peer().WaitForFrameOfType(3, kWait, 4).has_value());
    const auto frames = m_server->Peer().Frames();
    auto level = std::find_if(frames.begin(), frames.end(), [](const sim::PeerFrame& f) { return f.type == 60; });
    ASSERT_NE(level, frames.end());
    // The level is sent as a four-byte little-endian integer, so 2 is 02 00 00 00.
    EXPECT_EQ(level->body, (std::vector<unsigned char>{0x02, 0x00, 0x00, 0x00}));
    // Leaves just the subscriptions sent after the level frame: 3 then 12, though 12 was
    // subscribed first.
    std::vector<sim::PeerFrame> after(level + 1, frames.end());
    after.erase(std::remove_if(after.begin(), after.end(), [](const sim::PeerFrame& f) { return f.type != 3; }), after.end());
    EXPECT_EQ(SubscribedIds(after), (std::vector<int32_t>{3, 12}));
    EXPECT_EQ(m_server->ClientPriceLevel(), 2);
}

TEST_F(SubscriptionTest, AServerImposedLevelIsTakenUpAndHonoured)
{
    LogOn();
    ASSERT_EQ(m_engine->subscribePriceStream(7), NoError);
    ASSERT_TRUE(m_server->SendPriceLevelChange(1));
    // The engine answers a level from the server by sending it back and subscribing again, so
    // contract 7 has a second type 3 frame.
    ASSERT_TRUE(m_server->Peer().WaitForFrameOfType(60, kWait).has_value());
    ASSERT_TRUE(m_server->Peer().WaitForFrameOfType(3, kWait, 2).has_value());
    EXPECT_EQ(m_engine->GetPriceLevel(), 1);
    EXPECT_EQ(m_server->ClientPriceLevel(), 1);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::SetPricingLevel Enter 1"), 1u);

    // Level 1 is the top of the book: the server's prices carry one level.
    ASSERT_TRUE(m_server->SendPrice(7));
    ASSERT_TRUE(m_recorder.WaitForPrices(1, kWait));
    const CWirePrice price = m_recorder.Prices().at(0).decoded;
    EXPECT_TRUE(price.IsTopOfBookOnly());
    EXPECT_NE(price.GetBidPrice(1), 0);
    EXPECT_EQ(price.GetBidPrice(2), 0);
}

TEST_F(SubscriptionTest, AProtocolSetAfterOpenWarnsAndTravelsInTheNextReconnect)
{
    LogOn();
    // The session is already open, so the engine logs a warning and keeps the value; it reaches
    // the server in the reconnect packet, a type 34 frame.
    m_engine->SetPricingProtocol(static_cast<enumPricingProtocol>(7));
    EXPECT_EQ(m_log.Count("CPriceEngineClass::SetPricingProtocol: Protocol should to be set before connecting.7"), 1u);
    DropAndWaitForReconnect();
    const auto reconnects = m_server->FramesOfType(34);
    ASSERT_EQ(reconnects.size(), 1u);
    TCPLogonReconnectPacket packet(reconnects[0].body.data(), static_cast<int>(reconnects[0].body.size()));
    EXPECT_EQ(packet.GetPriceProtocol(), 7);
}

TEST_F(SubscriptionTest, BothPriceCallbacksSeeTheSameRecordInOrder)
{
    LogOn();
    ASSERT_TRUE(m_server->SendFrame(17, PriceRecord(3, 4000)));
    ASSERT_TRUE(m_server->SendFrame(17, PriceRecord(7, 4100)));
    ASSERT_TRUE(m_recorder.WaitForPrices(2, kWait));
    std::vector<std::string> priceEvents;
    for (const auto& event : m_recorder.Events()) {
        if (event == "raw" || event.rfind("price:", 0) == 0) priceEvents.push_back(event);
    }
    EXPECT_EQ(priceEvents, (std::vector<std::string>{"raw", "price:3", "raw", "price:7"}));
    for (const auto& price : m_recorder.Prices()) {
        // PriceRecord fixes each field or derives it from the id and the last price, so the whole
        // record can be rebuilt from these two and compared byte by byte.
        const auto expected = PriceRecord(price.decoded.GetContractID(), price.decoded.GetLastPrice());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), price.raw.begin()));
        unsigned char again[kPriceRecordSize];
        price.decoded.EncodeRecord(again);
        EXPECT_TRUE(std::equal(again, again + kPriceRecordSize, price.raw.begin()));
    }
}

TEST_F(SubscriptionTest, TopOfBookModeTrimsOnlyTheDecodedPrice)
{
    Access::SetTopBookOnly(*m_engine, true);
    LogOn();
    ASSERT_TRUE(m_server->SendFrame(17, PriceRecord(12, 7000)));
    ASSERT_TRUE(m_recorder.WaitForPrices(1, kWait));
    const auto price = m_recorder.Prices().at(0);
    // The raw record keeps the full book. With a last price of 7000, bid level 2 is 7000 - 2 =
    // 6998 and ask size 3 is 20 * 3 = 60, while the decoded price has level 1 alone, 6999 and
    // 7001, and zeros below it.
    const CWirePrice raw(price.raw.data());
    EXPECT_FALSE(raw.IsTopOfBookOnly());
    EXPECT_EQ(raw.GetBidPrice(2), 6998);
    EXPECT_EQ(raw.GetAskSize(3), 60);
    EXPECT_TRUE(price.decoded.IsTopOfBookOnly());
    EXPECT_EQ(price.decoded.GetBidPrice(1), 6999);
    EXPECT_EQ(price.decoded.GetAskPrice(1), 7001);
    for (int level : {2, 3}) {
        EXPECT_EQ(price.decoded.GetBidPrice(level), 0);
        EXPECT_EQ(price.decoded.GetAskSize(level), 0);
    }
    EXPECT_EQ(price.decoded.GetLastPrice(), 7000);
}

TEST_F(SubscriptionTest, NoPriceCallbackWhilePricesAreDisabled)
{
    LogOn();
    // Must follow LogOn, which enables prices itself.
    Access::EnablePrices(*m_engine, false);
    ASSERT_TRUE(m_server->SendPrice(3));
    ASSERT_TRUE(m_server->SendFrame(40, PriceRecord(7)));
    // The lists are empty from the start, so the check means something only after both price
    // frames have been handled.
    Fence();
    EXPECT_TRUE(m_recorder.Prices().empty());
    EXPECT_EQ(m_recorder.Count("raw"), 0u);
}

// A list subscribed in one call: per contract the results, frames, table entries and lines
// that a single call by id gives.
struct ListCase {
    const char* name;
    bool loggedOn;
    std::vector<int32_t> ids;
    std::vector<enumErrors> results;
    std::vector<int32_t> frames;  // contract ids of the subscription frames, in arrival order
    std::vector<int32_t> table;
    // An unknown id writes none of these lines. {3, 555, 99, 12} gives 3 Enter lines, for 3, 99
    // and 12, but 2 Leave lines, as the placeholder 99 stops in between. Without a logon, {3, 555,
    // 7} gives 2 of each kind: a failed send writes Leave as well.
    size_t enterLines;
    size_t errorLines;
    size_t leaveLines;
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class ListSubscriptionTest : public PriceSessionTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ListSubscriptionTest, EachContractIsAnsweredAsASingleCallWouldBe)
{
    const ListCase& c = GetParam();
    if (c.loggedOn) LogOn();
    EXPECT_EQ(m_engine->subscribePriceStream(c.ids), c.results);
    EXPECT_EQ(Access::Subscriptions(*m_engine), c.table);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Enter"), c.enterLines);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Error ErrorCode(1)"), c.errorLines);
    EXPECT_EQ(m_log.Count("CPriceEngineClass::InternalSubscribeToPriceStream Leave"), c.leaveLines);
    // Without a logon there's no connection on which a last subscription could mark the end, so
    // the test stops here.
    if (!c.loggedOn) {
        EXPECT_TRUE(m_server->FramesOfType(3).empty());
        return;
    }
    // A last subscription, sent after the list's frames: once the server holds it, every frame
    // of the list has arrived.
    ASSERT_EQ(m_engine->subscribePriceStream(20), NoError);
    // 20 is in none of the lists, so it adds one entry to the table and one frame at the end, even
    // for the empty list.
    std::vector<int32_t> held = c.table;
    held.push_back(20);
    ASSERT_TRUE(m_server->WaitForSubscriptions(held, kWait));
    std::vector<int32_t> frames = c.frames;
    frames.push_back(20);
    EXPECT_EQ(SubscribedIds(m_server->FramesOfType(3)), frames);
}

// The case name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lists, ListSubscriptionTest,
    ::testing::Values(
        ListCase{"AllFound", true, {12, 3, 7}, {NoError, NoError, NoError}, {12, 3, 7}, {3, 7, 12}, 3, 0, 3},
        ListCase{"SomeUnknownAndAPlaceholder", true, {3, 555, 99, 12},
                 {NoError, ContractNotFound, SocketError, NoError}, {3, 12}, {3, 12}, 3, 0, 2},
        ListCase{"Duplicates", true, {7, 7, 3}, {NoError, NoError, NoError}, {7, 7, 3}, {3, 7}, 3, 0, 3},
        ListCase{"Empty", true, {}, {}, {}, {}, 0, 0, 0},
        ListCase{"NotLoggedOn", false, {3, 555, 7}, {SocketError, ContractNotFound, SocketError}, {}, {}, 2, 2, 2}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The client's thread changes the table while the reader resubscribes after reconnects.
TEST_F(SubscriptionTest, TheTableStaysConsistentWhileReconnectsResubscribe)
{
    LogOn();
    // The client thread never touches 12, so it must survive all the reconnects.
    ASSERT_EQ(m_engine->subscribePriceStream(12), NoError);
    std::atomic<bool> stop{false};
    std::thread client([&] {
        // stop is read between passes, and each pass ends with 3 and 7 unsubscribed, so after the
        // join neither may be left in the table. Results are ignored because a call made while the
        // connection is down fails.
        while (!stop) {
            m_engine->subscribePriceStream(3);
            m_engine->unSubscribePriceStream(3);
            m_engine->subscribePriceStream(7);
            m_engine->unSubscribePriceStream(7);
            m_engine->subscribePriceStream(std::vector<int32_t>{7, 3});
            m_engine->unSubscribePriceStream(3);
            m_engine->unSubscribePriceStream(7);
        }
    });
    // Recorded events and log lines pile up, so round 2 waits for the second occurrence and round
    // 3 for the third.
    for (size_t round = 1; round <= 3; ++round) DropAndWaitForReconnect(round);
    stop = true;
    client.join();
    // A contract the client dropped while the table was sent again is not brought back.
    EXPECT_EQ(Access::Subscriptions(*m_engine), (std::vector<int32_t>{12}));
    EXPECT_TRUE(m_server->WaitForSubscriptions({12}, kWait));
}

} // namespace
} // namespace Korvane::testing

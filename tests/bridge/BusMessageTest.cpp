// The bus's names and bodies without a server: every byte NATS forbids in a subject token
// mapped and mapped back, and each kind of feed event through both body forms and back.
#include "bridge/BusMessage.h"
#include "bridge/BusSubject.h"
#include "bridge/BusLink.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace Korvane::bridge {
namespace {

// Checks the messaging layer from the outside, using literal names, subjects and bodies and no
// connection. Contract names go through SubjectToken and TokenText, which must be exact inverses,
// and whole subjects are compared as text. Feed events from EveryKind are encoded as a record or
// as JSON, decoded by content type and compared through Seen. The remaining tests feed damaged
// bodies, oversized numbers and incomplete headers, and pin which status or default each one
// gives.
TEST(BusSubject, ForbiddenBytesAreMappedToOneTokenAndBack)
{
    struct Case {
        std::string name;
        std::string token;
    };
    // A percent sign in a name is escaped too, so 50% becomes 50%25 and a bare % is free to stand
    // for the empty name, which could not be an empty token in a subject.
    const std::vector<Case> cases = {
        {"ESH7", "ESH7"},
        {"ESM9 June", "ESM9%20June"},
        {"BRN.F7", "BRN%2EF7"},
        {"A*B>C", "A%2AB%3EC"},
        {"50%", "50%25"},
        {"tab\there", "tab%09here"},
        {std::string("nul\0x", 5), "nul%00x"},
        {"\xC3\xA9t\xC3\xA9", "%C3%A9t%C3%A9"},
        {"", "%"},
        {"6E-H7_x", "6E-H7_x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        EXPECT_EQ(SubjectToken(c.name), c.token);
        EXPECT_EQ(TokenText(c.token), c.name);
        for (const char forbidden : {' ', '.', '*', '>', '\t', '\n'}) EXPECT_EQ(SubjectToken(c.name).find(forbidden), std::string::npos);
    }
    EXPECT_EQ(PriceSubject(5001, 7, "ESM9 June"), "halvex.5001.price.7.ESM9%20June");
    EXPECT_EQ(SessionSubject(5001), "halvex.5001.session");
    // The star stands for exactly one token, here the exchange. The dot inside the name has to be
    // escaped, or a.b would count as two tokens and the pattern would match other subjects.
    EXPECT_EQ(ContractPriceSubjects(5001, "a.b"), "halvex.5001.price.*.a%2Eb");
}

TEST(BusSubject, ATokenSubjectTokenCannotHaveMadeHasNoText)
{
    // Decoding accepts only the spelling that encoding produces, so one name has one token: %41 is
    // refused because A is written plainly, and %2e because the hex digits are upper case.
    for (const std::string token : {"", "%2", "%", "%G1", "%41", "a.b", "a b", "%2e", "x%"}) {
        if (token == "%") continue;  // the empty name
        EXPECT_FALSE(TokenText(token).has_value()) << "'" << token << "'";
    }
}

TEST(BusLink, ServerListsSplitOnCommas)
{
    EXPECT_EQ(SplitServers("nats://a:4222,nats://b:4222"), (std::vector<std::string>{"nats://a:4222", "nats://b:4222"}));
    EXPECT_EQ(SplitServers(" a:4222 , ,tls://b:4443"), (std::vector<std::string>{"nats://a:4222", "tls://b:4443"}));
    EXPECT_TRUE(SplitServers("").empty());
}

// Sample events for the round trip, with values picked to expose narrowing or lost signs. The
// price must stay first, because other tests take it with front().
std::vector<FeedEvent> EveryKind()
{
    std::vector<FeedEvent> events;
    FeedEvent price;
    price.kind = FeedEventKind::Price;
    // Far above 2^53 and odd, so a JSON path that passed it through a double would change the last
    // digits and fail the comparison.
    price.receiveTimeNs = 1'766'000'000'123'456'789;
    price.contractId = 490;
    price.price.SetContractID(490);
    price.price.SetTimeStamp(1'766'000'000'123);
    price.price.SetLastPrice(27609);
    price.price.SetLastSize(3);
    price.price.SetBid(1, 27608, 11);
    // A negative price checks that the sign survives both forms.
    price.price.SetAsk(1, -27610, 12);
    // Above 2,147,483,647 but within 32 unsigned bits, so reading the volume as signed would show.
    price.price.SetVolume(4'000'000'000u);
    price.price.SetOpen(27500);
    price.price.SetHigh(27700);
    price.price.SetLow(27400);
    price.stale = true;
    events.push_back(price);
    FeedEvent event;
    event.receiveTimeNs = 42;
    event.kind = FeedEventKind::Connected;
    events.push_back(event);
    event.kind = FeedEventKind::Disconnected;
    event.text = "Connection Lost";
    event.final = true;
    events.push_back(event);
    // Starting from a fresh event keeps the text and the final flag of the disconnect out of the
    // next kind.
    event = FeedEvent{};
    event.kind = FeedEventKind::Reconnecting;
    event.attempt = 3;
    event.limit = 12;
    events.push_back(event);
    event = FeedEvent{};
    event.kind = FeedEventKind::Stale;
    event.contractId = 488;
    events.push_back(event);
    event = FeedEvent{};
    event.kind = FeedEventKind::Dropped;
    event.count = 92;
    events.push_back(event);
    event = FeedEvent{};
    event.kind = FeedEventKind::Admin;
    event.text = "market closes early";
    events.push_back(event);
    event = FeedEvent{};
    event.kind = FeedEventKind::Risk;
    event.account = 5001;
    event.value = -1250.5;
    events.push_back(event);
    return events;
}

// What a consumer can tell of an event, as text.
std::string Seen(const FeedEvent& e)
{
    const CWirePrice& p = e.price;
    // Both sides are reduced to one string, so a failure prints every compared field at once. A
    // field missing here is not compared: of the book only level 1 is, and the risk value only to
    // six decimals, -1250.5 reading as -1250.500000.
    return std::string(FeedEventKindName(e.kind)) + " t" + std::to_string(e.receiveTimeNs) + " c" + std::to_string(e.contractId) +
           " " + std::to_string(p.GetContractID()) + "/" + std::to_string(p.GetTimeStamp()) + "/" + std::to_string(p.GetLastPrice()) +
           "x" + std::to_string(p.GetLastSize()) + " " + std::to_string(p.GetBidPrice(1)) + "x" + std::to_string(p.GetBidSize(1)) +
           " " + std::to_string(p.GetAskPrice(1)) + "x" + std::to_string(p.GetAskSize(1)) + " v" + std::to_string(p.GetVolume()) +
           " " + std::to_string(p.GetOpen()) + "/" + std::to_string(p.GetHigh()) + "/" + std::to_string(p.GetLow()) +
           (e.snapshot ? " snapshot" : "") + (e.stale ? " stale" : "") + (e.final ? " final" : "") + " a" + std::to_string(e.attempt) +
           "/" + std::to_string(e.limit) + " n" + std::to_string(e.count) + " '" + e.text + "' " + std::to_string(e.account) + "=" +
           std::to_string(e.value);
}

TEST(BusMessage, EveryPublishedKindComesBackFromBothForms)
{
    const BusContract contract{490, 7, "ESM9 June", static_cast<enumPriceFormatCode>(252), -340};
    for (const BusEncoding encoding : {BusEncoding::Record, BusEncoding::Json}) {
        const char* type = encoding == BusEncoding::Json ? kJsonContentType : kRecordContentType;
        for (const FeedEvent& event : EveryKind()) {
            SCOPED_TRACE(std::string(type) + " " + FeedEventKindName(event.kind));
            std::vector<uint8_t> body;
            ASSERT_TRUE(EncodeBody(event, &contract, encoding, body));
            // A new event for each decode, so a field the decoder leaves unset cannot match by
            // holding the previous value.
            FeedEvent back;
            ASSERT_EQ(DecodeBody(type, body.data(), body.size(), back), BusDecodeStatus::Ok);
            EXPECT_EQ(Seen(back), Seen(event));
        }
    }
}

TEST(BusMessage, AJsonPriceCarriesDecimalPricesAndItsContract)
{
    const BusContract contract{490, 7, "ESM9 June", static_cast<enumPriceFormatCode>(252), -340};
    std::vector<uint8_t> body;
    ASSERT_TRUE(EncodeBody(EveryKind().front(), &contract, BusEncoding::Json, body));
    const std::string text(body.begin(), body.end());
    // The last price of 27609 ticks is written as 27609 / 4 = 6902.25 under this contract's price
    // format, while the round trip above still gets 27609 back.
    EXPECT_NE(text.find("\"last\":6902.25"), std::string::npos) << text;
    EXPECT_NE(text.find("\"contract\":\"ESM9 June\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"exchange\":7"), std::string::npos) << text;
}

TEST(BusMessage, ABodyThatIsNotOneWholeMessageIsRefused)
{
    std::vector<uint8_t> record;
    // The record form of a price encodes without a contract, hence the null pointer.
    ASSERT_TRUE(EncodeBody(EveryKind().front(), nullptr, BusEncoding::Record, record));
    FeedEvent event;
    // Each proper prefix is tried, from no bytes at all to one byte short, so no length check can
    // be missed at a field boundary.
    for (size_t cut = 0; cut < record.size(); ++cut) {
        EXPECT_EQ(DecodeBody(kRecordContentType, record.data(), cut, event), BusDecodeStatus::Malformed) << cut;
    }
    std::vector<uint8_t> longer = record;
    longer.push_back(0);
    EXPECT_EQ(DecodeBody("", longer.data(), longer.size(), event), BusDecodeStatus::Malformed);
    // The bytes are a good record; the content type alone gets them refused.
    EXPECT_EQ(DecodeBody("text/plain", record.data(), record.size(), event), BusDecodeStatus::Malformed);
    const std::string json = R"({"kind":"price","receive_time_ns":1})";  // no ticks
    EXPECT_EQ(DecodeBody(kJsonContentType, reinterpret_cast<const uint8_t*>(json.data()), json.size(), event), BusDecodeStatus::Malformed);
    const std::string later = R"({"kind":"auction","receive_time_ns":1})";
    // Well-formed JSON with an unfamiliar kind has its own status, so a consumer can tell a newer
    // kind of message from a damaged one.
    EXPECT_EQ(DecodeBody(kJsonContentType, reinterpret_cast<const uint8_t*>(later.data()), later.size(), event), BusDecodeStatus::UnknownKind);
    const std::string broken = R"({"kind":"price",)";
    EXPECT_EQ(DecodeBody(kJsonContentType, reinterpret_cast<const uint8_t*>(broken.data()), broken.size(), event), BusDecodeStatus::Malformed);
}

// A JSON body comes from anyone: a number that does not fit its field reads as 0, never as
// an overflowing cast.
TEST(BusMessage, JsonNumbersOutOfTheirFieldsRangeReadAsZero)
{
    // Each number misses its field differently: 1e300 is beyond 64 bits, 4294967296 is 2^32, -1e12
    // and 2.5e9 lie outside signed 32 bits, and -3 is negative for an unsigned count.
    const std::string text =
        R"({"kind":"reconnecting","receive_time_ns":1e300,"attempt":4294967296,"limit":-1e12,"contract_id":2.5e9,"count":-3})";
    FeedEvent event;
    // The body as a whole is still accepted; one unusable number does not refuse the message.
    ASSERT_EQ(bridge::DecodeBody(kJsonContentType, reinterpret_cast<const uint8_t*>(text.data()), text.size(), event), BusDecodeStatus::Ok);
    EXPECT_EQ(event.receiveTimeNs, 0);
    EXPECT_EQ(event.attempt, 0);
    EXPECT_EQ(event.limit, 0);
    EXPECT_EQ(event.contractId, 0);
    EXPECT_EQ(event.count, 0u);
}

TEST(BusMessage, TheContractComesFromThePriceHeaders)
{
    std::map<std::string, std::string> headers = {{kHeaderContractId, "490"}, {kHeaderContract, "ESM9 June"}, {kHeaderExchange, "7"},
                                                  {kHeaderPriceFormat, "252"}, {kHeaderSettle, "-340"}};
    // The map is captured by reference, so the edits further down are seen by the same lookup. A
    // missing header gives an empty view, and a found one points into the map's own string.
    auto header = [&headers](const char* key) -> std::string_view {
        const auto found = headers.find(key);
        return found != headers.end() ? std::string_view(found->second) : std::string_view();
    };
    BusContract contract;
    ASSERT_TRUE(ContractFromHeaders(header, contract));
    EXPECT_EQ(contract.id, 490);
    EXPECT_EQ(contract.exchange, 7);
    EXPECT_EQ(contract.name, "ESM9 June");
    EXPECT_EQ(static_cast<int>(contract.format), 252);
    EXPECT_EQ(contract.settle, -340);
    // The whole text must be a number: 49x is refused, not read as 49. Without the id header there
    // is no contract either.
    headers[kHeaderContractId] = "49x";
    EXPECT_FALSE(ContractFromHeaders(header, contract));
    headers.erase(kHeaderContractId);
    EXPECT_FALSE(ContractFromHeaders(header, contract));
}

} // namespace
} // namespace Korvane::bridge

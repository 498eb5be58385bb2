/*
 * Checks the byte format of recorded feed events by encoding sample events and decoding them
 * again. EncodeRecord appends one record to a byte vector; DecodeRecord reads one from the front
 * of a buffer and reports through consumed how far to step, so a caller walks a stream by adding
 * consumed to its offset. PriceEvent and EveryRecordedEvent supply the samples for the round trip
 * and the cut test, and ExpectSameEvent does the comparing. The other cases build or patch records
 * by hand, to pin down the layout and the status given for short, unknown or overlong input.
 */
#include "recording/RecordCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Korvane::recording {
namespace {

FeedEvent PriceEvent()
{
    FeedEvent event;
    event.kind = FeedEventKind::Price;
    event.receiveTimeNs = 1'767'000'000'123'456'789;
    // The id is set here and in the price record, because the encoded body is that record plus one
    // flags byte: a reader has nowhere else to take contractId from.
    event.contractId = 488;
    event.stale = true;
    event.price.SetContractID(488);
    event.price.SetTimeStamp(1'767'000'000'123);
    event.price.SetLastPrice(-25);
    event.price.SetLastSize(7);
    // Above 2,147,483,647, so a volume passed through a signed 32 bit field would come back
    // negative.
    event.price.SetVolume(4'000'000'000u);
    event.price.SetBid(1, 99, 10);
    event.price.SetBid(3, 97, 30);
    event.price.SetAsk(2, 102, 20);
    event.price.SetOpen(100);
    event.price.SetHigh(110);
    event.price.SetLow(90);
    event.price.SetFlags(0x8001);
    return event;
}

FeedEvent Event(FeedEventKind kind, int64_t time)
{
    FeedEvent event;
    event.kind = kind;
    event.receiveTimeNs = time;
    return event;
}

// Every kind that is recorded, with each of its fields set to something other than 0.
std::vector<FeedEvent> EveryRecordedEvent()
{
    std::vector<FeedEvent> events{PriceEvent()};
    events.push_back(Event(FeedEventKind::Connected, 1));
    FeedEvent lost = Event(FeedEventKind::Disconnected, 2);
    lost.text = "Connection Lost";
    lost.final = true;
    events.push_back(lost);
    FeedEvent retry = Event(FeedEventKind::Reconnecting, 3);
    retry.attempt = 4;
    retry.limit = 12;
    events.push_back(retry);
    events.push_back(Event(FeedEventKind::Reconnected, 4));
    FeedEvent stale = Event(FeedEventKind::Stale, 5);
    stale.contractId = 490;
    events.push_back(stale);
    FeedEvent dropped = Event(FeedEventKind::Dropped, 6);
    // Needs 33 bits: cut to 32 it would come back as 1.
    dropped.count = 0x1'0000'0001ull;
    events.push_back(dropped);
    FeedEvent admin = Event(FeedEventKind::Admin, 7);
    // The explicit length of 22 takes in 19 characters of text, the NUL, the x and the literal's
    // own closing NUL. A codec that treated the text as a C string would give back 19.
    admin.text = std::string("market closes early\0x", 22);
    events.push_back(admin);
    FeedEvent risk = Event(FeedEventKind::Risk, 8);
    risk.account = 5001;
    risk.value = -1234.5;
    events.push_back(risk);
    return events;
}

// Fields the kind does not use are compared too, so a decoder that leaves a stray value in one of
// them fails.
void ExpectSameEvent(const FeedEvent& expected, const FeedEvent& actual)
{
    EXPECT_EQ(expected.kind, actual.kind);
    EXPECT_EQ(expected.receiveTimeNs, actual.receiveTimeNs);
    EXPECT_EQ(expected.contractId, actual.contractId);
    EXPECT_EQ(expected.snapshot, actual.snapshot);
    EXPECT_EQ(expected.stale, actual.stale);
    EXPECT_EQ(expected.final, actual.final);
    EXPECT_EQ(expected.attempt, actual.attempt);
    EXPECT_EQ(expected.limit, actual.limit);
    EXPECT_EQ(expected.count, actual.count);
    EXPECT_EQ(expected.account, actual.account);
    EXPECT_EQ(expected.value, actual.value);
    EXPECT_EQ(expected.text, actual.text);
    // Prices are compared by their encoded bytes, which covers what the record carries without a
    // getter for each field.
    uint8_t left[kPriceRecordSize];
    uint8_t right[kPriceRecordSize];
    expected.price.EncodeRecord(left);
    actual.price.EncodeRecord(right);
    EXPECT_EQ(std::vector<uint8_t>(left, left + kPriceRecordSize), std::vector<uint8_t>(right, right + kPriceRecordSize));
}

TEST(RecordCodec, EveryRecordedKindReadsBackAsTheEventItWasMadeFrom)
{
    std::vector<uint8_t> stream;
    const auto events = EveryRecordedEvent();
    for (const auto& event : events)
        ASSERT_TRUE(EncodeRecord(event, stream)) << FeedEventKindName(event.kind);

    size_t offset = 0;
    for (const auto& expected : events) {
        SCOPED_TRACE(FeedEventKindName(expected.kind));
        // A new event for each record, so a field the decoder forgot to set cannot pass on a value
        // left by the record before.
        FeedEvent actual;
        size_t consumed = 0;
        ASSERT_EQ(DecodeStatus::Ok, DecodeRecord(stream.data() + offset, stream.size() - offset, actual, consumed));
        ExpectSameEvent(expected, actual);
        offset += consumed;
    }
    EXPECT_EQ(stream.size(), offset);
}

TEST(RecordCodec, TheLayoutIsLittleEndianHeaderThenBody)
{
    // The eight bytes of each number differ from one another, so any swap in byte order shows.
    FeedEvent dropped = Event(FeedEventKind::Dropped, 0x0102030405060708);
    dropped.count = 0x1122334455667788ull;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodeRecord(dropped, bytes));
    const std::vector<uint8_t> expected{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // time
                                        3,                                               // dropped
                                        8, 0,                                            // length
                                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(expected, bytes);

    // EncodeRecord appends, so without this the dropped record would still stand in front of the
    // price.
    bytes.clear();
    ASSERT_TRUE(EncodeRecord(PriceEvent(), bytes));
    ASSERT_EQ(kRecordHeaderSize + kPriceBodySize, bytes.size());
    uint8_t raw[kPriceRecordSize];
    PriceEvent().price.EncodeRecord(raw);
    // The price body is the record as the wire carries it, then the flags (stale here).
    EXPECT_EQ(std::vector<uint8_t>(raw, raw + kPriceRecordSize),
              std::vector<uint8_t>(bytes.begin() + kRecordHeaderSize, bytes.end() - 1));
    EXPECT_EQ(kPriceFlagStale, bytes.back());
}

TEST(RecordCodec, TheConsumersOwnNoticesAreNotRecorded)
{
    // The byte already there must survive: a refused event may neither add to the buffer nor clear
    // it.
    std::vector<uint8_t> bytes{0xAA};
    EXPECT_FALSE(EncodeRecord(Event(FeedEventKind::SlowConsumerOn, 1), bytes));
    EXPECT_FALSE(EncodeRecord(Event(FeedEventKind::SlowConsumerOff, 1), bytes));
    EXPECT_EQ(std::vector<uint8_t>{0xAA}, bytes);
}

TEST(RecordCodec, ARecordCutAnywhereIsTruncatedAndNothingIsReadPastTheCut)
{
    for (const auto& event : EveryRecordedEvent()) {
        std::vector<uint8_t> whole;
        ASSERT_TRUE(EncodeRecord(event, whole));
        // Starts at 0, an empty buffer, and stops one byte short of the whole record, which would
        // decode.
        for (size_t cut = 0; cut < whole.size(); ++cut) {
            // A buffer of exactly the cut, so a read past it shows under the address sanitizer.
            std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            FeedEvent decoded;
            // Not 0 beforehand, so the check below proves that the decoder itself sets it.
            size_t consumed = 99;
            EXPECT_EQ(DecodeStatus::Truncated, DecodeRecord(part.data(), part.size(), decoded, consumed))
                << FeedEventKindName(event.kind) << " cut at " << cut;
            EXPECT_EQ(0u, consumed);
        }
    }
}

TEST(RecordCodec, BodiesShorterThanTheirFieldsOrWithAnUnknownMarkerAreMalformed)
{
    struct Case {
        uint8_t kind;
        std::vector<uint8_t> body;
    };
    // A session body starts with its marker, and 0 and 6 are both refused there. The short session
    // body is therefore filled with 1, as a leading 0 would be a second fault beside the length.
    const Case cases[] = {
        {1, std::vector<uint8_t>(kPriceBodySize - 1, 0)},
        {2, std::vector<uint8_t>(kSessionFixedSize - 1, 1)},
        {2, [] { std::vector<uint8_t> body(kSessionFixedSize, 0); body[0] = 6; return body; }()},
        {2, std::vector<uint8_t>(kSessionFixedSize, 0)},
        {3, std::vector<uint8_t>(kDroppedBodySize - 1, 0)},
        {5, std::vector<uint8_t>(kRiskBodySize - 1, 0)},
    };
    for (const auto& c : cases) {
        // The header by hand: eight bytes of time, the kind, then the length with its low byte
        // first. A body of 300 bytes would give 0x2C, 0x01.
        std::vector<uint8_t> record(8, 0);
        record.push_back(c.kind);
        record.push_back(static_cast<uint8_t>(c.body.size()));
        record.push_back(static_cast<uint8_t>(c.body.size() >> 8));
        record.insert(record.end(), c.body.begin(), c.body.end());
        FeedEvent decoded;
        size_t consumed = 0;
        EXPECT_EQ(DecodeStatus::Malformed, DecodeRecord(record.data(), record.size(), decoded, consumed))
            << "kind " << int(c.kind) << " body " << c.body.size();
        EXPECT_EQ(record.size(), consumed);  // the view was whole: a reader can step over it
    }
}

TEST(RecordCodec, AnUnknownKindIsSteppedOverAndLongerBodiesKeepTheirKnownFields)
{
    // Time 1, kind 200, length 3 and three bytes of body: 11 + 3 = 14 bytes, so the risk record
    // begins at offset 14.
    std::vector<uint8_t> stream{1, 0, 0, 0, 0, 0, 0, 0, 200, 3, 0, 0xDE, 0xAD, 0xBF};
    FeedEvent risk = Event(FeedEventKind::Risk, 9);
    risk.account = 7;
    risk.value = 2.5;
    ASSERT_TRUE(EncodeRecord(risk, stream));
    // A later writer's extra field after the risk body: the length grows, the reader ignores it.
    stream.push_back(0x55);
    // Byte 9 of a record is the low byte of its length, after eight bytes of time and one of kind.
    // The high byte stays as written.
    stream[14 + 9] = static_cast<uint8_t>(kRiskBodySize + 1);

    FeedEvent decoded;
    size_t consumed = 0;
    EXPECT_EQ(DecodeStatus::UnknownKind, DecodeRecord(stream.data(), stream.size(), decoded, consumed));
    ASSERT_EQ(14u, consumed);
    // The pointer and size are worked out from the old consumed before the call overwrites it
    // through the reference.
    ASSERT_EQ(DecodeStatus::Ok, DecodeRecord(stream.data() + consumed, stream.size() - consumed, decoded, consumed));
    EXPECT_EQ(FeedEventKind::Risk, decoded.kind);
    EXPECT_EQ(7, decoded.account);
    EXPECT_EQ(2.5, decoded.value);
    EXPECT_EQ(kRecordHeaderSize + kRiskBodySize + 1, consumed);
}

TEST(RecordCodec, ATextLongerThanABodyIsCutToFit)
{
    FeedEvent admin = Event(FeedEventKind::Admin, 1);
    // The length field has two bytes and ends at 65,535, so 70,000 characters cannot fit in either
    // kind.
    admin.text.assign(70'000, 'a');
    FeedEvent lost = Event(FeedEventKind::Disconnected, 2);
    lost.text.assign(70'000, 'b');
    std::vector<uint8_t> stream;
    ASSERT_TRUE(EncodeRecord(admin, stream));
    ASSERT_TRUE(EncodeRecord(lost, stream));

    FeedEvent decoded;
    size_t consumed = 0;
    ASSERT_EQ(DecodeStatus::Ok, DecodeRecord(stream.data(), stream.size(), decoded, consumed));
    EXPECT_EQ(kMaxRecordBody, decoded.text.size());
    const size_t first = consumed;
    ASSERT_EQ(DecodeStatus::Ok, DecodeRecord(stream.data() + first, stream.size() - first, decoded, consumed));
    // A session body spends its fixed part first, which leaves less room for text than the admin
    // body, where the text is the whole body.
    EXPECT_EQ(kMaxRecordBody - kSessionFixedSize, decoded.text.size());
    EXPECT_EQ(stream.size(), first + consumed);
}

} // namespace
} // namespace Korvane::recording

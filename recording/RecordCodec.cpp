/*
 * Turns feed events into byte records and back. A record is an 8-byte receive time, a kind byte, a
 * 2-byte body length and the body; the integers written here are little-endian on any machine.
 * EncodeRecord appends a record to a buffer, ReadRecordView finds where one ends without judging
 * its body, and DecodeRecordBody builds the event from that view. The layout is spelled out by
 * hand on both sides, so encoder and decoder must change together.
 */
#include "recording/RecordCodec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Korvane::recording {
namespace {

void PutU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }

template <typename Unsigned>
void PutLittle(std::vector<uint8_t>& out, Unsigned value)
{
    // Shifting takes the lowest byte first whatever the machine's own order: a 16-bit 0x0102 goes
    // out as 02 01.
    for (size_t i = 0; i < sizeof(Unsigned); ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Negative values travel as two's complement: -1 is four FF bytes, and GetI32 turns them back into
// -1.
void PutI32(std::vector<uint8_t>& out, int32_t value) { PutLittle(out, static_cast<uint32_t>(value)); }

template <typename Unsigned>
Unsigned GetLittle(const uint8_t* in)
{
    Unsigned value = 0;
    // Each byte is widened to Unsigned before the shift; left as an int, it could not be shifted
    // far enough for a 64-bit value.
    for (size_t i = 0; i < sizeof(Unsigned); ++i)
        value |= static_cast<Unsigned>(static_cast<Unsigned>(in[i]) << (8 * i));
    return value;
}

int32_t GetI32(const uint8_t* in) { return static_cast<int32_t>(GetLittle<uint32_t>(in)); }

SessionMarker MarkerOf(FeedEventKind kind)
{
    switch (kind) {
    case FeedEventKind::Connected: return SessionMarker::Connected;
    case FeedEventKind::Disconnected: return SessionMarker::Disconnected;
    case FeedEventKind::Reconnecting: return SessionMarker::Reconnecting;
    case FeedEventKind::Reconnected: return SessionMarker::Reconnected;
    // EncodeRecord asks only for kinds that RecordKindOf calls Session, so this stands for Stale
    // alone. A new session kind needs its own case, or it would be written as Stale.
    default: return SessionMarker::Stale;
    }
}

void PutText(std::vector<uint8_t>& out, const std::string& text, size_t room)
{
    // Longer text is cut to room bytes, which keeps the body within kMaxRecordBody.
    const size_t kept = std::min(text.size(), room);
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(kept));
}

} // namespace

uint8_t RecordKindOf(FeedEventKind kind)
{
    // 0 means the event is not recorded, so no RecordKind may have that value.
    switch (kind) {
    case FeedEventKind::Price: return static_cast<uint8_t>(RecordKind::Price);
    case FeedEventKind::Connected:
    case FeedEventKind::Disconnected:
    case FeedEventKind::Reconnecting:
    case FeedEventKind::Reconnected:
    case FeedEventKind::Stale: return static_cast<uint8_t>(RecordKind::Session);
    case FeedEventKind::Dropped: return static_cast<uint8_t>(RecordKind::Dropped);
    case FeedEventKind::Admin: return static_cast<uint8_t>(RecordKind::Admin);
    case FeedEventKind::Risk: return static_cast<uint8_t>(RecordKind::Risk);
    case FeedEventKind::SlowConsumerOn:
    case FeedEventKind::SlowConsumerOff: return 0;
    }
    return 0;
}

bool EncodeRecord(const FeedEvent& event, std::vector<uint8_t>& out)
{
    const uint8_t kind = RecordKindOf(event.kind);
    // Returns before anything is appended, so out is unchanged for an event that is not recorded.
    if (kind == 0)
        return false;
    // out may already hold earlier records; the length and its position are counted from here.
    const size_t start = out.size();
    PutLittle(out, static_cast<uint64_t>(event.receiveTimeNs));
    PutU8(out, kind);
    PutLittle(out, uint16_t{0});  // the length, filled in below
    switch (static_cast<RecordKind>(kind)) {
    case RecordKind::Price: {
        uint8_t record[kPriceRecordSize];
        event.price.EncodeRecord(record);
        out.insert(out.end(), record, record + kPriceRecordSize);
        // The flags follow the wire record, where the decoder reads them at
        // body[kPriceRecordSize].
        PutU8(out, static_cast<uint8_t>((event.snapshot ? kPriceFlagSnapshot : 0) | (event.stale ? kPriceFlagStale : 0)));
        break;
    }
    case RecordKind::Session:
        // The fixed part is 1 + 1 + 4 + 4 + 4 = 14 bytes: marker at 0, final at 1, contract at 2,
        // attempt at 6, limit at 10. The text takes the rest.
        PutU8(out, static_cast<uint8_t>(MarkerOf(event.kind)));
        PutU8(out, event.final ? 1 : 0);
        PutI32(out, event.contractId);
        PutI32(out, event.attempt);
        PutI32(out, event.limit);
        PutText(out, event.text, kMaxRecordBody - kSessionFixedSize);
        break;
    case RecordKind::Dropped:
        // Written at the width of count's own type, which must stay the 8 bytes the decoder reads.
        PutLittle(out, event.count);
        break;
    case RecordKind::Admin:
        PutText(out, event.text, kMaxRecordBody);
        break;
    case RecordKind::Risk:
        PutI32(out, event.account);
        // The double goes out as its bit pattern, so it comes back exactly, with no rounding
        // through text.
        PutLittle(out, std::bit_cast<uint64_t>(event.value));
        break;
    }
    // The time fills bytes 0 to 7 and the kind byte 8, so the length sits at 9 and 10. A risk body
    // of 4 + 8 = 12 bytes stores 12 and 0; a body of 300 stores 2C and 01. It must fit 16 bits.
    const size_t length = out.size() - start - kRecordHeaderSize;
    out[start + 9] = static_cast<uint8_t>(length);
    out[start + 10] = static_cast<uint8_t>(length >> 8);
    return true;
}

const char* DecodeStatusName(DecodeStatus status)
{
    switch (status) {
    case DecodeStatus::Ok: return "ok";
    case DecodeStatus::Truncated: return "truncated record";
    case DecodeStatus::UnknownKind: return "unknown record kind";
    case DecodeStatus::Malformed: return "malformed record";
    }
    return "?";
}

DecodeStatus ReadRecordView(const uint8_t* data, size_t size, RecordView& view)
{
    if (size < kRecordHeaderSize)
        return DecodeStatus::Truncated;
    const size_t length = GetLittle<uint16_t>(data + 9);
    // size is at least a header here, so the subtraction cannot wrap. With 20 bytes and a length
    // of 12, 9 are left and the record is Truncated.
    if (size - kRecordHeaderSize < length)
        return DecodeStatus::Truncated;
    view.receiveTimeNs = GetLittle<uint64_t>(data);
    view.kind = data[8];
    // Not a copy: the view is good only while the caller's bytes stay where they are.
    view.body = data + kRecordHeaderSize;
    view.length = length;
    return DecodeStatus::Ok;
}

DecodeStatus DecodeRecordBody(const RecordView& view, FeedEvent& event)
{
    // Clears what a reused event held before; after Malformed or UnknownKind it carries little
    // more than the receive time.
    event = FeedEvent{};
    event.receiveTimeNs = static_cast<int64_t>(view.receiveTimeNs);
    const uint8_t* body = view.body;
    switch (view.kind) {
    case static_cast<uint8_t>(RecordKind::Price):
        // The minimum has to cover the flags byte too, since it is read just past the wire record.
        // A longer body is accepted and its extra bytes ignored.
        if (view.length < kPriceBodySize)
            return DecodeStatus::Malformed;
        event.kind = FeedEventKind::Price;
        event.price = CWirePrice(body);
        // The id is not stored on its own for a price; it comes out of the wire record.
        event.contractId = event.price.GetContractID();
        event.snapshot = (body[kPriceRecordSize] & kPriceFlagSnapshot) != 0;
        event.stale = (body[kPriceRecordSize] & kPriceFlagStale) != 0;
        return DecodeStatus::Ok;
    case static_cast<uint8_t>(RecordKind::Session): {
        if (view.length < kSessionFixedSize)
            return DecodeStatus::Malformed;
        switch (static_cast<SessionMarker>(body[0])) {
        case SessionMarker::Connected: event.kind = FeedEventKind::Connected; break;
        case SessionMarker::Disconnected: event.kind = FeedEventKind::Disconnected; break;
        case SessionMarker::Reconnecting: event.kind = FeedEventKind::Reconnecting; break;
        case SessionMarker::Reconnected: event.kind = FeedEventKind::Reconnected; break;
        case SessionMarker::Stale: event.kind = FeedEventKind::Stale; break;
        default: return DecodeStatus::Malformed;
        }
        event.final = body[1] != 0;
        event.contractId = GetI32(body + 2);
        event.attempt = GetI32(body + 6);
        event.limit = GetI32(body + 10);
        // The text has no length of its own: a 20-byte body leaves 20 - 14 = 6 bytes. The check
        // above keeps this subtraction from wrapping.
        event.text.assign(reinterpret_cast<const char*>(body + kSessionFixedSize), view.length - kSessionFixedSize);
        return DecodeStatus::Ok;
    }
    case static_cast<uint8_t>(RecordKind::Dropped):
        if (view.length < kDroppedBodySize)
            return DecodeStatus::Malformed;
        event.kind = FeedEventKind::Dropped;
        event.count = GetLittle<uint64_t>(body);
        return DecodeStatus::Ok;
    case static_cast<uint8_t>(RecordKind::Admin):
        event.kind = FeedEventKind::Admin;
        // No minimum here: an empty body is an empty text.
        event.text.assign(reinterpret_cast<const char*>(body), view.length);
        return DecodeStatus::Ok;
    case static_cast<uint8_t>(RecordKind::Risk):
        if (view.length < kRiskBodySize)
            return DecodeStatus::Malformed;
        event.kind = FeedEventKind::Risk;
        event.account = GetI32(body);
        event.value = std::bit_cast<double>(GetLittle<uint64_t>(body + 4));
        return DecodeStatus::Ok;
    default:
        return DecodeStatus::UnknownKind;
    }
}

DecodeStatus DecodeRecord(const uint8_t* data, size_t size, FeedEvent& event, size_t& consumed)
{
    consumed = 0;
    RecordView view;
    const DecodeStatus located = ReadRecordView(data, size, view);
    if (located != DecodeStatus::Ok)
        return located;
    // Set before the body is decoded, so a caller can step over a Malformed or UnknownKind record;
    // it stays 0 when the record is Truncated.
    consumed = view.Size();
    return DecodeRecordBody(view, event);
}

} // namespace Korvane::recording

// One recorded event as bytes: [receive time ns u64][kind u8][length u16][body], little-endian.
// The same record form serves the recording file (inside its chunks) and any other carrier of
// feed events as bytes. docs/recording.md gives every kind's body.
//
// Bodies only grow: a reader takes the fields it knows from the front of a body and ignores
// bytes after them, so a later writer may append fields without breaking an earlier reader.
#pragma once

#include <korvane/PriceFeed.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::recording {

enum class RecordKind : uint8_t {
    Price = 1,    // the 86-byte price record as received, then a flags byte
    Session = 2,  // a session marker: connected, disconnected, reconnecting, reconnected, stale
    Dropped = 3,  // count u64: events lost just before the next record
    Admin = 4,    // the message text
    Risk = 5,     // account i32, value f64
};

enum class SessionMarker : uint8_t {
    Connected = 1,
    Disconnected = 2,  // text: the reason; final: the session has ended
    Reconnecting = 3,  // attempt of limit
    Reconnected = 4,
    Stale = 5,         // contractId
};

// Receive time, kind and body length.
inline constexpr size_t kRecordHeaderSize = 8 + 1 + 2;
inline constexpr size_t kMaxRecordBody = 0xFFFF;
// A price body: the record, then flags (bit 0 snapshot, bit 1 stale).
inline constexpr size_t kPriceBodySize = kPriceRecordSize + 1;
inline constexpr uint8_t kPriceFlagSnapshot = 0x01;
inline constexpr uint8_t kPriceFlagStale = 0x02;
// A session body before its text: marker u8, final u8, contract i32, attempt i32, limit i32.
inline constexpr size_t kSessionFixedSize = 1 + 1 + 4 + 4 + 4;
inline constexpr size_t kDroppedBodySize = 8;
inline constexpr size_t kRiskBodySize = 4 + 8;
// The longest record the codec writes (a session marker with the longest text it keeps).
inline constexpr size_t kMaxRecordSize = kRecordHeaderSize + kMaxRecordBody;

// The kind a feed event is recorded as, or 0 for an event that is not recorded (the
// consumer's own slow-consumer notices).
uint8_t RecordKindOf(FeedEventKind kind);

// Appends the record of event to out; false, with out untouched, for an event not recorded.
// A text longer than a body holds is cut to fit.
bool EncodeRecord(const FeedEvent& event, std::vector<uint8_t>& out);

// One record located in a buffer, its body not yet read.
struct RecordView {
    uint64_t receiveTimeNs = 0;
    uint8_t kind = 0;
    const uint8_t* body = nullptr;
    size_t length = 0;
    // Header and body.
    size_t Size() const { return kRecordHeaderSize + length; }
};

enum class DecodeStatus : uint8_t {
    Ok,
    // The buffer ends inside the record's header or body: more bytes are needed.
    Truncated,
    // A kind this reader does not know; the view is whole, so a reader may skip it.
    UnknownKind,
    // A body shorter than its kind's fixed fields, or a field out of range.
    Malformed,
};

const char* DecodeStatusName(DecodeStatus status);

// Locates the record at the front of data[0, size). Ok or Truncated; Ok fills view.
DecodeStatus ReadRecordView(const uint8_t* data, size_t size, RecordView& view);

// Reads a located record's body into event (every field reset first).
DecodeStatus DecodeRecordBody(const RecordView& view, FeedEvent& event);

// Both steps: the record at the front of data[0, size) into event; consumed is the record's
// size whenever the view was whole (Ok, UnknownKind or Malformed), 0 when Truncated.
DecodeStatus DecodeRecord(const uint8_t* data, size_t size, FeedEvent& event, size_t& consumed);

} // namespace Korvane::recording

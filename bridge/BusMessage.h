// One feed event as a bus message: its body (the recording's record form, or JSON for
// consumers in any language) and its headers (the kind, the contract and its price format),
// and the way back from a received message to the feed event. docs/bus.md gives both forms.
#pragma once

#include <korvane/KVWireEnums.h>
#include <korvane/PriceFeed.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::bridge {

// The contract of a price as the bus names it: what a consumer needs to show the price with
// no logon of its own.
struct BusContract {
    int32_t id = 0;
    int32_t exchange = 0;
    std::string name;
    enumPriceFormatCode format = PriceFormatDefault;
    int32_t settle = 0;  // previous settlement, ticks
};

enum class BusEncoding : uint8_t {
    Record,  // [receive time ns u64][kind u8][length u16][body], as the recording keeps it
    Json,    // one JSON object
};

// Header names. Content-Type tells the body's form.
inline constexpr const char* kHeaderContentType = "Content-Type";
inline constexpr const char* kHeaderKind = "Korvane-Kind";
inline constexpr const char* kHeaderContract = "Korvane-Contract";
inline constexpr const char* kHeaderContractId = "Korvane-Contract-Id";
inline constexpr const char* kHeaderExchange = "Korvane-Exchange";
inline constexpr const char* kHeaderPriceFormat = "Korvane-Price-Format";
inline constexpr const char* kHeaderSettle = "Korvane-Settle";
inline constexpr const char* kRecordContentType = "application/x-korvane-record";
inline constexpr const char* kJsonContentType = "application/json";

// The events the gateway publishes: prices on their contract's subject; session, stale,
// admin, risk and dropped on the session subject. The consumer's own slow notices stay home.
bool IsPublished(FeedEventKind kind);
bool IsPriceSubjectEvent(FeedEventKind kind);

// Appends the body of event to out; false for an event that is not published. contract may be
// null (a session event, or a contract the gateway has no name for).
bool EncodeBody(const FeedEvent& event, const BusContract* contract, BusEncoding encoding, std::vector<uint8_t>& out);

enum class BusDecodeStatus : uint8_t {
    Ok,
    Malformed,    // not one whole message of its form
    UnknownKind,  // well formed, of a kind this reader does not know: skip it
};

// A received body back into a feed event; contentType is its Content-Type header (empty:
// the record form). A record body must be exactly one record.
BusDecodeStatus DecodeBody(std::string_view contentType, const uint8_t* data, size_t size, FeedEvent& event);

// The contract a price message names in its headers; header gives a header's value (empty
// when absent). False when the contract's id is missing or not a number.
bool ContractFromHeaders(const std::function<std::string_view(const char*)>& header, BusContract& contract);

} // namespace Korvane::bridge

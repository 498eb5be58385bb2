/*
 * Turns feed events into message bodies and back, in the recording's record form or as JSON.
 * EncodeBody picks the form from its encoding argument, and DecodeBody picks it from the
 * Content-Type header. The JSON side is written by PriceJson and SessionJson and read by
 * DecodeJson, so a key changed in one has to change in the other. ContractFromHeaders rebuilds the
 * contract from the headers, since DecodeBody does not return one. Nothing is kept between calls.
 */
#include "bridge/BusMessage.h"

#include "recording/RecordCodec.h"

#include <korvane/CKVWireContract.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Korvane::bridge {
namespace {

using nlohmann::json;

// A price in ticks as the decimal the contract's format shows; ticks for a format not known.
json Decimal(enumPriceFormatCode format, int32_t ticks)
{
    return CKVWireContract(0, 0, 0, 0, format, std::string(), std::string()).getPrice(ticks);
}

// Writes prices twice: as decimals at the top level for a reader to show, and as whole ticks under
// "ticks", which are the ones DecodeJson reads back. Bid and ask are those of level 1. Without a
// contract the decimals use PriceFormatDefault.
json PriceJson(const FeedEvent& event, const BusContract* contract)
{
    const CWirePrice& price = event.price;
    const enumPriceFormatCode format = contract != nullptr ? contract->format : PriceFormatDefault;
    json object = {
        {"kind", "price"},
        {"receive_time_ns", event.receiveTimeNs},
        {"exchange_time_ms", price.GetTimeStamp()},
        {"contract_id", price.GetContractID()},
        {"last", Decimal(format, price.GetLastPrice())},
        {"last_size", price.GetLastSize()},
        {"bid", Decimal(format, price.GetBidPrice(1))},
        {"bid_size", price.GetBidSize(1)},
        {"ask", Decimal(format, price.GetAskPrice(1))},
        {"ask_size", price.GetAskSize(1)},
        {"volume", price.GetVolume()},
        {"open", Decimal(format, price.GetOpen())},
        {"high", Decimal(format, price.GetHigh())},
        {"low", Decimal(format, price.GetLow())},
        {"snapshot", event.snapshot},
        {"stale", event.stale},
        {"ticks",
         {{"last", price.GetLastPrice()},
          {"bid", price.GetBidPrice(1)},
          {"ask", price.GetAskPrice(1)},
          {"open", price.GetOpen()},
          {"high", price.GetHigh()},
          {"low", price.GetLow()}}},
    };
    // Left out rather than written as zeros, so a reader can tell a contract without a name entry
    // from one on exchange 0.
    if (contract != nullptr) {
        object["contract"] = contract->name;
        object["exchange"] = contract->exchange;
        object["price_format"] = static_cast<int>(contract->format);
    }
    return object;
}

// Kind and receive time are common to the session events; the switch adds what the kind carries. A
// kind without a case goes out with those two alone.
json SessionJson(const FeedEvent& event)
{
    json object = {{"kind", FeedEventKindName(event.kind)}, {"receive_time_ns", event.receiveTimeNs}};
    switch (event.kind) {
    case FeedEventKind::Disconnected:
        object["reason"] = event.text;
        object["final"] = event.final;
        break;
    case FeedEventKind::Reconnecting:
        object["attempt"] = event.attempt;
        object["limit"] = event.limit;
        break;
    case FeedEventKind::Stale:
        object["contract_id"] = event.contractId;
        break;
    case FeedEventKind::Dropped:
        object["count"] = event.count;
        break;
    case FeedEventKind::Admin:
        object["text"] = event.text;
        break;
    case FeedEventKind::Risk:
        object["account"] = event.account;
        object["value"] = event.value;
        break;
    default:
        break;
    }
    return object;
}

// A number of the object, 0 when it is absent, not a number or out of Number's range (a
// body from anyone: no cast may overflow).
template <typename Number>
Number Field(const json& object, const char* key)
{
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return Number{};
    if constexpr (std::is_floating_point_v<Number>) {
        return found->get<Number>();
    } else {
        using Limits = std::numeric_limits<Number>;
        // The parser stores a non-negative whole number as unsigned, so it is tested first, before
        // any signed cast. For an int32_t field 3000000000 is above 2147483647 and gives 0.
        if (found->is_number_unsigned()) {
            const uint64_t value = found->get<uint64_t>();
            return value <= static_cast<uint64_t>(Limits::max()) ? static_cast<Number>(value) : Number{};
        }
        int64_t value = 0;
        if (found->is_number_float()) {
            const double number = found->get<double>();
            // Written as a negated "less than" so that NaN fails too. The bound lies just under
            // 2^53, where a double still holds whole numbers exactly, so the cast below fits
            // int64_t; it drops the fraction, 12.9 becoming 12.
            if (!(std::fabs(number) < 9.0e15)) return Number{};
            value = static_cast<int64_t>(number);
        } else {
            value = found->get<int64_t>();
        }
        // Negative values are compared as signed and the others as unsigned, because the maximum
        // of uint64_t does not fit int64_t. With an unsigned Number the minimum is 0, so -1 gives
        // 0 instead of wrapping to a huge count.
        if (value < 0 ? value < static_cast<int64_t>(Limits::min()) : static_cast<uint64_t>(value) > static_cast<uint64_t>(Limits::max())) {
            return Number{};
        }
        return static_cast<Number>(value);
    }
}

std::string TextField(const json& object, const char* key)
{
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool KindNamed(std::string_view name, FeedEventKind& kind)
{
    // Walks the enum's values from 0 to SlowConsumerOff and compares names, so the encoder and
    // decoder share FeedEventKindName as their one table. A kind numbered after SlowConsumerOff
    // would not be found until this bound moves.
    for (int k = 0; k <= static_cast<int>(FeedEventKind::SlowConsumerOff); ++k) {
        if (name == FeedEventKindName(static_cast<FeedEventKind>(k))) {
            kind = static_cast<FeedEventKind>(k);
            return true;
        }
    }
    return false;
}

// Clears event first, so nothing of an earlier message stays in it. On a status other than Ok
// event may be partly filled and is not to be used.
BusDecodeStatus DecodeJson(const uint8_t* data, size_t size, FeedEvent& event)
{
    event = FeedEvent{};
    // The false turns exceptions off: text that is not JSON comes back as a discarded value, which
    // the next line tests.
    const json object = json::parse(data, data + size, nullptr, false);
    if (object.is_discarded() || !object.is_object()) return BusDecodeStatus::Malformed;
    FeedEventKind kind{};
    if (!KindNamed(TextField(object, "kind"), kind)) return BusDecodeStatus::UnknownKind;
    // The slow-consumer kinds have names too, but EncodeBody never sends them, so a body that
    // claims one is treated as a kind to skip.
    if (!IsPublished(kind)) return BusDecodeStatus::UnknownKind;
    event.kind = kind;
    event.receiveTimeNs = Field<int64_t>(object, "receive_time_ns");
    if (kind == FeedEventKind::Price) {
        // Only ticks are read as prices; the decimals are ignored, as turning them back would need
        // the contract's format. The object must be there, but a price missing inside it reads as
        // 0.
        const auto ticks = object.find("ticks");
        if (ticks == object.end() || !ticks->is_object()) return BusDecodeStatus::Malformed;
        CWirePrice& price = event.price;
        event.contractId = Field<int32_t>(object, "contract_id");
        price.SetContractID(event.contractId);
        price.SetTimeStamp(Field<int64_t>(object, "exchange_time_ms"));
        price.SetLastPrice(Field<int32_t>(*ticks, "last"));
        price.SetLastSize(Field<int32_t>(object, "last_size"));
        price.SetBid(1, Field<int32_t>(*ticks, "bid"), Field<int32_t>(object, "bid_size"));
        price.SetAsk(1, Field<int32_t>(*ticks, "ask"), Field<int32_t>(object, "ask_size"));
        price.SetVolume(Field<uint32_t>(object, "volume"));
        price.SetOpen(Field<int32_t>(*ticks, "open"));
        price.SetHigh(Field<int32_t>(*ticks, "high"));
        price.SetLow(Field<int32_t>(*ticks, "low"));
        const auto flag = [&object](const char* key) {
            const auto found = object.find(key);
            return found != object.end() && found->is_boolean() && found->get<bool>();
        };
        event.snapshot = flag("snapshot");
        event.stale = flag("stale");
        return BusDecodeStatus::Ok;
    }
    // Disconnected is the kind whose text SessionJson writes under "reason". The fields below are
    // read whatever the kind is, and those its body does not hold come out as zero, false or
    // empty.
    event.text = kind == FeedEventKind::Disconnected ? TextField(object, "reason") : TextField(object, "text");
    const auto final = object.find("final");
    event.final = final != object.end() && final->is_boolean() && final->get<bool>();
    event.attempt = Field<int32_t>(object, "attempt");
    event.limit = Field<int32_t>(object, "limit");
    event.contractId = Field<int32_t>(object, "contract_id");
    event.count = Field<uint64_t>(object, "count");
    event.account = Field<int32_t>(object, "account");
    event.value = Field<double>(object, "value");
    return BusDecodeStatus::Ok;
}

} // namespace

bool IsPublished(FeedEventKind kind)
{
    return kind != FeedEventKind::SlowConsumerOn && kind != FeedEventKind::SlowConsumerOff;
}

bool IsPriceSubjectEvent(FeedEventKind kind)
{
    return kind == FeedEventKind::Price;
}

bool EncodeBody(const FeedEvent& event, const BusContract* contract, BusEncoding encoding, std::vector<uint8_t>& out)
{
    if (!IsPublished(event.kind)) return false;
    // The record form takes no contract; a reader gets the name and price format from the headers
    // alone.
    if (encoding == BusEncoding::Record) return recording::EncodeRecord(event, out);
    // dump() replaces bytes that are not UTF-8 (a server's admin text), so the body is always JSON.
    const std::string text = (event.kind == FeedEventKind::Price ? PriceJson(event, contract) : SessionJson(event))
                                 .dump(-1, ' ', false, json::error_handler_t::replace);
    // Added after what out already holds, so a caller that reuses its buffer must clear it between
    // messages.
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

// An empty content type is read as a record; one that is neither form is refused without looking
// at the bytes.
BusDecodeStatus DecodeBody(std::string_view contentType, const uint8_t* data, size_t size, FeedEvent& event)
{
    if (contentType == kJsonContentType) return DecodeJson(data, size, event);
    if (!contentType.empty() && contentType != kRecordContentType) return BusDecodeStatus::Malformed;
    size_t consumed = 0;
    switch (recording::DecodeRecord(data, size, event, consumed)) {
    case recording::DecodeStatus::Ok:
        // A record knows its own length, so the rest of the body must be empty: a record of 30
        // bytes in a body of 40 is malformed.
        return consumed == size ? BusDecodeStatus::Ok : BusDecodeStatus::Malformed;
    case recording::DecodeStatus::UnknownKind:
        // The same length check applies to a kind not known, so trailing bytes count as damage and
        // not as something newer to skip.
        return consumed == size ? BusDecodeStatus::UnknownKind : BusDecodeStatus::Malformed;
    case recording::DecodeStatus::Truncated:
    case recording::DecodeStatus::Malformed:
        break;
    }
    return BusDecodeStatus::Malformed;
}

bool ContractFromHeaders(const std::function<std::string_view(const char*)>& header, BusContract& contract)
{
    // True only when the whole text is a number: "12" passes, while "12x" stops before the end and
    // an empty text has nothing to parse.
    const auto number = [&header](const char* key, auto& value) {
        const std::string_view text = header(key);
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && error == std::errc() && end == text.data() + text.size();
    };
    contract = BusContract{};
    if (!number(kHeaderContractId, contract.id)) return false;
    // Exchange, format and settlement are optional, so a missing header is no failure and leaves
    // the default that BusContract gives.
    number(kHeaderExchange, contract.exchange);
    int format = 0;
    if (number(kHeaderPriceFormat, format)) contract.format = static_cast<enumPriceFormatCode>(format);
    number(kHeaderSettle, contract.settle);
    contract.name = std::string(header(kHeaderContract));
    // A price can then still be shown under some name: id 42 without a contract header is named
    // "42".
    if (contract.name.empty()) contract.name = std::to_string(contract.id);
    return true;
}

} // namespace Korvane::bridge

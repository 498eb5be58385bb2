/*
 * Turns the feed's events into the Python objects a stream hands out, and defines what Python can
 * read from them. ToPython chooses the class by the event's kind and pairs a price with its
 * contract from the book. Afterwards the properties work from that stored copy alone, converting
 * ticks, times and the record through the small helpers each time one is read. The helpers share
 * one set of standard library objects, fetched on first use, and all of this runs with the GIL
 * held.
 */
#include "python/src/EventObjects.h"

#include <korvane/CWirePrice.h>

#include <array>
#include <string>

namespace py = pybind11;

namespace Korvane::python {
namespace {

// Objects of the standard library the properties use, looked up once. They are never freed:
// the interpreter may be finalizing when a static destructor would run.
struct StandardTypes {
    // A handle does no reference counting of its own, so destroying the static that holds these at
    // exit touches no Python object.
    py::handle decimal;
    py::handle epoch;
    py::handle timedelta;
};

const StandardTypes& Standard()
{
    // The lambda runs on the first call. If an import raises, the static stays uninitialized, the
    // exception reaches the caller and the next call tries again.
    static const StandardTypes types = [] {
        py::module_ datetime = py::module_::import("datetime");
        py::object utc = datetime.attr("timezone").attr("utc");
        StandardTypes made;
        // The attribute is first turned into an owning object, then release gives up that
        // ownership without lowering the count. The reference left over keeps the class alive once
        // the temporaries here are gone.
        made.decimal = py::object(py::module_::import("decimal").attr("Decimal")).release();
        // The epoch carries the UTC zone, and adding a timedelta keeps it, which is what makes the
        // results of UtcTime aware datetimes.
        made.epoch = datetime.attr("datetime")(1970, 1, 1, 0, 0, 0, 0, utc).release();
        made.timedelta = py::object(datetime.attr("timedelta")).release();
        return made;
    }();
    return types;
}

py::object UtcTime(int64_t microseconds)
{
    const StandardTypes& standard = Standard();
    // The arguments are days, seconds and microseconds, and timedelta carries the excess upward:
    // 1500000 gives 1970-01-01 00:00:01.500000 UTC. The count stays an integer throughout, so no
    // microsecond is lost to floating point. A time beyond datetime's range raises in Python.
    return standard.epoch + standard.timedelta(0, 0, microseconds);
}

// The price in ticks as a Decimal with the contract's decimals ("6902.25"); the ticks
// themselves for a contract of unknown format.
py::object DecimalPrice(const PyPrice& price, int32_t ticks)
{
    // Decimal is built from text rather than from a double, so it holds exactly the digits
    // formatPrice wrote. Without a contract, 27609 ticks become Decimal("27609").
    const std::string text = price.contract ? price.contract->contract().formatPrice(ticks) : std::to_string(ticks);
    return Standard().decimal(text);
}

// Levels count from 1, and the list follows their order, so best first holds as long as the record
// has its best level at 1.
py::list BookSide(const PyPrice& price, bool bids)
{
    py::list levels;
    for (int level = 1; level <= kPriceBookLevels; ++level) {
        const CWirePrice& wire = price.event.price;
        const int32_t size = bids ? wire.GetBidSize(level) : wire.GetAskSize(level);
        const int32_t ticks = bids ? wire.GetBidPrice(level) : wire.GetAskPrice(level);
        // A level is left out when both its size and its price are zero; a price of zero with a
        // size, or a size of zero with a price, stays. The list can therefore be shorter than
        // kPriceBookLevels, and a position in it need not match the level: with level 2 empty, the
        // second entry is level 3.
        if (size == 0 && ticks == 0) continue;
        levels.append(py::make_tuple(DecimalPrice(price, ticks), size));
    }
    return levels;
}

py::bytes RawRecord(const CWirePrice& price)
{
    // The array has the record's full size because EncodeRecord is given just a pointer and no
    // length.
    std::array<unsigned char, kPriceRecordSize> record{};
    price.EncodeRecord(record.data());
    // Passing the length keeps zero bytes inside the record, where a plain C string would end at
    // the first one. The bytes object has its own copy, so the local array may go.
    return py::bytes(reinterpret_cast<const char*>(record.data()), record.size());
}

// The repr of a Price. Without a contract it falls back to the id and to plain ticks, for example
// "<korvane.Price 17 last 27609 bid 27608 ask 27610 stale>".
std::string Describe(const PyPrice& price)
{
    const std::string symbol = price.contract ? price.contract->contract().getName() : std::to_string(price.event.contractId);
    const auto text = [&](int32_t ticks) {
        return price.contract ? price.contract->contract().formatPrice(ticks) : std::to_string(ticks);
    };
    return "<korvane.Price " + symbol + " last " + text(price.event.price.GetLastPrice()) + " bid " +
           text(price.event.price.GetBidPrice(1)) + " ask " + text(price.event.price.GetAskPrice(1)) +
           (price.event.snapshot ? " snapshot" : "") + (price.event.stale ? " stale" : "") + ">";
}

// The repr of a SessionEvent: the kind's name, then the fields that mean something for that kind.
std::string Describe(const PySessionEvent& session)
{
    const FeedEvent& event = session.event;
    std::string text = std::string("<korvane.SessionEvent ") + FeedEventKindName(event.kind);
    // Attempt 2 with a limit of 10 adds " 2 of 10"; a risk event for account 12 with value 500
    // adds " account 12 500".
    switch (event.kind) {
    case FeedEventKind::Reconnecting:
        text += " " + std::to_string(event.attempt) + " of " + std::to_string(event.limit);
        break;
    case FeedEventKind::Dropped:
        text += " " + std::to_string(event.count);
        break;
    case FeedEventKind::Stale:
        text += " " + std::to_string(event.contractId);
        break;
    case FeedEventKind::Risk:
        text += " account " + std::to_string(event.account) + " " + std::to_string(event.value);
        break;
    // The remaining kinds show their text, or the name alone when it is empty. A new kind that
    // carries its data in another field needs a case of its own to show it.
    default:
        if (!event.text.empty()) text += " " + event.text;
        break;
    }
    return text + ">";
}

} // namespace

// The event is copied into the Python object, so the caller may reuse or drop its own once this
// returns.
py::object ToPython(const FeedEvent& event, const ContractBook& book)
{
    if (event.kind == FeedEventKind::Price) {
        // Find gives null for an id the book does not hold. Otherwise the shared pointer behind
        // the result is copied into the price, which keeps the contract alive for as long as
        // Python keeps the price.
        const auto* contract = book.Find(event.contractId);
        return py::cast(PyPrice{event, contract ? *contract : nullptr});
    }
    return py::cast(PySessionEvent{event});
}

// Must run before the first ToPython, since pybind11 cannot cast a type that has not been
// registered.
void BindEventObjects(py::module_& module)
{
    // No constructor is bound, so Python gets these objects from the module and cannot make them,
    // and the properties cannot be assigned. Nothing is cached: reading bid twice builds two
    // Decimals. UtcTime wants microseconds, hence the factors below: exchange milliseconds times
    // 1000, receive nanoseconds divided by 1000, which cuts the last three digits, so 1999 ns
    // becomes 1 microsecond.
    py::class_<PyPrice>(module, "Price", "One price of one contract: the record's fields, its prices as Decimal "
                                         "with the contract's decimals, its times as datetime and as integers.")
        .def_property_readonly("contract_id", [](const PyPrice& p) { return p.event.contractId; }, "The contract's id.")
        .def_property_readonly(
            "symbol", [](const PyPrice& p) { return p.contract ? p.contract->contract().getName() : std::string(); },
            "The contract in exchange notation (\"ESH7\"); empty for a contract the account did not list.")
        .def_property_readonly("last", [](const PyPrice& p) { return DecimalPrice(p, p.event.price.GetLastPrice()); },
                               "The last trade's price.")
        .def_property_readonly("last_size", [](const PyPrice& p) { return p.event.price.GetLastSize(); })
        .def_property_readonly("bid", [](const PyPrice& p) { return DecimalPrice(p, p.event.price.GetBidPrice(1)); },
                               "The best bid.")
        .def_property_readonly("bid_size", [](const PyPrice& p) { return p.event.price.GetBidSize(1); })
        .def_property_readonly("ask", [](const PyPrice& p) { return DecimalPrice(p, p.event.price.GetAskPrice(1)); },
                               "The best ask.")
        .def_property_readonly("ask_size", [](const PyPrice& p) { return p.event.price.GetAskSize(1); })
        .def_property_readonly("bids", [](const PyPrice& p) { return BookSide(p, true); },
                               "The book's bid levels as (price, size), best first.")
        .def_property_readonly("asks", [](const PyPrice& p) { return BookSide(p, false); },
                               "The book's ask levels as (price, size), best first.")
        .def_property_readonly("open", [](const PyPrice& p) { return DecimalPrice(p, p.event.price.GetOpen()); })
        .def_property_readonly("high", [](const PyPrice& p) { return DecimalPrice(p, p.event.price.GetHigh()); })
        .def_property_readonly("low", [](const PyPrice& p) { return DecimalPrice(p, p.event.price.GetLow()); })
        .def_property_readonly("volume", [](const PyPrice& p) { return p.event.price.GetVolume(); })
        .def_property_readonly("last_ticks", [](const PyPrice& p) { return p.event.price.GetLastPrice(); },
                               "The last trade's price in ticks, as the record carries it.")
        .def_property_readonly("bid_ticks", [](const PyPrice& p) { return p.event.price.GetBidPrice(1); })
        .def_property_readonly("ask_ticks", [](const PyPrice& p) { return p.event.price.GetAskPrice(1); })
        .def_property_readonly("exchange_time_ms", [](const PyPrice& p) { return p.event.ExchangeTimeMs(); },
                               "The exchange's time, milliseconds since the epoch.")
        .def_property_readonly("exchange_time_ns", [](const PyPrice& p) { return p.event.ExchangeTimeMs() * 1000000; },
                               "The exchange's time, nanoseconds since the epoch.")
        .def_property_readonly("exchange_time", [](const PyPrice& p) { return UtcTime(p.event.ExchangeTimeMs() * 1000); },
                               "The exchange's time as an aware datetime in UTC.")
        .def_property_readonly("receive_time_ns", [](const PyPrice& p) { return p.event.receiveTimeNs; },
                               "When the price was received, nanoseconds since the epoch (0: not known).")
        .def_property_readonly("receive_time", [](const PyPrice& p) { return UtcTime(p.event.receiveTimeNs / 1000); },
                               "When the price was received, as an aware datetime in UTC.")
        .def_property_readonly("snapshot", [](const PyPrice& p) { return p.event.snapshot; },
                               "A last value given to a new stream, not a new price.")
        .def_property_readonly("stale", [](const PyPrice& p) { return p.event.stale; },
                               "A last value not refreshed since a reconnect.")
        .def_property_readonly("top_of_book_only", [](const PyPrice& p) { return p.event.price.IsTopOfBookOnly(); })
        .def_property_readonly("raw", [](const PyPrice& p) { return RawRecord(p.event.price); },
                               "The price record as the price server sends it (86 bytes).")
        .def("__repr__", [](const PyPrice& p) { return Describe(p); });

    // One class serves all the kinds, and no property checks which one it has. Each doc text names
    // the kind its field belongs to, so a reader looks at kind first; on another kind the property
    // just returns what the event holds there.
    py::class_<PySessionEvent>(module, "SessionEvent",
                               "An event of the session or of the stream itself, in the same stream as the prices.")
        .def_property_readonly("kind", [](const PySessionEvent& e) { return std::string(FeedEventKindName(e.event.kind)); },
                               "connected, disconnected, reconnecting, reconnected, stale, dropped, admin, risk, "
                               "'slow consumer on' or 'slow consumer off'.")
        .def_property_readonly("text", [](const PySessionEvent& e) { return e.event.text; },
                               "disconnected: the reason; admin: the message.")
        .def_property_readonly("final", [](const PySessionEvent& e) { return e.event.final; },
                               "disconnected: the session has ended rather than being brought back.")
        .def_property_readonly("attempt", [](const PySessionEvent& e) { return e.event.attempt; },
                               "reconnecting: the attempt, from 1.")
        .def_property_readonly("limit", [](const PySessionEvent& e) { return e.event.limit; },
                               "reconnecting: the attempt limit.")
        .def_property_readonly("count", [](const PySessionEvent& e) { return e.event.count; },
                               "dropped: events this stream lost just before this one.")
        .def_property_readonly("contract_id", [](const PySessionEvent& e) { return e.event.contractId; },
                               "stale: the contract.")
        .def_property_readonly("account", [](const PySessionEvent& e) { return e.event.account; }, "risk: the account.")
        .def_property_readonly("value", [](const PySessionEvent& e) { return e.event.value; }, "risk: the value.")
        .def_property_readonly("time_ns", [](const PySessionEvent& e) { return e.event.receiveTimeNs; },
                               "When the feed made the event, nanoseconds since the epoch.")
        .def_property_readonly("time", [](const PySessionEvent& e) { return UtcTime(e.event.receiveTimeNs / 1000); },
                               "When the feed made the event, as an aware datetime in UTC.")
        .def("__repr__", [](const PySessionEvent& e) { return Describe(e); });
}

} // namespace Korvane::python

/*
 * Copies feed events into a NumPy structured array whose memory is a run of BatchRow structs, so
 * rows are written through a plain pointer without a Python object for each value. The dtype,
 * built from the struct's own offsets, ties the two layouts together. ToBatch allocates the array
 * with it, zeroes a row, sets the columns common to every kind, and leaves the rest to the price
 * filler or the session filler.
 */
#include "python/src/PriceBatch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace py = pybind11;

namespace Korvane::python {
namespace {

// One row as NumPy sees it; BatchDtype names each field with its offset here.
struct BatchRow {
    // Widest fields first: 8 of 8 bytes, 5 of 4 and 4 of 1 make 88 bytes, a multiple of 8, so no
    // hidden padding falls between them.
    int64_t exchangeTimeMs;
    int64_t receiveTimeNs;
    double last;
    double bid;
    double ask;
    double open;
    double high;
    double low;
    int32_t contractId;
    int32_t lastSize;
    int32_t bidSize;
    int32_t askSize;
    uint32_t volume;
    uint8_t kind;
    uint8_t snapshot;
    uint8_t stale;
    // Has no column; it fills the row up to 88 bytes.
    uint8_t spare;
};

py::dtype MakeDtype()
{
    struct Field {
        const char* name;
        const char* format;
        size_t offset;
    };
    // Column order of a DataFrame made from the array.
    const Field fields[] = {
        {"contract_id", "<i4", offsetof(BatchRow, contractId)},
        {"kind", "u1", offsetof(BatchRow, kind)},
        {"exchange_time", "<M8[ms]", offsetof(BatchRow, exchangeTimeMs)},
        {"receive_time", "<M8[ns]", offsetof(BatchRow, receiveTimeNs)},
        {"last", "<f8", offsetof(BatchRow, last)},
        {"last_size", "<i4", offsetof(BatchRow, lastSize)},
        {"bid", "<f8", offsetof(BatchRow, bid)},
        {"bid_size", "<i4", offsetof(BatchRow, bidSize)},
        {"ask", "<f8", offsetof(BatchRow, ask)},
        {"ask_size", "<i4", offsetof(BatchRow, askSize)},
        {"volume", "<u4", offsetof(BatchRow, volume)},
        {"open", "<f8", offsetof(BatchRow, open)},
        {"high", "<f8", offsetof(BatchRow, high)},
        {"low", "<f8", offsetof(BatchRow, low)},
        {"snapshot", "?", offsetof(BatchRow, snapshot)},
        {"stale", "?", offsetof(BatchRow, stale)},
    };
    py::list names, formats, offsets;
    for (const Field& field : fields) {
        names.append(field.name);
        formats.append(field.format);
        offsets.append(field.offset);
    }
    py::dict layout;
    layout["names"] = names;
    layout["formats"] = formats;
    layout["offsets"] = offsets;
    // Given outright because spare has no column: from the fields alone NumPy would end a row
    // after stale, at 87 bytes, and misplace every row after the first.
    layout["itemsize"] = sizeof(BatchRow);
    return py::module_::import("numpy").attr("dtype")(layout).cast<py::dtype>();
}

void FillPrice(BatchRow& row, const FeedEvent& event, const ContractInfo* contract)
{
    const CWirePrice& price = event.price;
    // Without a known contract the tick count itself goes out as a double: 12345 ticks become
    // 12345.0.
    const auto value = [contract](int32_t ticks) {
        return contract != nullptr ? contract->Price(ticks) : static_cast<double>(ticks);
    };
    row.exchangeTimeMs = price.GetTimeStamp();
    row.last = value(price.GetLastPrice());
    row.bid = value(price.GetBidPrice(1));
    row.ask = value(price.GetAskPrice(1));
    row.open = value(price.GetOpen());
    row.high = value(price.GetHigh());
    row.low = value(price.GetLow());
    row.lastSize = price.GetLastSize();
    row.bidSize = price.GetBidSize(1);
    row.askSize = price.GetAskSize(1);
    row.volume = price.GetVolume();
    row.snapshot = event.snapshot;
    row.stale = event.stale;
}

void FillSessionEvent(BatchRow& row, const FeedEvent& event)
{
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    // NumPy's "not a time".
    row.exchangeTimeMs = std::numeric_limits<int64_t>::min();
    row.last = row.bid = row.ask = row.open = row.high = row.low = kNone;
    // Sizes, volume and snapshot keep the zeros ToBatch wrote.
    row.stale = event.kind == FeedEventKind::Stale;
}

} // namespace

py::dtype BatchDtype()
{
    // Never freed: the interpreter may be finalizing when a static destructor would run.
    static const py::handle dtype = MakeDtype().release();
    // Adds a reference for the caller; the one released above stays with the static handle.
    return py::reinterpret_borrow<py::dtype>(dtype);
}

py::array ToBatch(const FeedEvent* events, size_t count, const ContractBook& book)
{
    // A count of 0 gives an empty array of the same dtype, and events is then not touched, so it
    // may be null.
    py::array batch(BatchDtype(), std::vector<py::ssize_t>{static_cast<py::ssize_t>(count)});
    auto* rows = static_cast<BatchRow*>(batch.mutable_data());
    // These two remember the last look-up, a miss included: an unknown id is not searched for
    // again until the contract changes.
    int32_t cachedId = std::numeric_limits<int32_t>::min();
    const ContractInfo* cached = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const FeedEvent& event = events[i];
        BatchRow& row = rows[i];
        // NumPy hands out uninitialised memory, and the session filler does not set every column.
        std::memset(&row, 0, sizeof row);
        row.kind = static_cast<uint8_t>(event.kind);
        row.contractId = event.contractId;
        row.receiveTimeNs = event.receiveTimeNs;
        if (event.kind != FeedEventKind::Price) {
            FillSessionEvent(row, event);
            continue;
        }
        // Prices come in runs of few contracts: one look-up per change of contract.
        if (event.contractId != cachedId) {
            cachedId = event.contractId;
            const auto* found = book.Find(cachedId);
            cached = found != nullptr ? found->get() : nullptr;
        }
        FillPrice(row, event, cached);
    }
    return batch;
}

} // namespace Korvane::python

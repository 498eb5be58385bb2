// next_batch's result: the events read as one NumPy structured array, a row each, so
// pandas.DataFrame(batch) is one call. Prices fill every column; a session event's row has
// its kind, its time and (stale) its contract, and NaN prices.
#pragma once

#include "python/src/ContractBook.h"

#include <korvane/PriceFeed.h>

#include <pybind11/numpy.h>

#include <cstddef>

namespace Korvane::python {

// The array's dtype (made once).
pybind11::dtype BatchDtype();

// The rows of events[0, count); needs the GIL.
pybind11::array ToBatch(const FeedEvent* events, size_t count, const ContractBook& book);

} // namespace Korvane::python

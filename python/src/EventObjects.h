// What a stream gives Python: a Price for every price, a SessionEvent for everything else the
// feed tells (connected, disconnected, reconnecting, reconnected, stale, dropped, admin, risk,
// slow consumer on and off). Both copy the feed's event, so they outlive the engine; their
// decimal prices and datetimes are made when asked for, so a reader that wants only a field
// or two pays for those alone.
#pragma once

#include "python/src/ContractBook.h"

#include <korvane/PriceFeed.h>

#include <pybind11/pybind11.h>

#include <memory>

namespace Korvane::python {

struct PyPrice {
    FeedEvent event;
    std::shared_ptr<ContractInfo> contract;  // null for a contract the account did not list
};

struct PySessionEvent {
    FeedEvent event;
};

// A Price or a SessionEvent for the event; needs the GIL.
pybind11::object ToPython(const FeedEvent& event, const ContractBook& book);

void BindEventObjects(pybind11::module_& module);

} // namespace Korvane::python

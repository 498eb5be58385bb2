// korvane._korvane: the engine, its streams and what they carry. The package around it
// (korvane/__init__.py) adds the exceptions, the asyncio reader, the simulator and the exit hook.
#include "python/src/BusEvents.h"
#include "python/src/Engine.h"
#include "python/src/EventObjects.h"
#include "python/src/PriceBatch.h"
#include "python/src/Stream.h"

#include <pybind11/pybind11.h>

namespace py = pybind11;

PYBIND11_MODULE(_korvane, module)
{
    module.doc() = "The Korvane price engine: log on, subscribe, and read prices and session events.";
    Korvane::python::BindEventObjects(module);
    Korvane::python::BindStream(module);
    Korvane::python::BindEngine(module);
    Korvane::python::BindBusEvents(module);
    module.def("batch_dtype", &Korvane::python::BatchDtype, "The NumPy dtype of next_batch's arrays.");
    // The names of next_batch's kind column, by value.
    py::list kinds;
    for (int kind = 0; kind <= static_cast<int>(Korvane::FeedEventKind::SlowConsumerOff); ++kind)
        kinds.append(Korvane::FeedEventKindName(static_cast<Korvane::FeedEventKind>(kind)));
    module.attr("EVENT_KINDS") = py::tuple(kinds);
}

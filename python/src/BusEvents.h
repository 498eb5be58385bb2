// korvane._korvane's half of korvane.bus: the plain fields korvane._bus gives for each event
// off the bus (BusModule.cpp) made into the Price or SessionEvent an engine's stream gives.
#pragma once

#include <pybind11/pybind11.h>

namespace Korvane::python {

void BindBusEvents(pybind11::module_& module);

} // namespace Korvane::python

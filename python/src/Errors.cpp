/*
 * Looks the Python classes up in korvane._errors at the moment of each call, so both functions
 * need the GIL held.
 */
#include "python/src/Errors.h"

namespace py = pybind11;

namespace Korvane::python {

void Raise(const char* className, int32_t code, const std::string& text, const std::string& cause)
{
    py::object type = py::module_::import("korvane._errors").attr(className);
    py::object error = type(code, text, cause);
    // The error must be set first: error_already_set takes the pending Python error over as it is
    // constructed.
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

void WarnCallbackFailure(py::error_already_set& failure, const char* callbackName)
{
    try {
        py::object warning = py::module_::import("korvane._errors").attr("CallbackWarning");
        const std::string message = std::string("korvane: the ") + callbackName + " callback raised " +
                                    py::repr(failure.value()).cast<std::string>() + "; the stream goes on";
        py::module_::import("warnings").attr("warn")(message, warning, 2);
    } catch (py::error_already_set& again) {
        // Also reached when an import or the repr of the callback's exception raises.
        again.discard_as_unraisable(callbackName);
    }
}

} // namespace Korvane::python

// Raising the module's own exceptions (korvane/_errors.py) from C++: each carries the result
// code, the engine's text for it and what lies beneath (the account service's failure or the
// price server's refusal).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace Korvane::python {

// Raises korvane.<className>(code, text, cause); never returns.
[[noreturn]] void Raise(const char* className, int32_t code, const std::string& text, const std::string& cause = {});

// Reports the Python exception now set (a callback that raised) through warnings as a
// korvane.CallbackWarning, and clears it; when warnings itself raises (warnings as errors),
// the exception goes to sys.unraisablehook. The stream goes on either way.
void WarnCallbackFailure(pybind11::error_already_set& failure, const char* callbackName);

} // namespace Korvane::python

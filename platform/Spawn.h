// Starting a program of the user's desktop, without a shell.
#pragma once

#include <string>

namespace Korvane::platform {

// Starts program (looked up on PATH) with one argument and does not wait for it; a child
// that has ended is reaped so it never lingers. Returns false when it cannot be started.
bool StartProgram(const std::string& program, const std::string& argument);

} // namespace Korvane::platform

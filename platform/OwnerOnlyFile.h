// Files that hold secrets for the user who runs the program.
#pragma once

#include <string>

namespace Korvane::platform {

// Writes text to path, readable and writable by the owner only; the file appears complete or
// not at all (written beside it, then renamed).
bool WriteOwnerOnlyFile(const std::string& path, const std::string& text);

} // namespace Korvane::platform

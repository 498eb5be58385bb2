// Reads the application version note (see <korvane/AppVersion.h>) from an ELF file.
#pragma once

#include <string>

namespace Korvane::platform {

// "a.b.c.d" from the version note of the file, or empty when the file has no such note or
// cannot be read.
std::string ReadExecutableVersion(const std::string& path);

} // namespace Korvane::platform

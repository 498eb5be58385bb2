// The client application's version text, from the version note its executable embeds with
// KORVANE_APP_VERSION (<korvane/AppVersion.h>).
#pragma once

#include <string>
#include <vector>

namespace Korvane::engine {

// "a.b.c.d" from the bytes of the note section; empty when they hold no version note of ours.
std::string AppVersionText(const std::vector<unsigned char>& noteSection);
// The version text of an executable file; empty when it carries no note or cannot be read.
std::string AppVersionOfFile(const std::string& path);

} // namespace Korvane::engine

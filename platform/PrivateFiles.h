// Files, folders and process state that hold what only the user who runs the program may read:
// the daily log (user names, account numbers), secrets in the environment, core images.
#pragma once

#include <string>

namespace Korvane::platform {

// Creates the file readable and writable by the owner only, unless it exists already (then
// it is left as it is). True when the file exists afterwards.
bool CreateOwnerOnlyFile(const std::string& path);
// Creates the folder (and its parents) with access for the owner only where it makes one.
bool CreateOwnerOnlyFolder(const std::string& path);

// The value of an environment variable, then gone from the process: overwritten where the
// system keeps it (the process's environment block, which /proc shows) and unset. Empty
// when the variable is not set.
std::string TakeEnvironmentSecret(const char* name);

// No core image of this process from now on, and no reading of its memory or environment by
// other processes of the same user through /proc or a debugger.
void KeepMemoryPrivate();

} // namespace Korvane::platform

// What the running process holds: open descriptors, threads, resident memory. For checks that
// a long run gives everything back.
#pragma once

#include <cstddef>

namespace Korvane::platform {

// -1 (or 0 bytes) when the system does not tell.
int OpenDescriptorCount();
int ThreadCount();
size_t ResidentBytes();

} // namespace Korvane::platform

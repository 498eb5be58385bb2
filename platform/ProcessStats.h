// What the running process holds: open descriptors, threads, resident memory. For checks that
// a long run gives everything back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Korvane::platform {

// -1 (or 0 bytes) when the system does not tell.
int OpenDescriptorCount();
int ThreadCount();
size_t ResidentBytes();
// Bytes of the heap that are allocated and not freed (the allocator may keep freed memory
// resident, so this is what tells whether a run gave its memory back).
size_t HeapBytesInUse();
// CPU time the calling thread has used, user and system, in nanoseconds; 0 when not told.
int64_t ThreadCpuNanoseconds();

} // namespace Korvane::platform

/*
 * Reads figures about the running process from /proc/self, the allocator and the thread's CPU
 * clock; a call takes a fresh reading and keeps nothing.
 */
#include "platform/ProcessStats.h"

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace Korvane::platform {
namespace {

int EntriesOf(const char* folder)
{
    std::error_code error;
    int count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) ++count;
    return error ? -1 : count;
}

} // namespace

int OpenDescriptorCount()
{
    // The listing itself holds one descriptor while it runs.
    const int entries = EntriesOf("/proc/self/fd");
    // With descriptors 0, 1 and 2 open the listing shows 4 entries, so the result is 3.
    return entries < 0 ? -1 : entries - 1;
}

int ThreadCount()
{
    return EntriesOf("/proc/self/task");
}

size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    // The first two fields are the total and the resident size in pages; 500 resident pages of
    // 4096 bytes give 2048000.
    if (!(statm >> pages >> resident)) return 0;
    const long pageSize = sysconf(_SC_PAGESIZE);
    return pageSize > 0 ? resident * static_cast<size_t>(pageSize) : 0;
}

size_t HeapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    // Blocks the allocator maps on their own are not part of uordblks, so hblkhd is added.
    return info.uordblks + info.hblkhd;
}

int64_t ThreadCpuNanoseconds()
{
    timespec now{};
    if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace Korvane::platform

// The time the feed stamps on the events it makes itself: nanoseconds since the epoch on the
// real-time clock, the clock of a price's receive time, so the two compare.
#pragma once

#include <chrono>
#include <cstdint>

namespace Korvane::feed {

inline int64_t NowNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace Korvane::feed

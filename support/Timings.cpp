/*
 * Holds one process-wide Timings under a lock; Current returns a copy, so a later Set does not
 * alter it.
 */
#include "support/Timings.h"

#include <mutex>

namespace Korvane {
namespace {

std::mutex& TimingsLock()
{
    static std::mutex lock;
    return lock;
}

Timings& Shared()
{
    static Timings timings;
    return timings;
}

} // namespace

Timings Timings::Current()
{
    std::lock_guard<std::mutex> guard(TimingsLock());
    return Shared();
}

void Timings::Set(const Timings& timings)
{
    std::lock_guard<std::mutex> guard(TimingsLock());
    Shared() = timings;
}

void Timings::Reset()
{
    // Set takes the non-recursive lock itself.
    Set(Timings{});
}

} // namespace Korvane

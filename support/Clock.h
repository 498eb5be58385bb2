// The time and the timed waits of an object that waits on its owner's behalf, handed down by
// the owner beside its Timings. The default reads the steady clock and really waits; a test
// hands down its own to decide when a bound has passed.
#pragma once

#include "platform/Event.h"

#include <chrono>
#include <functional>

namespace Korvane {

struct Clock {
    using TimePoint = std::chrono::steady_clock::time_point;

    std::function<TimePoint()> now = [] { return std::chrono::steady_clock::now(); };
    // Waits up to bound for the event; true when it was signalled.
    std::function<bool(platform::Event& event, std::chrono::milliseconds bound)> wait =
        [](platform::Event& event, std::chrono::milliseconds bound) { return event.Wait(bound); };
};

} // namespace Korvane

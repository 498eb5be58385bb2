/*
 * Blocks on a descriptor and an optional cancel signal in one poll loop, against a deadline fixed
 * at entry.
 */
#include "platform/DescriptorWait.h"

#include "platform/CancelSignal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>

namespace Korvane::platform {

WaitOutcome WaitForDescriptor(int descriptor, WaitFor what, int timeoutMs, const CancelSignal* cancel)
{
    using Clock = std::chrono::steady_clock;
    if (cancel != nullptr && cancel->IsRaised()) return WaitOutcome::Cancelled;
    const bool bounded = timeoutMs > 0;
    // The steady clock ignores changes of the system time, and a fixed deadline keeps interrupted
    // polls from extending the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    // A negative descriptor is skipped by poll, so a call without a signal watches one entry.
    pollfd watched[2] = {{descriptor, static_cast<short>(what == WaitFor::Readable ? POLLIN : POLLOUT), 0},
                         {cancel != nullptr ? cancel->WaitDescriptor() : -1, POLLIN, 0}};
    for (;;) {
        int waitMs = -1;
        if (bounded) {
            // Rounded up: with 0.4 ms left, rounding down would give poll 0 and the loop would
            // spin until the deadline.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        const int ready = ::poll(watched, 2, waitMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return WaitOutcome::Failed;
        }
        if (watched[1].revents != 0) return WaitOutcome::Cancelled;
        if (watched[0].revents != 0) return WaitOutcome::Ready;
        // A poll that returns slightly early goes round again for the rest.
        if (ready == 0 && bounded && Clock::now() >= deadline) return WaitOutcome::TimedOut;
    }
}

} // namespace Korvane::platform

// The one wait of the socket layer's bounded calls (connect, name lookup): a descriptor, a
// time-out and a cancel signal watched by one poll. For the sources of this folder only.
#pragma once

namespace Korvane::platform {

class CancelSignal;

enum class WaitOutcome {
    Ready,      // the descriptor polls as asked (or reports an error or hang-up)
    Cancelled,  // the signal is raised; this wins over Ready when both hold
    TimedOut,
    Failed,     // poll failed; errno says why
};

enum class WaitFor { Readable, Writable };

// Waits until the descriptor is ready, the signal (may be null) is raised or timeoutMs has
// passed (0 or less: no bound). An interrupted poll goes on with the time that is left.
WaitOutcome WaitForDescriptor(int descriptor, WaitFor what, int timeoutMs, const CancelSignal* cancel);

} // namespace Korvane::platform

// A kernel-style event on a mutex and a condition variable: auto-reset (one waiter is
// released and the event clears itself) or manual-reset (stays signalled until Reset).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Korvane::platform {

class Event {
public:
    enum class Mode { AutoReset, ManualReset };

    explicit Event(Mode mode, bool signalled = false) : m_manualReset(mode == Mode::ManualReset), m_signalled(signalled) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();
    // True when the event was signalled within the time-out.
    bool Wait(std::chrono::milliseconds timeout);
    bool IsSet() const;

private:
    const bool m_manualReset;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled;
};

} // namespace Korvane::platform

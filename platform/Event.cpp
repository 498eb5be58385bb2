/*
 * Keeps one flag under a mutex, with a condition variable to wake the threads that wait for it.
 */
#include "platform/Event.h"

namespace Korvane::platform {

void Event::Set()
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_signalled = true;
    }
    if (m_manualReset) {
        m_changed.notify_all();
    } else {
        m_changed.notify_one();
    }
}

void Event::Reset()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_signalled = false;
}

bool Event::Wait(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_changed.wait_for(lock, timeout, [this] { return m_signalled; })) return false;
    // Cleared under the lock that saw it set, so one waiter takes the signal; two Sets before a
    // Wait count as one.
    if (!m_manualReset) m_signalled = false;
    return true;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_signalled;
}

} // namespace Korvane::platform

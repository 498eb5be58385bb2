// Scoped guard over an owner's re-entrant lock. It enters the lock only when asked to, and
// its destructor leaves the lock only if this guard entered it.
#pragma once

#include <mutex>

namespace Korvane {

class HalSafeLock {
public:
    explicit HalSafeLock(std::recursive_mutex& criticalSection) : m_criticalSection(criticalSection) {}
    HalSafeLock(const HalSafeLock&) = delete;
    HalSafeLock& operator=(const HalSafeLock&) = delete;

    virtual ~HalSafeLock()
    {
        if (m_entered) m_criticalSection.unlock();
    }

    void Lock()
    {
        if (m_entered) return;
        m_criticalSection.lock();
        m_entered = true;
    }

private:
    std::recursive_mutex& m_criticalSection;
    bool m_entered = false;
};

} // namespace Korvane

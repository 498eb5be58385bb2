// A manual-reset signal that ends the waits of the socket layer: a TCP connect and a host name
// lookup given one return at once, failing with ECANCELED, when it is raised before or during
// the call. It stays raised, for every wait that watches it, until Clear.
//
// Thread use: Raise, Clear and IsRaised may run on any threads at the same time; a raise is
// seen by every wait that is running or starts later. The signal must outlive each call that
// was handed a pointer to it (the owner raises it, then joins or waits out its callers before
// destroying it). Typical use: the owner of a connection holds one signal, raises it when its
// pending calls are to be cancelled, and clears it before the next attempt may run.
#pragma once

#include <atomic>
#include <mutex>

namespace Korvane::platform {

class CancelSignal {
public:
    // Throws std::system_error when the system gives no descriptor for it.
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void Raise();
    void Clear();
    bool IsRaised() const { return m_raised.load(std::memory_order_acquire); }

    // For the waits of this layer: a descriptor that polls readable while the signal is raised.
    int WaitDescriptor() const { return m_descriptor; }

private:
    const int m_descriptor;
    std::mutex m_mutex;  // keeps the flag and the descriptor's state changing together
    std::atomic<bool> m_raised{false};
};

} // namespace Korvane::platform

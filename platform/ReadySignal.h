// A manual-reset flag with a descriptor that polls readable while the flag is set, so an event
// loop (epoll, poll, asyncio) can wait on it beside its own descriptors. The sibling of
// CancelSignal without its lock: the owner changes it under a lock of its own, together with
// the state the flag stands for (a consumer's queue is not empty).
//
// Thread use: Set and Clear from one thread at a time (the owner's lock); the descriptor may be
// polled on any thread. Reading it is left to Clear: a poller only waits on it.
#pragma once

namespace Korvane::platform {

class ReadySignal {
public:
    // Throws std::system_error when the system gives no descriptor for it.
    ReadySignal();
    ~ReadySignal();
    ReadySignal(const ReadySignal&) = delete;
    ReadySignal& operator=(const ReadySignal&) = delete;

    void Set();
    void Clear();
    bool IsSet() const { return m_set; }
    int Descriptor() const { return m_descriptor; }

private:
    const int m_descriptor;
    bool m_set = false;
};

} // namespace Korvane::platform

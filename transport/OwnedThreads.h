// Threads that a session owns: each one records when its work has ended, so that its owner
// can reap (join) finished threads without waiting, and join the rest when it stops. No
// thread is ever detached, and none joins itself.
#pragma once

#include "platform/Event.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Korvane {

class OwnedThread {
public:
    explicit OwnedThread(std::function<void()> work);
    // Joins, unless called on the thread itself (which would be a programming error: the
    // owner hands such a thread to a ThreadGroup instead).
    virtual ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    bool IsCurrentThread() const { return std::this_thread::get_id() == m_id.load(); }
    bool IsFinished() const { return m_finished.IsSet(); }
    // True when the work ended within the time-out.
    bool WaitFinished(std::chrono::milliseconds timeout) { return m_finished.Wait(timeout); }
    // Waits for the end; a no-op on the thread itself.
    void Join();

private:
    platform::Event m_finished{platform::Event::Mode::ManualReset};
    // Written by the thread as it starts and by the constructor once it returns (the same
    // value), so the thread can ask IsCurrentThread before its std::thread is assigned.
    std::atomic<std::thread::id> m_id{};
    std::thread m_thread;
};

// A set of owned threads: short-lived workers, and threads handed over because their owner
// could not wait for them at the time (a thread stopping itself, a reader that outlived its
// exit wait).
class ThreadGroup {
public:
    ThreadGroup() = default;
    virtual ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Reaps finished threads, then starts work on a new thread of the group.
    void Start(std::function<void()> work);
    void Adopt(std::unique_ptr<OwnedThread> thread);
    // Joins the threads whose work has ended.
    void ReapFinished();
    // Joins every thread, including those added while it runs. Must not run on a thread of
    // the group.
    void JoinAll();
    size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::list<std::unique_ptr<OwnedThread>> m_threads;
};

} // namespace Korvane

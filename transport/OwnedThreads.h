// Threads that an object owns: each records when its work has ended, so that its owner can
// reap (join) finished threads without waiting, and join the rest when it stops. No thread is
// ever detached and none joins itself: a thread whose owner is destroyed from inside it (a
// client that deletes the engine in a callback) is handed to the process's reaper, which
// joins it once its work has returned.
#pragma once

#include "platform/Event.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace Korvane {

class OwnedThread {
public:
    explicit OwnedThread(std::function<void(std::stop_token)> work);
    explicit OwnedThread(std::function<void()> work);
    // Asks the work to stop and joins it; on the thread itself it hands the thread to the
    // reaper instead, so the work must not touch its owner once it learns the owner is gone.
    virtual ~OwnedThread();
    OwnedThread(const OwnedThread&) = delete;
    OwnedThread& operator=(const OwnedThread&) = delete;

    bool IsCurrentThread() const { return std::this_thread::get_id() == m_id.load(); }
    bool IsFinished() const { return m_finished->IsSet(); }
    // True when the work ended within the time-out.
    bool WaitFinished(std::chrono::milliseconds timeout) { return m_finished->Wait(timeout); }
    void RequestStop() { m_thread.request_stop(); }

private:
    // Shared with the thread, which sets it after its work even when this object is gone.
    std::shared_ptr<platform::Event> m_finished = std::make_shared<platform::Event>(platform::Event::Mode::ManualReset);
    // Written by the thread as it starts and by the constructor once it returns (the same
    // value), so the thread can ask IsCurrentThread before its std::jthread is assigned.
    std::atomic<std::thread::id> m_id{};
    std::jthread m_thread;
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
    // Joins every thread, including those added while it runs; the calling thread, when it
    // is one of them, goes to the reaper.
    void JoinAll();
    size_t Count() const;

private:
    mutable std::mutex m_lock;
    std::list<std::unique_ptr<OwnedThread>> m_threads;
};

// Joins the threads handed to it, on a thread of its own; the last of them are joined when the
// process ends.
void HandToReaper(std::jthread thread);

} // namespace Korvane

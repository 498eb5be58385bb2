#include "transport/OwnedThreads.h"

namespace Korvane {

OwnedThread::OwnedThread(std::function<void()> work)
    : m_thread([this, work = std::move(work)] {
          m_id.store(std::this_thread::get_id());
          work();
          // Last touch of this object by the thread: the owner may join and free it from here.
          m_finished.Set();
      })
{
    m_id.store(m_thread.get_id());
}

OwnedThread::~OwnedThread()
{
    Join();
}

void OwnedThread::Join()
{
    if (m_thread.joinable() && !IsCurrentThread()) m_thread.join();
}

ThreadGroup::~ThreadGroup()
{
    JoinAll();
}

void ThreadGroup::Start(std::function<void()> work)
{
    ReapFinished();
    auto thread = std::make_unique<OwnedThread>(std::move(work));
    std::lock_guard<std::mutex> guard(m_lock);
    m_threads.push_back(std::move(thread));
}

void ThreadGroup::Adopt(std::unique_ptr<OwnedThread> thread)
{
    if (!thread) return;
    ReapFinished();
    std::lock_guard<std::mutex> guard(m_lock);
    m_threads.push_back(std::move(thread));
}

void ThreadGroup::ReapFinished()
{
    std::list<std::unique_ptr<OwnedThread>> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_threads.begin(); it != m_threads.end();) {
            // A thread never reaps itself; it is reaped by the next caller.
            if ((*it)->IsFinished() && !(*it)->IsCurrentThread()) {
                finished.push_back(std::move(*it));
                it = m_threads.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joined outside the lock: a finished thread has only its return left.
    finished.clear();
}

void ThreadGroup::JoinAll()
{
    for (;;) {
        std::list<std::unique_ptr<OwnedThread>> all;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_threads.empty()) return;
            all.swap(m_threads);
        }
        all.clear();  // joins each
    }
}

size_t ThreadGroup::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads.size();
}

} // namespace Korvane

#include "transport/OwnedThreads.h"

#include <condition_variable>
#include <deque>

namespace Korvane {
namespace {

class ThreadReaper {
public:
    static ThreadReaper& Instance()
    {
        static ThreadReaper reaper;
        return reaper;
    }
    ~ThreadReaper()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_ending = true;
        }
        m_changed.notify_all();
        if (m_worker.joinable()) m_worker.join();
        // Whatever came after the worker ended.
        for (auto& thread : m_handed) thread.join();
    }
    void Adopt(std::jthread thread)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handed.push_back(std::move(thread));
        if (!m_worker.joinable() && !m_ending) m_worker = std::jthread([this] { Run(); });
        m_changed.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_changed.wait(lock, [this] { return m_ending || !m_handed.empty(); });
            if (m_handed.empty()) return;
            std::jthread thread = std::move(m_handed.front());
            m_handed.pop_front();
            lock.unlock();
            thread.join();  // its work is only returning through code that no longer needs its owner
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::jthread> m_handed;
    bool m_ending = false;
    std::jthread m_worker;  // joined by the destructor above, the reaper's own end
};

} // namespace

void HandToReaper(std::jthread thread)
{
    if (thread.joinable()) ThreadReaper::Instance().Adopt(std::move(thread));
}

OwnedThread::OwnedThread(std::function<void(std::stop_token)> work)
    : m_thread([this, finished = m_finished, work = std::move(work)](std::stop_token stop) {
          m_id.store(std::this_thread::get_id());  // the owner is alive until the work begins
          work(std::move(stop));
          finished->Set();
      })
{
    m_id.store(m_thread.get_id());
}

OwnedThread::OwnedThread(std::function<void()> work)
    : OwnedThread([work = std::move(work)](std::stop_token) { work(); })
{
}

OwnedThread::~OwnedThread()
{
    m_thread.request_stop();
    if (IsCurrentThread()) {
        // The work that runs this destructor returns through code that knows its owner is
        // gone (CallOutScope); the thread's wrapper touches only its share of m_finished.
        HandToReaper(std::move(m_thread));
    }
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
        all.clear();  // joins each; the calling thread, if it is one, goes to the reaper
    }
}

size_t ThreadGroup::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threads.size();
}

} // namespace Korvane

#include "python/src/CallbackThread.h"

#include "python/src/Errors.h"
#include "python/src/EventObjects.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace py = pybind11;

namespace Korvane::python {

struct CallbackThread::State {
    FeedConsumer consumer;
    std::shared_ptr<ContractBook> book;
    // Guarded by the GIL; null for none. The thread drops them as it ends, with the GIL, so the
    // state may then go without it.
    py::object onPrice;
    py::object onEvent;
    std::atomic<bool> stopped{false};
    // Either callback is set: with none, the thread reads and discards without the GIL. True
    // at first, so the events read before the first callback is set wait for it.
    std::atomic<bool> wanted{true};
};

namespace {

// How long the thread waits for events before it looks at its stop request again.
constexpr std::chrono::milliseconds kWaitSlice{100};
constexpr size_t kBatch = 1024;

std::mutex g_handedOverLock;
std::vector<std::jthread> g_handedOver;

void Deliver(const FeedEvent& event, const ContractBook& book, const py::object& callback, const char* name)
{
    if (!callback) return;
    try {
        callback(ToPython(event, book));
    } catch (py::error_already_set& failure) {
        WarnCallbackFailure(failure, name);
    }
}

void Run(const std::shared_ptr<CallbackThread::State>& state)
{
    py::gil_scoped_acquire python;  // this thread's one thread state, until it ends
    // Kept at its size: the consumer writes into its elements.
    std::vector<FeedEvent> batch(kBatch);
    while (!state->stopped.load()) {
        size_t count = 0;
        {
            py::gil_scoped_release waiting;
            do {
                count = state->consumer.NextBatch(batch.data(), batch.size(), kWaitSlice);
            } while (!state->stopped.load() && !state->wanted.load() && !state->consumer.IsClosed());
        }
        if (count == 0 && state->consumer.IsClosed()) break;
        for (size_t i = 0; i < count; ++i) {
            const FeedEvent& event = batch[i];
            if (state->stopped.load()) break;
            if (event.kind == FeedEventKind::Price) Deliver(event, *state->book, state->onPrice, "on_price");
            else Deliver(event, *state->book, state->onEvent, "on_event");
        }
    }
    state->onPrice = py::object();
    state->onEvent = py::object();
}

} // namespace

CallbackThread::CallbackThread(FeedConsumer consumer, std::shared_ptr<ContractBook> book)
    : m_state(std::make_shared<State>())
{
    m_state->consumer = std::move(consumer);
    m_state->book = std::move(book);
    m_thread = std::jthread([state = m_state] { Run(state); });
}

CallbackThread::~CallbackThread()
{
    Stop();
}

void CallbackThread::SetOnPrice(py::object callback)
{
    m_state->onPrice = callback.is_none() ? py::object() : std::move(callback);
    m_state->wanted.store(m_state->onPrice || m_state->onEvent);
}

void CallbackThread::SetOnEvent(py::object callback)
{
    m_state->onEvent = callback.is_none() ? py::object() : std::move(callback);
    m_state->wanted.store(m_state->onPrice || m_state->onEvent);
}

py::object CallbackThread::OnPrice() const
{
    return m_state->onPrice ? m_state->onPrice : py::none();
}

py::object CallbackThread::OnEvent() const
{
    return m_state->onEvent ? m_state->onEvent : py::none();
}

void CallbackThread::Stop()
{
    m_state->stopped.store(true);
    if (!m_thread.joinable()) return;
    if (m_thread.get_id() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> guard(g_handedOverLock);
        g_handedOver.push_back(std::move(m_thread));
        return;
    }
    py::gil_scoped_release released;
    m_thread.join();
}

void CallbackThread::JoinHandedOver()
{
    std::vector<std::jthread> threads;
    {
        std::lock_guard<std::mutex> guard(g_handedOverLock);
        std::vector<std::jthread> others;
        for (std::jthread& thread : g_handedOver) {
            if (thread.get_id() == std::this_thread::get_id()) others.push_back(std::move(thread));
            else threads.push_back(std::move(thread));
        }
        g_handedOver = std::move(others);
    }
    py::gil_scoped_release released;
    for (std::jthread& thread : threads) thread.join();
}

} // namespace Korvane::python

/*
 * Turns a feed consumer's queue into Python objects or NumPy rows by way of a buffer of its own.
 * NextEvent, NextBatch and Take go through Await, which returns at once when the buffer holds
 * unread events and otherwise refills it with the GIL released. They then take events from m_next
 * on, holding both the GIL and m_readLock. Because they share that buffer, calls of different
 * kinds on one stream continue where the last one stopped.
 */
#include "python/src/Stream.h"

#include "python/src/EventObjects.h"
#include "python/src/PriceBatch.h"

#include <algorithm>
#include <chrono>

namespace py = pybind11;

namespace Korvane::python {
namespace {

using Clock = std::chrono::steady_clock;

// A wait returns to Python this often to look at signals (Ctrl-C) and at the deadline.
constexpr std::chrono::milliseconds kWaitSlice{100};
// Events read from the consumer at once: a read swaps the consumer's whole queue, so this
// bounds only what one refill copies out.
constexpr size_t kChunk = 4096;

// No timeout means no deadline. A negative one counts as 0, which still lets Await try the
// consumer once.
std::optional<Clock::time_point> DeadlineOf(std::optional<double> timeout)
{
    if (!timeout) return std::nullopt;
    const double seconds = std::max(0.0, *timeout);
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::chrono::milliseconds SliceUntil(const std::optional<Clock::time_point>& deadline)
{
    if (!deadline) return kWaitSlice;
    // Rounded up, so 0.4 ms left waits 1 ms; rounded down it would be 0 and Await would spin until
    // the deadline. With 5 s left the clamp gives 100 ms, and past the deadline it gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return std::clamp(left, std::chrono::milliseconds(0), kWaitSlice);
}

} // namespace

// Members are initialised in the order they are declared, so m_consumer is in place when it is
// asked for its descriptor.
PyStream::PyStream(FeedConsumer consumer, std::shared_ptr<ContractBook> book)
    : m_consumer(std::move(consumer)), m_descriptor(m_consumer.Descriptor()), m_book(std::move(book))
{
}

void PyStream::Reserve(size_t chunk)
{
    // The buffer grows but never shrinks. On growth the unread events move to the front: with
    // m_next 3 and m_count 10, seven events land at 0 to 6.
    if (m_pending.size() >= chunk) return;
    std::vector<FeedEvent> larger(chunk);
    std::move(m_pending.begin() + static_cast<std::ptrdiff_t>(m_next),
              m_pending.begin() + static_cast<std::ptrdiff_t>(m_count), larger.begin());
    m_count -= m_next;
    m_next = 0;
    m_pending = std::move(larger);
}

bool PyStream::Refill(std::chrono::milliseconds wait, size_t chunk)
{
    Reserve(chunk);
    // Await calls this only when nothing is unread, so the whole buffer may be overwritten.
    m_next = 0;
    m_count = m_consumer.NextBatch(m_pending.data(), chunk, wait);
    return m_count > 0;
}

bool PyStream::Await(std::unique_lock<std::mutex>& lock, std::optional<double> timeout, size_t chunk)
{
    // The quick way: events already buffered are handed out without giving up the GIL. try_lock
    // does not block, so it may be called with the GIL held.
    if (lock.try_lock()) {
        if (Unread() > 0) return true;
        lock.unlock();
    }
    const auto deadline = DeadlineOf(timeout);
    for (;;) {
        bool found = false;
        bool ended = false;
        {
            py::gil_scoped_release released;
            // Locked only once the GIL is given up. The end of this block takes the GIL back with
            // the lock still held, so a thread that blocked on the lock while holding the GIL
            // would deadlock with this one.
            lock.lock();
            found = Unread() > 0 || Refill(SliceUntil(deadline), chunk);
            // A closed feed counts as ended only after a refill has come back empty.
            ended = !found && m_consumer.IsClosed();
        }
        if (found) return true;
        // Let go before the signal check, which may run Python handlers, and these could read this
        // same stream.
        lock.unlock();
        if (ended) return false;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        // Looked at after the read, so a timeout of 0 still returns what is waiting.
        if (deadline && Clock::now() >= *deadline) return false;
    }
}

py::object PyStream::NextEvent(std::optional<double> timeout)
{
    std::unique_lock<std::mutex> lock(m_readLock, std::defer_lock);
    if (!Await(lock, timeout, kChunk)) return py::none();
    // m_next moves on before the conversion starts, so an event whose conversion throws counts as
    // read.
    return ToPython(m_pending[m_next++], *m_book);
}

py::array PyStream::NextBatch(size_t max, std::optional<double> timeout)
{
    std::unique_lock<std::mutex> lock(m_readLock, std::defer_lock);
    // A max of 0 returns before any lock or wait. A max above kChunk enlarges the buffer, so one
    // refill can serve the whole batch: 10000 asks for up to 10000 events, not 4096.
    if (max == 0 || !Await(lock, timeout, std::max(kChunk, max))) return ToBatch(nullptr, 0, *m_book);
    if (Unread() < max) TopUp(max);
    const size_t count = std::min(max, Unread());
    py::array batch = ToBatch(m_pending.data() + m_next, count, *m_book);
    // Moved on only after the array is built: if ToBatch throws, the events stay unread.
    m_next += count;
    return batch;
}

py::list PyStream::Take(size_t max, std::optional<double> timeout)
{
    py::list events;
    std::unique_lock<std::mutex> lock(m_readLock, std::defer_lock);
    if (max == 0 || !Await(lock, timeout, kChunk)) return events;
    // No top-up here: the list holds what the buffer has, which may be fewer than max while more
    // wait in the consumer.
    const size_t count = std::min(max, Unread());
    for (size_t i = 0; i < count; ++i) events.append(ToPython(m_pending[m_next++], *m_book));
    return events;
}

void PyStream::TopUp(size_t max)
{
    // m_readLock stays held while the GIL is away, so other threads cannot touch the buffer
    // meanwhile.
    py::gil_scoped_release released;
    Reserve(max);
    // The unread to the front, then what the consumer has behind them.
    std::move(m_pending.begin() + static_cast<std::ptrdiff_t>(m_next),
              m_pending.begin() + static_cast<std::ptrdiff_t>(m_count), m_pending.begin());
    m_count -= m_next;
    m_next = 0;
    // Needs fewer than max events unread, as NextBatch checks, or the subtraction would wrap. With
    // 10 unread and a max of 1024 it asks for up to 1014 more, without waiting.
    m_count += m_consumer.NextBatch(m_pending.data() + m_count, max - m_count, std::chrono::milliseconds(0));
}

bool PyStream::Ended()
{
    // Only tried, because the property is read with the GIL held and a reader holding the lock may
    // be waiting for the GIL.
    std::unique_lock<std::mutex> lock(m_readLock, std::try_to_lock);
    if (!lock) return false;  // another thread is reading it: not ended yet
    return Unread() == 0 && m_consumer.IsClosed();
}

py::object EventIterator::Next()
{
    // None stands for a timeout as well as for the end of the stream. The iterator keeps no mark
    // of having stopped, so calling it again after a timeout waits afresh.
    py::object event = m_stream->NextEvent(m_timeout);
    if (event.is_none()) throw py::stop_iteration();
    return event;
}

void BindStream(py::module_& module)
{
    py::class_<ConsumerCounts>(module, "StreamCounts", "What a stream has been through so far.")
        .def_readonly("delivered", &ConsumerCounts::delivered, "Events handed out.")
        .def_readonly("dropped", &ConsumerCounts::dropped, "Events lost to a full queue.")
        .def_readonly("conflated", &ConsumerCounts::conflated, "Prices replaced by a later one of their contract.")
        .def_readonly("queued", &ConsumerCounts::queued, "Events waiting now.")
        .def_readonly("slow", &ConsumerCounts::slow, "Between 'slow consumer on' and 'slow consumer off'.")
        .def("__repr__", [](const ConsumerCounts& c) {
            return "<korvane.StreamCounts delivered " + std::to_string(c.delivered) + " dropped " +
                   std::to_string(c.dropped) + " conflated " + std::to_string(c.conflated) + " queued " +
                   std::to_string(c.queued) + (c.slow ? " slow" : "") + ">";
        });

    py::class_<EventIterator>(module, "EventIterator", "Events of a stream, one at a time.")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &EventIterator::Next);

    py::class_<PyStream, std::shared_ptr<PyStream>>(
        module, "Stream",
        "One consumer of the engine's feed: every session event and the prices of its contracts, in a queue of "
        "its own with its own overflow policy. Read it from one thread at a time.")
        .def(
            "events",
            [](std::shared_ptr<PyStream> self, std::optional<double> timeout) {
                // The iterator shares ownership, so the stream outlives Python's own reference to
                // it while an iterator remains.
                return EventIterator(std::move(self), timeout);
            },
            py::arg("timeout") = py::none(),
            "An iterator over the events; it ends when none comes within timeout seconds (None: it waits for as "
            "long as the engine lives) or the engine is closed. Waits without holding the GIL.")
        .def("next_event", &PyStream::NextEvent, py::arg("timeout") = py::none(),
             "The next event, or None when none came within timeout seconds or the stream has ended.")
        .def("next_batch", &PyStream::NextBatch, py::arg("n") = 1024, py::arg("timeout") = py::none(),
             "Up to n events as a NumPy structured array (pandas.DataFrame(batch) makes a frame of it), waiting up "
             "to timeout seconds for the first; an empty array when none came. Session events are rows too: their "
             "kind column is not 0 and their prices are NaN.")
        .def("take", &PyStream::Take, py::arg("n") = 1024, py::arg("timeout") = 0.0,
             "Up to n events as a list, waiting up to timeout seconds for the first.")
        .def(
            "aevents",
            [](std::shared_ptr<PyStream> self) { return py::module_::import("korvane._aio").attr("aevents")(self); },
            "An async iterator over the events: the stream's descriptor is watched by the running event loop, "
            "which wakes the iterator once for every batch that arrives.")
        .def("fileno", &PyStream::Descriptor,
             "A descriptor that polls readable while an event waits or the stream has ended; never read it.")
        .def_property_readonly("ended", &PyStream::Ended, "The engine is closed and every event has been read.")
        .def_property_readonly("counts", &PyStream::Counts, "Delivered, dropped and conflated counts, queue length.");
}

} // namespace Korvane::python

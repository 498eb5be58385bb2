// One feed consumer as Python reads it: an event at a time (events()), a NumPy batch
// (next_batch), or what is waiting now (the asyncio reader's drain). Every wait happens with
// the GIL released, in slices, so Ctrl-C and other threads go on while it waits.
//
// The consumer is read in chunks into a buffer of the stream's own; m_readLock guards that
// buffer and the consumer's reading. It is never waited for with the GIL held (only tried),
// so a thread that holds it may take the GIL back without a deadlock.
#pragma once

#include "python/src/ContractBook.h"

#include <korvane/PriceFeed.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Korvane::python {

class PyStream {
public:
    PyStream(FeedConsumer consumer, std::shared_ptr<ContractBook> book);

    // The next event, or None when none came within timeout seconds (None: no limit) or the
    // stream has ended.
    pybind11::object NextEvent(std::optional<double> timeout);
    // Up to max events as a structured array, waiting up to timeout seconds for the first;
    // empty when none came.
    pybind11::array NextBatch(size_t max, std::optional<double> timeout);
    // Up to max events as a list of objects, waiting up to timeout seconds for the first.
    pybind11::list Take(size_t max, std::optional<double> timeout);

    // Polls readable while an event waits or the stream has ended.
    int Descriptor() { return m_descriptor; }
    // The feed is gone and every event it left has been read.
    bool Ended();
    ConsumerCounts Counts() const { return m_consumer.Counts(); }

private:
    // Returns with the GIL held; true with lock held and unread events in m_pending.
    bool Await(std::unique_lock<std::mutex>& lock, std::optional<double> timeout, size_t chunk);
    // With m_readLock held and the GIL released: reads what the consumer has into m_pending.
    bool Refill(std::chrono::milliseconds wait, size_t chunk);
    // With m_readLock held: adds what the consumer has now, so up to max events are unread.
    void TopUp(size_t max);
    // m_pending keeps its size (the consumer writes into its elements, so a read costs what
    // it reads, not what it might have); m_count of them hold events, m_next is the first unread.
    void Reserve(size_t chunk);
    size_t Unread() const { return m_count - m_next; }

    FeedConsumer m_consumer;
    const int m_descriptor;
    const std::shared_ptr<ContractBook> m_book;  // guarded by the GIL
    std::mutex m_readLock;
    std::vector<FeedEvent> m_pending;
    size_t m_count = 0;
    size_t m_next = 0;
};

// engine.events(timeout): the iterator over a stream.
class EventIterator {
public:
    EventIterator(std::shared_ptr<PyStream> stream, std::optional<double> timeout)
        : m_stream(std::move(stream)), m_timeout(timeout)
    {
    }
    pybind11::object Next();

private:
    std::shared_ptr<PyStream> m_stream;
    std::optional<double> m_timeout;
};

void BindStream(pybind11::module_& module);

} // namespace Korvane::python

// korvane._bus: one account's prices and session events from the bus (NATS), through the same
// consumer kvquote --nats reads with (bridge/BusSubscriber), with no logon of its own.
// libnats calls the subscriber on threads of its own; each event goes into a queue of this
// module's, which Python reads with the GIL released while it waits. An event crosses to
// korvane._korvane as a tuple of plain fields (korvane/bus.py hands it on), since the two
// modules share no C++ types: this one carries the library's layers inside itself, like
// _simulator.
#include "bridge/BusLink.h"
#include "bridge/BusSubscriber.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace Korvane::python {
namespace {

struct BusItem {
    FeedEvent event;
    std::optional<bridge::BusContract> contract;
};

// Filled on libnats's threads, read by Python. A reader that falls behind loses the oldest
// events, and is told how many with a dropped event before the next one, as a feed consumer is.
class BusQueue {
public:
    explicit BusQueue(size_t capacity) : m_capacity(capacity) {}

    void Push(const FeedEvent& event, const bridge::BusContract* contract)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closed) return;
            if (m_items.size() >= m_capacity) {
                m_items.pop_front();
                ++m_lost;
                ++m_lostTotal;
            }
            m_items.push_back({event, contract ? std::optional(*contract) : std::nullopt});
        }
        m_ready.notify_one();
    }

    // The next event, or none by the deadline or once closed.
    std::optional<BusItem> Take(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        const auto ready = [this] { return m_closed || m_lost != 0 || !m_items.empty(); };
        if (deadline) {
            if (!m_ready.wait_until(lock, *deadline, ready)) return std::nullopt;
        } else {
            m_ready.wait(lock, ready);
        }
        if (m_lost != 0) {
            BusItem dropped;
            dropped.event.kind = FeedEventKind::Dropped;
            dropped.event.receiveTimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count();
            dropped.event.count = m_lost;
            m_lost = 0;
            return dropped;
        }
        if (m_items.empty()) return std::nullopt;  // closed
        BusItem item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    void Close()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closed = true;
            m_items.clear();
        }
        m_ready.notify_all();
    }

    uint64_t Lost() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lostTotal;
    }

private:
    const size_t m_capacity;
    mutable std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<BusItem> m_items;
    uint64_t m_lost = 0;       // since the last dropped event handed out
    uint64_t m_lostTotal = 0;
    bool m_closed = false;
};

// The fields korvane._korvane makes a Price or a SessionEvent of (see BusEvents.cpp).
py::tuple ToFields(const BusItem& item)
{
    const FeedEvent& event = item.event;
    std::array<unsigned char, kPriceRecordSize> record{};
    if (event.kind == FeedEventKind::Price) event.price.EncodeRecord(record.data());
    py::object contract = py::none();
    if (item.contract) {
        const bridge::BusContract& c = *item.contract;
        contract = py::make_tuple(c.id, c.exchange, c.name, static_cast<int32_t>(c.format), c.settle);
    }
    return py::make_tuple(static_cast<int>(event.kind), event.receiveTimeNs, event.contractId, event.snapshot, event.stale,
                          event.final, py::bytes(reinterpret_cast<const char*>(record.data()), record.size()), event.attempt,
                          event.limit, event.count, event.account, event.value, py::bytes(event.text), contract);
}

class PyBusSubscription {
public:
    PyBusSubscription(const std::string& url, int32_t account, const std::vector<std::string>& symbols, bool lastValues,
                      int connectTimeoutMs, size_t capacity)
        : m_queue(std::make_unique<BusQueue>(capacity))
    {
        bridge::BusLinkOptions link;
        link.servers = bridge::SplitServers(url);
        link.name = "korvane-python";
        link.connectTimeoutMs = connectTimeoutMs;
        bridge::BusSubscriberOptions options;
        options.account = account;
        options.contracts = symbols;
        options.lastValues = lastValues;
        std::string error;
        {
            py::gil_scoped_release released;
            m_link = bridge::BusLink::Connect(link, {}, error);
            if (m_link) {
                BusQueue* queue = m_queue.get();
                m_subscriber = bridge::BusSubscriber::Subscribe(
                    *m_link, options, [queue](const FeedEvent& event, const bridge::BusContract* contract) { queue->Push(event, contract); },
                    error);
            }
            if (!m_subscriber) m_link.reset();
        }
        if (!m_link) throw std::runtime_error("the bus at " + url + ": " + error);
    }
    ~PyBusSubscription() { Close(); }
    PyBusSubscription(const PyBusSubscription&) = delete;
    PyBusSubscription& operator=(const PyBusSubscription&) = delete;

    // The next event's fields; None at the timeout (seconds; None: none) or once closed.
    py::object Next(std::optional<double> timeout)
    {
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (timeout)
            deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(*timeout));
        std::optional<BusItem> item;
        {
            py::gil_scoped_release released;
            item = m_queue->Take(deadline);
        }
        return item ? py::object(ToFields(*item)) : py::none();
    }

    // The subscriptions end (no handler call after), then the connection; a reader waiting
    // in Next wakes with None.
    void Close()
    {
        m_closed = true;
        py::gil_scoped_release released;
        m_queue->Close();
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_subscriber) m_counts = m_subscriber->Counts();
        m_subscriber.reset();
        m_link.reset();
    }

    bool Closed() const { return m_closed; }

    py::dict Counts()
    {
        bridge::BusLinkCounts link;
        bridge::BusSubscriberCounts counts;
        bool open = false;
        {
            py::gil_scoped_release released;
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_subscriber) m_counts = m_subscriber->Counts();
            counts = m_counts;
            open = m_link != nullptr;
            if (open) link = m_link->Counts();
        }
        py::dict made;
        made["received"] = counts.received;
        made["malformed"] = counts.malformed;
        made["unknown"] = counts.unknown;
        made["dropped_by_nats"] = counts.droppedByNats;
        made["dropped"] = m_queue->Lost();
        made["connected"] = open && link.connected;
        made["reconnects"] = link.reconnects;
        made["url"] = link.url;
        return made;
    }

private:
    std::unique_ptr<BusQueue> m_queue;
    std::unique_ptr<bridge::BusLink> m_link;
    std::unique_ptr<bridge::BusSubscriber> m_subscriber;
    std::mutex m_lock;  // guards the link, the subscriber and the counts once open
    bridge::BusSubscriberCounts m_counts;
    std::atomic<bool> m_closed{false};
};

} // namespace
} // namespace Korvane::python

PYBIND11_MODULE(_bus, module)
{
    using namespace Korvane::python;
    module.doc() = "One account's events from the bus, for korvane.bus.";
    py::class_<PyBusSubscription>(module, "Subscription")
        .def(py::init<const std::string&, int32_t, const std::vector<std::string>&, bool, int, size_t>(), py::arg("url"),
             py::arg("account"), py::arg("symbols"), py::arg("last_values"), py::arg("connect_timeout_ms"), py::arg("capacity"))
        .def("next", &PyBusSubscription::Next, py::arg("timeout"))
        .def("close", &PyBusSubscription::Close)
        .def_property_readonly("closed", &PyBusSubscription::Closed)
        .def_property_readonly("counts", &PyBusSubscription::Counts);
}

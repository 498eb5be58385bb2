// A C++ consumer of an engine's feed that counts the prices it reads on a thread of its own,
// never touching Python: the baseline bench/bench_python.py measures the Python ways of
// receiving against, in the same process and on the same stream of prices.
#pragma once

#include <korvane/PriceFeed.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace Korvane::python {

class NativeCounter {
public:
    explicit NativeCounter(FeedConsumer consumer);
    ~NativeCounter();  // stops and joins the thread

    uint64_t Prices() const { return m_prices.load(std::memory_order_relaxed); }
    uint64_t Dropped() const { return m_consumer.Counts().dropped; }
    void Stop();

private:
    FeedConsumer m_consumer;
    std::atomic<uint64_t> m_prices{0};
    std::jthread m_thread;
};

} // namespace Korvane::python

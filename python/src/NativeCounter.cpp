/*
 * Runs one thread that reads the feed in batches and adds the prices it finds to a relaxed atomic,
 * which other threads may read while it counts.
 */
#include "python/src/NativeCounter.h"

#include <chrono>
#include <vector>

namespace Korvane::python {

NativeCounter::NativeCounter(FeedConsumer consumer) : m_consumer(std::move(consumer))
{
    m_thread = std::jthread([this](std::stop_token stop) {
        // Kept at its size, as a C++ client reading in batches would.
        std::vector<FeedEvent> batch(1024);
        while (!stop.stop_requested() && !m_consumer.IsClosed()) {
            const size_t count = m_consumer.NextBatch(batch.data(), batch.size(), std::chrono::milliseconds(50));
            uint64_t prices = 0;
            for (size_t i = 0; i < count; ++i) prices += batch[i].kind == FeedEventKind::Price;
            m_prices.fetch_add(prices, std::memory_order_relaxed);
        }
    });
}

NativeCounter::~NativeCounter()
{
    Stop();
}

void NativeCounter::Stop()
{
    // Stop may run twice, by hand and again from the destructor; after the first join nothing is
    // joinable.
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
}

} // namespace Korvane::python

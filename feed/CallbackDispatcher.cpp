/*
 * Runs client price functions on a thread of their own, fed by one consumer queue. Set stores a
 * contract's function and adds the contract to the queue; Run pops batches and looks up the
 * function for each price. Only the function table is shared between callers and the thread, under
 * m_callbacksLock.
 */
#include "feed/CallbackDispatcher.h"

#include "feed/FeedCore.h"

#include <chrono>
#include <vector>

namespace Korvane::feed {
namespace {

constexpr size_t kBatch = 256;

} // namespace

CallbackDispatcher::CallbackDispatcher(FeedCore& core, const ConsumerOptions& options)
    : m_core(core), m_queue(core.Subscribe({}, false, true, options)), m_thread([this] { Run(); })
{
}

CallbackDispatcher::~CallbackDispatcher()
{
    m_core.Leave(*m_queue);
    m_queue->Close();  // also when the feed had closed it first
    if (m_thread.joinable()) m_thread.join();
}

void CallbackDispatcher::Set(int32_t contract, FeedPriceCallback fn)
{
    {
        std::lock_guard<std::mutex> guard(m_callbacksLock);
        if (fn) {
            m_callbacks[contract] = std::make_shared<const FeedPriceCallback>(std::move(fn));
        } else {
            m_callbacks.erase(contract);
        }
    }
    // Listed after the function is in place, so the contract's snapshot finds it.
    m_core.AddContract(*m_queue, contract);
}

void CallbackDispatcher::Run()
{
    std::vector<FeedEvent> batch(kBatch);
    while (true) {
        // Ten years is beyond the one-year bound in ConsumerQueue, so this waits without a
        // deadline until events arrive or the queue closes.
        const size_t taken = m_queue->Pop(batch.data(), batch.size(), std::chrono::hours(24 * 365 * 10));
        if (taken == 0) {
            // IsClosed holds only once the queue is drained, so events queued before the close are
            // still delivered.
            if (m_queue->IsClosed()) return;
            continue;
        }
        for (size_t i = 0; i < taken; ++i) {
            const FeedEvent& event = batch[i];
            // The queue's own notices, such as Dropped, arrive here too and have no contract
            // function.
            if (event.kind != FeedEventKind::Price) continue;
            std::shared_ptr<const FeedPriceCallback> fn;
            {
                std::lock_guard<std::mutex> guard(m_callbacksLock);
                const auto found = m_callbacks.find(event.contractId);
                if (found != m_callbacks.end()) fn = found->second;
            }
            // Called outside the lock through a shared copy, so Set can replace or erase the
            // function while it runs.
            if (fn) (*fn)(event);
        }
    }
}

} // namespace Korvane::feed

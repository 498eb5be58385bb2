// The feed's callback thread: a queue of the prices of the contracts that have a callback,
// read by one std::jthread that calls each contract's function. The engine's threads only push
// to the queue; no client function runs on them, nor under a lock of the feed.
#pragma once

#include "feed/ConsumerQueue.h"

#include <korvane/PriceFeed.h>

#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace Korvane::feed {

class FeedCore;

class CallbackDispatcher {
public:
    CallbackDispatcher(FeedCore& core, const ConsumerOptions& options);
    // Closes the queue and joins the thread. Never on the thread itself (a callback must not
    // destroy the feed).
    ~CallbackDispatcher();
    CallbackDispatcher(const CallbackDispatcher&) = delete;
    CallbackDispatcher& operator=(const CallbackDispatcher&) = delete;

    void Set(int32_t contract, FeedPriceCallback fn);

private:
    void Run();

    FeedCore& m_core;
    std::shared_ptr<ConsumerQueue> m_queue;
    std::mutex m_callbacksLock;  // guards m_callbacks
    std::unordered_map<int32_t, std::shared_ptr<const FeedPriceCallback>> m_callbacks;
    std::jthread m_thread;  // last: started once everything it reads is made
};

} // namespace Korvane::feed

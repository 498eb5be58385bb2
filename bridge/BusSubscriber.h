// A consumer of the bus: one account's prices and session events as feed events, with the
// contract each price names, and no logon of its own. With JetStream its first prices are
// the last one of every contract the stream keeps, then the live ones.
//
// The handler runs on libnats's threads, one per subscription (each contract named, and the
// session), so it must be safe to call from several at once; prices of one contract come
// in order on one thread.
#pragma once

#include "bridge/BusLink.h"
#include "bridge/BusMessage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::bridge {

struct BusSubscriberOptions {
    int32_t account = 0;
    std::vector<std::string> contracts;  // names ("ESH7"); empty: every contract
    bool lastValues = true;              // JetStream: the last value of each first; false: live only
};

// contract: the price's, from the message's headers; null for a session event.
using BusEventHandler = std::function<void(const FeedEvent& event, const BusContract* contract)>;

struct BusSubscriberCounts {
    uint64_t received = 0;
    uint64_t malformed = 0;  // messages that did not decode; skipped
    uint64_t unknown = 0;    // of a kind this reader does not know; skipped
    uint64_t droppedByNats = 0;  // taken too slowly: libnats's own count over the subscriptions
};

class BusSubscriber {
public:
    static std::unique_ptr<BusSubscriber> Subscribe(BusLink& link, const BusSubscriberOptions& options, BusEventHandler handler,
                                                    std::string& error);
    ~BusSubscriber();  // no handler call after it returns
    BusSubscriberCounts Counts() const;

private:
    BusSubscriber() = default;
    void Take(const platform::NatsMessage& message);

    BusEventHandler m_handler;
    std::atomic<uint64_t> m_received{0};
    std::atomic<uint64_t> m_malformed{0};
    std::atomic<uint64_t> m_unknown{0};
    std::vector<std::unique_ptr<platform::NatsSubscription>> m_subscriptions;
};

} // namespace Korvane::bridge

// The price feed: one engine's prices and session events re-delivered to any number of
// consumers, each with a bounded queue of its own, a slow-consumer policy and a descriptor an
// event loop can wait on; the last price of every contract; per-contract callbacks on a thread
// of the feed's own. docs/feed.md shows it in use.
//
//     Korvane::CPriceEngineClass engine(host, token, user, password, Korvane::APIModeUnattended);
//     Korvane::PriceFeed feed(engine);                 // before logon: it takes the slots
//     auto board = feed.Subscribe({488, 490}, {1024, Korvane::OverflowPolicy::Conflate});
//     engine.LogonAccount(account, &error);
//     engine.subscribePriceStream({488, 490});
//     while (auto event = board.Next(std::chrono::milliseconds(500))) { ... }
//
// Lifetime: the feed borrows its engine. Make it after the engine and destroy it first (the
// order of two locals, or of two members declared engine first). Its destructor closes every
// consumer (a Next that waits returns at once), stops its callback thread, logs the engine off
// when its session is still open (so no engine thread calls into the feed any more) and gives
// the engine's callback slots back empty. Consumers may outlive the feed: they read what they
// still hold and then report closed.
#pragma once

#include <korvane/CWirePrice.h>
#include <korvane/KorvaneExport.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Korvane {

class CPriceEngineClass;
namespace feed {
class FeedCore;
class ConsumerQueue;
class CallbackDispatcher;
} // namespace feed

enum class FeedEventKind : uint8_t {
    Price,            // contractId, price, snapshot, stale
    Connected,        // the session is logged on
    Disconnected,     // text: the reason
    Reconnecting,     // attempt (from 1) of limit
    Reconnected,      // the session is back and every subscription has been sent again
    Stale,            // contractId: no price of it since the session was lost; its next price clears it
    Dropped,          // count: events this consumer lost to a full queue, just before this one
    Admin,            // text
    Risk,             // account, value
    SlowConsumerOn,   // the queue has reached its high-water mark
    SlowConsumerOff,  // the queue has fallen to its low-water mark
};

// "price", "connected", ... as the kind is named above, in lower case.
KORVANE_API const char* FeedEventKindName(FeedEventKind kind);

struct FeedEvent {
    FeedEventKind kind = FeedEventKind::Price;
    // Nanoseconds since the epoch on the real-time clock: for a price when it was received
    // (0 when the road below does not know), for every other event when the feed made it.
    int64_t receiveTimeNs = 0;
    int32_t contractId = 0;
    // A price given to a new consumer (or callback) from the last values, not a new one.
    bool snapshot = false;
    // A last value not refreshed since a reconnect (Last, snapshots).
    bool stale = false;
    // Disconnected: the session has ended (the engine gave up or was not reconnecting), rather
    // than a loss the engine is bringing back (Reconnecting or Reconnected follows).
    bool final = false;
    CWirePrice price;
    int32_t attempt = 0;
    int32_t limit = 0;
    uint64_t count = 0;
    int32_t account = 0;
    double value = 0;
    std::string text;

    // The exchange's time of a price, milliseconds since the epoch.
    int64_t ExchangeTimeMs() const { return price.GetTimeStamp(); }
};

enum class OverflowPolicy : uint8_t {
    // A full queue loses its oldest event; the consumer is told how many with a Dropped event.
    DropOldest,
    // A price replaces the one of its contract still waiting in the queue (since the last
    // session event), so a consumer that falls behind reads the latest of each contract;
    // a queue full all the same loses its oldest event, as with DropOldest.
    Conflate,
};

struct ConsumerOptions {
    // Events the queue holds; at least 1. A read takes every waiting event at once, so the
    // consumer may hold as many again that it has taken and not yet read.
    size_t capacity = 4096;
    OverflowPolicy policy = OverflowPolicy::DropOldest;
    // SlowConsumerOn once the queue holds highWater events, SlowConsumerOff once it is back
    // to lowWater (or the consumer has taken them). 0: three quarters and a quarter of the
    // capacity.
    size_t highWater = 0;
    size_t lowWater = 0;
};

struct ConsumerCounts {
    uint64_t delivered = 0;  // events handed out by Next and NextBatch
    uint64_t dropped = 0;    // events lost to a full queue
    uint64_t conflated = 0;  // prices replaced by a later one of their contract
    size_t queued = 0;       // events waiting now, taken or not
    bool slow = false;       // between SlowConsumerOn and SlowConsumerOff
};

// One consumer's end of the feed: a move-only handle; destroying it leaves the feed.
// Read it from one thread at a time; Descriptor and Counts may be called from any thread.
class KORVANE_API FeedConsumer {
public:
    FeedConsumer() = default;  // an empty handle: reads report closed
    ~FeedConsumer();
    FeedConsumer(FeedConsumer&& other) noexcept;
    FeedConsumer& operator=(FeedConsumer&& other) noexcept;
    FeedConsumer(const FeedConsumer&) = delete;
    FeedConsumer& operator=(const FeedConsumer&) = delete;

    // The next event, waiting up to timeout for one. Empty when none came in time or the
    // consumer is closed (IsClosed tells which).
    std::optional<FeedEvent> Next(std::chrono::milliseconds timeout);
    // Up to capacity events into out, in order, waiting up to timeout for the first; how many.
    size_t NextBatch(FeedEvent* out, size_t capacity, std::chrono::milliseconds timeout);
    // The same into out (cleared first), at most max events.
    size_t NextBatch(std::vector<FeedEvent>& out, size_t max, std::chrono::milliseconds timeout);

    // Polls readable while an event waits or the consumer is closed; valid while the handle
    // lives. Reading goes through Next: never read or write the descriptor itself.
    int Descriptor();
    // The feed is gone (or the handle empty) and every event it left has been read.
    bool IsClosed() const;
    ConsumerCounts Counts() const;

private:
    friend class PriceFeed;
    FeedConsumer(std::weak_ptr<feed::FeedCore> core, std::shared_ptr<feed::ConsumerQueue> queue);
    void Leave();

    std::weak_ptr<feed::FeedCore> m_core;
    std::shared_ptr<feed::ConsumerQueue> m_queue;
};

// Called on the feed's callback thread with a price (or a snapshot) of the contract it was
// registered for. It must not throw, nor destroy the feed.
using FeedPriceCallback = std::function<void(const FeedEvent&)>;

struct FeedOptions {
    // The queue in front of the callback thread.
    ConsumerOptions callbackQueue{65536, OverflowPolicy::DropOldest, 0, 0};
};

class KORVANE_API PriceFeed {
public:
    // Takes the engine's callback slots and its caller. Throws std::logic_error, naming the
    // slot, when one of them is already set: a client of the feed sets none of its own.
    explicit PriceFeed(CPriceEngineClass& engine, const FeedOptions& options = {});
    ~PriceFeed();
    PriceFeed(const PriceFeed&) = delete;
    PriceFeed& operator=(const PriceFeed&) = delete;

    // A consumer of the contracts listed (an empty list: of every contract) and of every
    // session event. Its first events are the last prices of its contracts that have one,
    // marked snapshot. Callable from any thread, before or after logon.
    FeedConsumer Subscribe(const std::vector<int32_t>& contracts = {}, const ConsumerOptions& options = {});

    // Calls fn with every price of the contract on the feed's callback thread (never on the
    // engine's threads), first with the contract's last price when it has one; replaces the
    // contract's earlier callback. An empty fn removes it.
    void OnPrice(int32_t contract, FeedPriceCallback fn);

    // The latest price of the contract (a Price event marked snapshot), if one has come.
    std::optional<FeedEvent> Last(int32_t contract) const;

    CPriceEngineClass& Engine() const { return m_engine; }

private:
    CPriceEngineClass& m_engine;
    std::shared_ptr<feed::FeedCore> m_core;
    const FeedOptions m_options;
    std::mutex m_dispatcherLock;  // guards m_dispatcher, made by the first OnPrice
    std::unique_ptr<feed::CallbackDispatcher> m_dispatcher;

    // The library's own tests drive the feed's inputs through this class.
    friend class PriceFeedTestAccess;
};

} // namespace Korvane

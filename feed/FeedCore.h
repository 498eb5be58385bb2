// What the feed knows and whom it tells: the last price and the staleness of every contract,
// the consumers' queues and which contracts each hears. The engine's callbacks call its inputs
// (Price, Connected, ...) on the engine's threads; tests call them directly.
//
// One lock (m_lock) guards all of it and is held while an input pushes to the queues, so a new
// consumer's snapshot and its first live price never cross. Each queue's own lock is taken
// inside it, never the other way round.
#pragma once

#include "feed/ConsumerQueue.h"

#include <korvane/PriceFeed.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Korvane::feed {

class FeedCore {
public:
    // Contracts the feed keeps a last value of without a consumer naming them: a server that
    // sends prices of ever new contract numbers cannot grow the table past this.
    static constexpr size_t kMaxUnnamedContracts = 65536;

    // The reason of the Disconnected event the feed makes for a loss the engine reports only
    // by its reconnect (the engine fires its disconnected callback only for a loss that is not
    // reconnected, or after the last attempt).
    static constexpr const char* kLostReason = "Connection Lost";

    void Price(const CWirePrice& price, int64_t receivedNs);
    void Connected();
    void Disconnected(std::string reason);
    // The first attempt of a reconnect tells the stream of the loss: Disconnected, then it.
    void Reconnecting(int32_t attempt, int32_t limit);
    // Every contract with a last value and no price since the session was lost goes stale. A
    // loss that nothing reported before (no reconnect attempts were told) is told first.
    void Reconnected(std::string reason);
    void Admin(std::string text);
    void Risk(int32_t account, double value);

    // A registered queue, its snapshots already in it; closed at once when the feed is.
    std::shared_ptr<ConsumerQueue> Subscribe(const std::vector<int32_t>& contracts, bool everyContract,
                                             bool pricesOnly, const ConsumerOptions& options);
    // Lists one more contract for the queue, with the contract's last value as a snapshot.
    void AddContract(ConsumerQueue& queue, int32_t contract);
    // Unregisters and closes the queue.
    void Leave(const ConsumerQueue& queue);
    std::optional<FeedEvent> Last(int32_t contract) const;
    // Closes every queue; inputs from here on are ignored.
    void Close();

private:
    struct Contract {
        FeedEvent last;  // a Price event; valid when hasLast
        bool hasLast = false;
        uint64_t epoch = 0;  // m_epoch at its last price
        std::vector<ConsumerQueue*> consumers;  // the queues that list it
    };

    Contract* FindLocked(int32_t id, bool named);
    void ToEveryQueueLocked(const FeedEvent& event);
    void SessionEvent(FeedEvent event);
    // The session is lost: Disconnected to every queue, and a new epoch.
    void LossLocked(std::string reason, bool final);
    static void GiveSnapshot(ConsumerQueue& queue, const Contract& contract);

    mutable std::mutex m_lock;
    std::unordered_map<int32_t, Contract> m_contracts;
    size_t m_unnamedContracts = 0;
    std::vector<std::shared_ptr<ConsumerQueue>> m_queues;
    std::vector<ConsumerQueue*> m_everyContract;
    // Counts the session's losses: a contract whose last price is of an earlier epoch has had
    // none since the latest loss.
    uint64_t m_epoch = 0;
    // Between Connected (or Reconnected) and the next loss.
    bool m_sessionUp = false;
    bool m_closed = false;
};

} // namespace Korvane::feed

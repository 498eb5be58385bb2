/*
 * Turns the engine's callbacks into events and pushes them, under one lock, into the consumer
 * queues they concern. A price is stored as its contract's last value and goes to the queues that
 * list the contract and to those of every contract; a session event goes to the queues that take
 * more than prices. A loss of the session raises an epoch counter, which the next reconnect
 * compares with the epoch of each contract's last price to find the stale ones. New listings get a
 * snapshot from the stored values. Closing is final: later inputs are dropped and a later
 * subscription gets a closed queue.
 */
#include "feed/FeedCore.h"

#include "feed/FeedClock.h"

#include <algorithm>

namespace Korvane::feed {
namespace {

FeedEvent MadeNow(FeedEventKind kind)
{
    FeedEvent event;
    event.kind = kind;
    event.receiveTimeNs = NowNanoseconds();
    return event;
}

void Remove(std::vector<ConsumerQueue*>& queues, const ConsumerQueue* queue)
{
    queues.erase(std::remove(queues.begin(), queues.end(), queue), queues.end());
}

} // namespace

// The pointer stays good as the table grows, since an unordered_map does not move its elements on
// a rehash and nothing here erases one. Null comes back only for an unnamed contract past the
// bound, so callers that pass named = true need no check. With 65536 unnamed entries, a price of a
// new number is refused, while a subscription to that number still gets its entry.
FeedCore::Contract* FeedCore::FindLocked(int32_t id, bool named)
{
    const auto found = m_contracts.find(id);
    if (found != m_contracts.end()) return &found->second;
    if (!named) {
        if (m_unnamedContracts >= kMaxUnnamedContracts) return nullptr;
        ++m_unnamedContracts;
    }
    Contract& contract = m_contracts[id];
    contract.last.contractId = id;
    return &contract;
}

void FeedCore::GiveSnapshot(ConsumerQueue& queue, const Contract& contract)
{
    if (!contract.hasLast) return;
    // A copy, so that the stored value keeps snapshot false for the live pushes made from it; its
    // stale mark travels along.
    FeedEvent snapshot = contract.last;
    snapshot.snapshot = true;
    queue.Push(snapshot);
}

void FeedCore::Price(const CWirePrice& price, int64_t receivedNs)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    Contract* contract = FindLocked(price.GetContractID(), false);
    if (contract == nullptr) {
        // Past the table's bound: still told to the consumers of every contract.
        FeedEvent event;
        event.contractId = price.GetContractID();
        event.receiveTimeNs = receivedNs;
        event.price = price;
        for (ConsumerQueue* queue : m_everyContract) queue->Push(event);
        return;
    }
    FeedEvent& event = contract->last;
    event.price = price;
    event.receiveTimeNs = receivedNs;
    event.stale = false;
    contract->hasLast = true;
    // Marks the contract fresh for the current epoch, so a price that arrives after a loss but
    // before Reconnected spares it the Stale event.
    contract->epoch = m_epoch;
    for (ConsumerQueue* queue : contract->consumers) queue->Push(event);
    // A queue is in a contract's list or in this one, not both, so it gets the price once.
    for (ConsumerQueue* queue : m_everyContract) queue->Push(event);
}

void FeedCore::ToEveryQueueLocked(const FeedEvent& event)
{
    for (const auto& queue : m_queues) {
        if (!queue->PricesOnly()) queue->Push(event);
    }
}

void FeedCore::SessionEvent(FeedEvent event)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    ToEveryQueueLocked(event);
}

void FeedCore::LossLocked(std::string reason, bool final)
{
    m_sessionUp = false;
    ++m_epoch;
    FeedEvent event = MadeNow(FeedEventKind::Disconnected);
    event.text = std::move(reason);
    event.final = final;
    ToEveryQueueLocked(event);
}

void FeedCore::Connected()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    m_sessionUp = true;
    ToEveryQueueLocked(MadeNow(FeedEventKind::Connected));
}

void FeedCore::Disconnected(std::string reason)
{
    // Also after a reconnect's last attempt, whose loss was told already: the session's end.
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_closed) LossLocked(std::move(reason), true);
}

void FeedCore::Reconnecting(int32_t attempt, int32_t limit)
{
    FeedEvent event = MadeNow(FeedEventKind::Reconnecting);
    event.attempt = attempt;
    event.limit = limit;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    if (m_sessionUp) LossLocked(kLostReason, false);
    ToEveryQueueLocked(event);
}

void FeedCore::Admin(std::string text)
{
    FeedEvent event = MadeNow(FeedEventKind::Admin);
    event.text = std::move(text);
    SessionEvent(std::move(event));
}

void FeedCore::Risk(int32_t account, double value)
{
    FeedEvent event = MadeNow(FeedEventKind::Risk);
    event.account = account;
    event.value = value;
    SessionEvent(std::move(event));
}

void FeedCore::Reconnected(std::string reason)
{
    FeedEvent event = MadeNow(FeedEventKind::Reconnected);
    event.text = std::move(reason);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) return;
    // Must run before the loop below: it raises m_epoch, without which a contract priced just
    // before an untold loss would still look fresh.
    if (m_sessionUp) LossLocked(kLostReason, false);
    m_sessionUp = true;
    ToEveryQueueLocked(event);
    for (auto& [id, contract] : m_contracts) {
        // With a last price at epoch 3 and a loss that made m_epoch 4, the contract goes stale; a
        // price since the loss would have set its epoch to 4.
        if (!contract.hasLast || contract.epoch == m_epoch) continue;
        contract.last.stale = true;
        FeedEvent stale = MadeNow(FeedEventKind::Stale);
        stale.contractId = id;
        for (ConsumerQueue* queue : contract.consumers) {
            if (!queue->PricesOnly()) queue->Push(stale);
        }
        for (ConsumerQueue* queue : m_everyContract) queue->Push(stale);
    }
}

std::shared_ptr<ConsumerQueue> FeedCore::Subscribe(const std::vector<int32_t>& contracts, bool everyContract,
                                                   bool pricesOnly, const ConsumerOptions& options)
{
    std::vector<int32_t> listed = contracts;
    std::sort(listed.begin(), listed.end());
    // {490, 488, 490} becomes {488, 490}. A number left in twice would put the queue in the
    // contract's list twice and deliver each of its prices twice.
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    auto queue = std::make_shared<ConsumerQueue>(listed, everyContract, pricesOnly, options);
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed) {
        queue->Close();
        return queue;
    }
    m_queues.push_back(queue);
    if (everyContract) {
        m_everyContract.push_back(queue.get());
        for (const auto& [id, contract] : m_contracts) GiveSnapshot(*queue, contract);
    } else {
        for (int32_t id : listed) {
            Contract* contract = FindLocked(id, true);
            contract->consumers.push_back(queue.get());
            GiveSnapshot(*queue, *contract);
        }
    }
    return queue;
}

void FeedCore::AddContract(ConsumerQueue& queue, int32_t id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closed || queue.EveryContract()) return;
    const auto& listed = queue.Contracts();
    if (std::find(listed.begin(), listed.end(), id) != listed.end()) return;
    queue.AddContract(id);
    Contract* contract = FindLocked(id, true);
    contract->consumers.push_back(&queue);
    GiveSnapshot(queue, *contract);
}

void FeedCore::Leave(const ConsumerQueue& queue)
{
    // Keeps the queue alive once it is erased from m_queues, so the reference passed in and the
    // Close below stay valid whoever else owns it.
    std::shared_ptr<ConsumerQueue> leaving;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto found = std::find_if(m_queues.begin(), m_queues.end(),
                                        [&](const auto& held) { return held.get() == &queue; });
        if (found == m_queues.end()) return;
        leaving = *found;
        m_queues.erase(found);
        if (queue.EveryContract()) Remove(m_everyContract, &queue);
        // The raw pointers go under the same lock as the owning one, so no input can push through
        // a pointer to a destroyed queue.
        for (int32_t id : queue.Contracts()) {
            const auto contract = m_contracts.find(id);
            if (contract != m_contracts.end()) Remove(contract->second.consumers, &queue);
        }
    }
    leaving->Close();
}

std::optional<FeedEvent> FeedCore::Last(int32_t id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_contracts.find(id);
    if (found == m_contracts.end() || !found->second.hasLast) return std::nullopt;
    FeedEvent last = found->second.last;
    last.snapshot = true;
    return last;
}

void FeedCore::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closed = true;
    for (const auto& queue : m_queues) queue->Close();
}

} // namespace Korvane::feed

/*
 * Subscribes to an account's session and price subjects and hands the decoded messages to one
 * handler. Subscribe builds the object and its subscriptions; from then on libnats's threads call
 * Take, which counts, decodes and passes on. The counters are atomic because several of those
 * threads may be in Take at once.
 */
#include "bridge/BusSubscriber.h"

#include "bridge/BusSubject.h"

namespace Korvane::bridge {

std::unique_ptr<BusSubscriber> BusSubscriber::Subscribe(BusLink& link, const BusSubscriberOptions& options, BusEventHandler handler,
                                                        std::string& error)
{
    std::unique_ptr<BusSubscriber> subscriber(new BusSubscriber());
    // In place before the first subscription, because a message may arrive as soon as that exists.
    subscriber->m_handler = std::move(handler);
    // The callbacks keep this raw pointer. It stays good when the unique_ptr is returned, as the
    // object itself does not move, and the destructor ends the subscriptions first.
    BusSubscriber* self = subscriber.get();
    auto take = [self](const platform::NatsMessage& message) { self->Take(message); };
    // The session first, so no session event after the first price is missed.
    auto session = link.Nats().Subscribe(SessionSubject(options.account), take, error);
    if (!session) return nullptr;
    subscriber->m_subscriptions.push_back(std::move(session));
    std::vector<std::string> subjects;
    if (options.contracts.empty()) subjects.push_back(AccountPriceSubjects(options.account));
    for (const std::string& contract : options.contracts) subjects.push_back(ContractPriceSubjects(options.account, contract));
    for (const std::string& subject : subjects) {
        auto prices = options.lastValues ? link.Nats().SubscribeLastPerSubject(subject, take, error)
                                         : link.Nats().Subscribe(subject, take, error);
        // Returning here destroys the subscriber and with it the subscriptions already made, so a
        // caller gets all of them or none.
        if (!prices) return nullptr;
        subscriber->m_subscriptions.push_back(std::move(prices));
    }
    return subscriber;
}

BusSubscriber::~BusSubscriber()
{
    // Ends the subscriptions while the handler and counters that Take uses still exist.
    m_subscriptions.clear();
}

BusSubscriberCounts BusSubscriber::Counts() const
{
    BusSubscriberCounts counts{m_received.load(), m_malformed.load(), m_unknown.load(), 0};
    for (const auto& subscription : m_subscriptions) counts.droppedByNats += subscription->Dropped();
    return counts;
}

void BusSubscriber::Take(const platform::NatsMessage& message)
{
    // Counted before decoding, so received includes the malformed and unknown messages.
    ++m_received;
    FeedEvent event;
    const BusDecodeStatus status = DecodeBody(message.Header(kHeaderContentType), message.Data(), message.Size(), event);
    if (status == BusDecodeStatus::Malformed) {
        ++m_malformed;
        return;
    }
    if (status == BusDecodeStatus::UnknownKind) {
        ++m_unknown;
        return;
    }
    BusContract contract;
    const bool named = ContractFromHeaders([&message](const char* key) { return message.Header(key); }, contract);
    // The contract lives on this stack frame, so the handler must copy what it wants to keep. A
    // price whose headers hold no usable id also comes with null.
    m_handler(event, event.kind == FeedEventKind::Price && named ? &contract : nullptr);
}

} // namespace Korvane::bridge

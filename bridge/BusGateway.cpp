/*
 * Takes events from a price feed on one thread of its own and publishes them to NATS, prices to a
 * subject per contract and other published kinds to the account's session subject. Start makes
 * sure of the stream and then launches Run, which takes batches from the feed's queue and hands
 * each event to Publish. The contracts and the subjects built from them are shared with
 * AddContract under a lock, and a change counter tells the publishing thread when its private
 * copies are out of date. Stop lets the queue drain, joins the thread and then flushes the link.
 */
#include "bridge/BusGateway.h"

#include "bridge/BusSubject.h"

#include <chrono>

namespace Korvane::bridge {
namespace {

constexpr size_t kBatch = 1024;
// How long an idle Run waits for events before it looks again for a stop or a reconnect.
constexpr auto kPoll = std::chrono::milliseconds(50);

const char* ContentType(BusEncoding encoding)
{
    return encoding == BusEncoding::Json ? kJsonContentType : kRecordContentType;
}

} // namespace

BusGateway::BusGateway(PriceFeed& feed, BusLink& link, std::map<int32_t, BusContract> contracts, const BusGatewayOptions& options,
                       BusLog log)
    : m_link(link),
      m_options(options),
      m_log(std::move(log)),
      m_consumer(feed.Subscribe({}, ConsumerOptions{options.queueCapacity, OverflowPolicy::DropOldest, 0, 0})),
      m_contracts(std::move(contracts)),
      m_sessionSubject(SessionSubject(options.account))
{
}

void BusGateway::Log(const std::string& line) const
{
    if (m_log) m_log(line);
}

BusGateway::~BusGateway()
{
    // Without Stop, the join is left to the jthread's destructor, and nothing is flushed.
    m_thread.request_stop();
}

void BusGateway::AddContract(const BusContract& contract)
{
    std::lock_guard<std::mutex> guard(m_contractsLock);
    m_contracts[contract.id] = contract;
    m_subjects.erase(contract.id);
    // Raised after the erase and under the lock: a thread that sees the new count cannot then
    // fetch the old subject and keep it.
    ++m_contractsChanged;
}

bool BusGateway::EnsureStream(std::string& error)
{
    if (!m_options.jetStream) return true;
    platform::NatsStreamSettings stream;
    stream.name = PriceStreamName(m_options.account);
    stream.subjects = {AccountPriceSubjects(m_options.account)};
    // JetStream applies this limit to each subject, so a busy contract does not push out a quiet
    // one's prices.
    stream.maxMessagesPerSubject = m_options.window;
    stream.memoryStorage = m_options.memoryStorage;
    return m_link.Nats().EnsureStream(stream, error);
}

bool BusGateway::Start(std::string& error)
{
    if (!EnsureStream(error)) return false;
    // Set before the thread exists, because Run then reads and writes it without a lock.
    m_reconnectsSeen = m_link.Reconnects();
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
    return true;
}

void BusGateway::Stop(int timeoutMs)
{
    if (!m_thread.joinable()) return;
    m_thread.request_stop();
    m_thread.join();
    // Comes after the join, so it also covers what Run published while draining.
    m_link.Nats().Flush(timeoutMs);
}

BusGatewayCounts BusGateway::Counts() const
{
    // Loaded one by one, not as a snapshot: with 10 published, all prices, one more sent between
    // the loads gives 10 published and 11 prices.
    return {m_published.load(), m_unpublished.load(), m_dropped.load(), m_prices.load(), m_sessionEnded.load()};
}

void BusGateway::Run(std::stop_token stop)
{
    std::vector<FeedEvent> events;
    while (!m_consumer.IsClosed()) {
        // After a stop, what is already queued is still published.
        const size_t count = m_consumer.NextBatch(events, kBatch, stop.stop_requested() ? std::chrono::milliseconds(0) : kPoll);
        // A server that came back may be a new one, or have lost a stream kept in memory.
        const uint64_t reconnects = m_link.Reconnects();
        // Checked before the batch is published, so its prices find the stream in place. A failure
        // is logged and publishing goes on.
        if (reconnects != m_reconnectsSeen) {
            m_reconnectsSeen = reconnects;
            std::string error;
            if (!EnsureStream(error)) Log("the price stream after the reconnect: " + error);
        }
        for (const FeedEvent& event : events) Publish(event);
        // A stop alone does not end the loop; it takes an empty batch as well.
        if (count == 0 && stop.stop_requested()) break;
    }
}

std::shared_ptr<const BusGateway::Subject> BusGateway::SubjectOf(int32_t contract)
{
    // The publishing thread's own copy, taken anew once a contract has been named since.
    const uint64_t changed = m_contractsChanged.load();
    if (changed != m_knownChanged) {
        m_known.clear();
        m_knownChanged = changed;
    }
    if (const auto known = m_known.find(contract); known != m_known.end()) return known->second;
    auto subject = SharedSubjectOf(contract);
    m_known.emplace(contract, subject);
    return subject;
}

std::shared_ptr<const BusGateway::Subject> BusGateway::SharedSubjectOf(int32_t contract)
{
    std::lock_guard<std::mutex> guard(m_contractsLock);
    auto found = m_subjects.find(contract);
    if (found != m_subjects.end()) return found->second;
    auto made = std::make_shared<Subject>();
    Subject& subject = *made;
    const auto known = m_contracts.find(contract);
    if (known != m_contracts.end()) {
        subject.contract = known->second;
    } else {
        // A contract nobody has named goes by its number: 7 gets the name "7". This subject stays
        // cached until AddContract erases it.
        subject.contract.id = contract;
        subject.contract.name = std::to_string(contract);
    }
    const BusContract& c = subject.contract;
    subject.subject = PriceSubject(m_options.account, c.exchange, c.name);
    subject.contractId = std::to_string(c.id);
    subject.exchange = std::to_string(c.exchange);
    subject.priceFormat = std::to_string(static_cast<int>(c.format));
    subject.settle = std::to_string(c.settle);
    subject.name = c.name;
    m_subjects.emplace(contract, made);
    return made;
}

void BusGateway::Publish(const FeedEvent& event)
{
    // Counted ahead of the IsPublished test, so the totals do not depend on which kinds are sent.
    if (event.kind == FeedEventKind::Dropped) m_dropped += event.count;
    if (event.kind == FeedEventKind::Disconnected && event.final) m_sessionEnded = true;
    if (event.kind == FeedEventKind::SlowConsumerOn) Log("the gateway's feed queue is filling: NATS takes prices more slowly than they come");
    if (!IsPublished(event.kind)) return;
    const bool price = event.kind == FeedEventKind::Price;
    const int32_t contractId = price ? event.price.GetContractID() : event.contractId;
    // Keeps the subject alive through the call, since the headers hold bare pointers into its
    // strings. A Stale event carries the contract's headers too, yet goes to the session subject.
    const std::shared_ptr<const Subject> subject = price || event.kind == FeedEventKind::Stale ? SubjectOf(contractId) : nullptr;
    m_body.clear();
    // An event that cannot be encoded counts neither as published nor as unpublished.
    if (!EncodeBody(event, subject != nullptr ? &subject->contract : nullptr, m_options.encoding, m_body)) return;
    std::vector<platform::NatsHeader>& headers = m_headers;
    headers.clear();
    headers.push_back({kHeaderContentType, ContentType(m_options.encoding)});
    headers.push_back({kHeaderKind, FeedEventKindName(event.kind)});
    if (subject != nullptr) {
        headers.push_back({kHeaderContract, subject->name.c_str()});
        headers.push_back({kHeaderContractId, subject->contractId.c_str()});
        headers.push_back({kHeaderExchange, subject->exchange.c_str()});
        headers.push_back({kHeaderPriceFormat, subject->priceFormat.c_str()});
        headers.push_back({kHeaderSettle, subject->settle.c_str()});
    }
    std::string error;
    const std::string& to = price ? subject->subject : m_sessionSubject;
    if (m_link.Nats().Publish(to, m_body.data(), m_body.size(), headers, &error) == platform::NatsPublishResult::Sent) {
        ++m_published;
        if (price) ++m_prices;
        if (m_refusing) {
            m_refusing = false;
            Log("publishing again; " + std::to_string(m_refusedInRun) + " messages were not published");
        }
        return;
    }
    ++m_unpublished;
    ++m_refusedInRun;
    if (!m_refusing) {
        m_refusing = true;
        // Starts the run's count afresh, dropping what an earlier run left. Three refusals in a
        // row count 1, 2, 3, and the next success logs 3; only the first refusal and the recovery
        // are logged.
        m_refusedInRun = 1;
        Log("NATS refused a message (" + error + "); counting what is not published until it takes them again");
    }
}

} // namespace Korvane::bridge

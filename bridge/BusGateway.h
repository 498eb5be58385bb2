// The gateway: one session's feed events published to NATS. A drop-oldest consumer of the
// feed is read on a thread of the gateway's own, so NATS never holds the session up: a
// price that waits too long is lost, counted and told on the bus as a dropped event. With
// JetStream a stream over the account's price subjects keeps the last message of each (or a
// short window), for consumers that join late.
#pragma once

#include "bridge/BusLink.h"
#include "bridge/BusMessage.h"

#include <korvane/PriceFeed.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::bridge {

struct BusGatewayOptions {
    int32_t account = 0;
    BusEncoding encoding = BusEncoding::Record;
    bool jetStream = true;            // false: plain fan-out, no stream
    int64_t window = 1;               // messages the stream keeps per contract
    bool memoryStorage = false;       // the stream in the server's memory rather than its files
    size_t queueCapacity = 65536;     // the feed consumer's queue
};

struct BusGatewayCounts {
    uint64_t published = 0;    // messages handed to libnats (written, or kept while the server is away)
    uint64_t unpublished = 0;  // messages libnats refused: its reconnect buffer was full
    uint64_t dropped = 0;      // feed events the gateway's queue lost before it could publish them
    uint64_t prices = 0;       // prices among the published
    bool sessionEnded = false; // the feed told that the session has ended (a final Disconnected)
};

class BusGateway {
public:
    // Subscribes its feed consumer at once (make it before the logon, so no event is missed).
    // contracts: what the bus names each contract by; a contract without an entry is named by
    // its id on exchange 0.
    BusGateway(PriceFeed& feed, BusLink& link, std::map<int32_t, BusContract> contracts, const BusGatewayOptions& options,
               BusLog log);
    ~BusGateway();  // stops publishing
    BusGateway(const BusGateway&) = delete;
    BusGateway& operator=(const BusGateway&) = delete;

    // Names a contract learnt after the gateway was made (before its first price).
    void AddContract(const BusContract& contract);
    // Makes (or updates) the stream with JetStream, then starts publishing.
    bool Start(std::string& error);
    // Publishes what is queued, waits up to timeoutMs for NATS to have it, and stops.
    void Stop(int timeoutMs = 2000);
    BusGatewayCounts Counts() const;

private:
    struct Subject {
        std::string subject;
        std::string contractId;
        std::string exchange;
        std::string priceFormat;
        std::string settle;
        std::string name;
        BusContract contract;
    };
    void Run(std::stop_token stop);
    void Log(const std::string& line) const;
    void Publish(const FeedEvent& event);
    // Shared, so a contract named anew while its price is being published stays whole.
    std::shared_ptr<const Subject> SubjectOf(int32_t contract);
    std::shared_ptr<const Subject> SharedSubjectOf(int32_t contract);
    bool EnsureStream(std::string& error);

    BusLink& m_link;
    const BusGatewayOptions m_options;
    BusLog m_log;
    FeedConsumer m_consumer;
    std::mutex m_contractsLock;  // guards m_contracts and m_subjects
    std::map<int32_t, BusContract> m_contracts;
    std::map<int32_t, std::shared_ptr<const Subject>> m_subjects;
    std::atomic<uint64_t> m_contractsChanged{0};  // counts AddContract calls
    // The publishing thread's: its subjects without the lock, as of m_knownChanged.
    std::map<int32_t, std::shared_ptr<const Subject>> m_known;
    uint64_t m_knownChanged = 0;
    const std::string m_sessionSubject;
    std::vector<uint8_t> m_body;  // the publishing thread's
    std::vector<platform::NatsHeader> m_headers;  // the publishing thread's
    uint64_t m_reconnectsSeen = 0;
    bool m_refusing = false;
    uint64_t m_refusedInRun = 0;
    std::atomic<uint64_t> m_published{0};
    std::atomic<uint64_t> m_unpublished{0};
    std::atomic<uint64_t> m_dropped{0};
    std::atomic<uint64_t> m_prices{0};
    std::atomic<bool> m_sessionEnded{false};
    std::jthread m_thread;
};

} // namespace Korvane::bridge

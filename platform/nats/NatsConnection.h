// One connection to a NATS server (or cluster) on libnats: publish with headers, core and
// JetStream subscriptions, the stream a last value lives in, and the library's own
// reconnecting and buffering reported through callbacks and counts. No libnats type leaves
// this header, so the layers above never include the library's headers.
//
// Threads: libnats calls the events and the message handlers on threads of its own. A
// subscription's handler is never called once its NatsSubscription has been destroyed, and
// no event is called once the NatsConnection has been destroyed. Destroy every subscription
// before its connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::platform {

struct NatsConnectOptions {
    std::vector<std::string> servers;  // nats://host:port each; tried in this order
    std::string name;                  // the client's name, as the server shows it
    int connectTimeoutMs = 2000;
    int maxReconnect = -1;             // attempts per server after a loss; -1: for ever
    int reconnectWaitMs = 250;
    int reconnectBufferBytes = 8 * 1024 * 1024;  // what publishes keep while the server is away
    int maxPendingMessages = 65536;    // per subscription, before the slow-consumer signal
};

struct NatsEvents {
    std::function<void()> disconnected;
    std::function<void(const std::string& url)> reconnected;
    // A subscription of this connection lost messages its handler had not taken in time
    // (NatsSubscription::Dropped says which).
    std::function<void()> slowConsumer;
    std::function<void(const std::string& text)> error;
};

// Both texts end with a NUL, as libnats takes them.
struct NatsHeader {
    const char* key;
    const char* value;
};

// A received message, valid for the handler's call.
class NatsMessage {
public:
    explicit NatsMessage(void* message) : m_message(message) {}
    std::string_view Subject() const;
    const uint8_t* Data() const;
    size_t Size() const;
    // The header's first value; empty when the message has none of that key.
    std::string_view Header(const char* key) const;

private:
    void* m_message;
};

using NatsMessageHandler = std::function<void(const NatsMessage&)>;

class NatsSubscription {
public:
    ~NatsSubscription();  // leaves the subject and waits for a handler call under way
    NatsSubscription(const NatsSubscription&) = delete;
    NatsSubscription& operator=(const NatsSubscription&) = delete;
    // Messages libnats dropped because the handler fell behind.
    uint64_t Dropped() const;
    struct Impl;
    explicit NatsSubscription(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> m_impl;
};

struct NatsStreamSettings {
    std::string name;
    std::vector<std::string> subjects;
    int64_t maxMessagesPerSubject = 1;
    bool memoryStorage = false;
};

struct NatsCounts {
    bool connected = false;
    bool reconnecting = false;
    uint64_t outMessages = 0;
    uint64_t outBytes = 0;
    uint64_t inMessages = 0;
    uint64_t reconnects = 0;
    int64_t bufferedBytes = 0;  // waiting to be written: kept while the server is away
    std::string url;            // the server connected to, empty while away
};

enum class NatsPublishResult : uint8_t {
    Sent,      // written or kept in the reconnect buffer
    Refused,   // not kept: the reconnect buffer is full, or the connection is closed
};

class NatsConnection {
public:
    // Connects to the first server that answers; null with the reason otherwise.
    static std::unique_ptr<NatsConnection> Connect(const NatsConnectOptions& options, NatsEvents events, std::string& error);
    ~NatsConnection();  // closes, then waits for libnats's last event
    NatsConnection(const NatsConnection&) = delete;
    NatsConnection& operator=(const NatsConnection&) = delete;

    NatsPublishResult Publish(const std::string& subject, const uint8_t* data, size_t size,
                              const std::vector<NatsHeader>& headers, std::string* error = nullptr);
    // Waits until the server has everything published so far; false on time-out or loss.
    bool Flush(int timeoutMs);
    NatsCounts Counts() const;

    // Makes the stream, or brings an existing one of that name to these settings.
    bool EnsureStream(const NatsStreamSettings& settings, std::string& error);
    // Every message on subject (wildcards allowed) as it is published.
    std::unique_ptr<NatsSubscription> Subscribe(const std::string& subject, NatsMessageHandler handler, std::string& error);
    // From a stream: first the last message of every subject that matches, then each new
    // one, in order (an ordered consumer of the server's, which nothing acknowledges).
    std::unique_ptr<NatsSubscription> SubscribeLastPerSubject(const std::string& subject, NatsMessageHandler handler,
                                                              std::string& error);

    struct Impl;

private:
    explicit NatsConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace Korvane::platform

/*
 * Connects to NATS servers through libnats, publishes messages, sets up JetStream streams and
 * delivers incoming messages to handlers. Each connection and subscription keeps its state in a
 * heap-allocated Impl, whose address is given to libnats as the closure of its callbacks and stays
 * the same when the owning pointer moves. Those callbacks run on libnats threads. The destructors
 * therefore first ask libnats to end, then wait a limited time for an Ended flag that its final
 * callback sets, and free the libnats objects after that.
 */
#include "platform/nats/NatsConnection.h"

#include <nats/nats.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace Korvane::platform {

namespace {

// libnats's own waits on a connection or a subscription that ends.
constexpr auto kEndWait = std::chrono::seconds(5);

// The last error is kept per thread, so call this on the thread whose libnats call failed. With a
// status text of "IO Error" and a last error of "(a.c:12): No route", the "): " is found at 7, the
// first 10 characters go, and the result is "IO Error: No route".
std::string StatusText(natsStatus status)
{
    // The library's last error adds to the status's text only when it says more than it,
    // behind the source position it starts with.
    std::string text = natsStatus_GetText(status);
    const char* last = nats_GetLastError(nullptr);
    std::string detail = last != nullptr ? last : "";
    if (const size_t position = detail.find("): "); !detail.empty() && detail.front() == '(' && position != std::string::npos) {
        detail.erase(0, position + 3);
    }
    if (!detail.empty() && detail != text) text += ": " + detail;
    return text;
}

// A flag set once on a libnats thread and waited for on the owner's.
class Ended {
public:
    void Set()
    {
        // Notifying under the lock keeps the waiter from returning, and its owner from destroying
        // this object, while notify_all still runs.
        std::lock_guard<std::mutex> guard(m_lock);
        m_ended = true;
        m_changed.notify_all();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate covers a Set that came before the wait and wakeups without cause. After
        // kEndWait it returns as well, without telling the caller that the flag is still unset.
        m_changed.wait_for(guard, kEndWait, [this] { return m_ended; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_ended = false;
};

} // namespace

// The view points into the libnats message, which OnMessage destroys once the handler returns; a
// handler that keeps the text must copy it. The same holds for Data and Header.
std::string_view NatsMessage::Subject() const
{
    const char* subject = natsMsg_GetSubject(static_cast<natsMsg*>(m_message));
    return subject != nullptr ? std::string_view(subject) : std::string_view();
}

const uint8_t* NatsMessage::Data() const
{
    return reinterpret_cast<const uint8_t*>(natsMsg_GetData(static_cast<natsMsg*>(m_message)));
}

size_t NatsMessage::Size() const
{
    const int length = natsMsg_GetDataLength(static_cast<natsMsg*>(m_message));
    return length > 0 ? static_cast<size_t>(length) : 0;
}

std::string_view NatsMessage::Header(const char* key) const
{
    const char* value = nullptr;
    if (natsMsgHeader_Get(static_cast<natsMsg*>(m_message), key, &value) != NATS_OK || value == nullptr) return {};
    return value;
}

struct NatsSubscription::Impl {
    NatsMessageHandler handler;
    natsSubscription* subscription = nullptr;
    Ended complete;

    // libnats hands over the message with the call, so it is destroyed here after the handler has
    // finished with it.
    static void OnMessage(natsConnection*, natsSubscription*, natsMsg* message, void* closure)
    {
        static_cast<Impl*>(closure)->handler(NatsMessage(message));
        natsMsg_Destroy(message);
    }
    static void OnComplete(void* closure) { static_cast<Impl*>(closure)->complete.Set(); }
};

NatsSubscription::NatsSubscription(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Run this outside the subscription's own handler: completion comes only after the handler
// returns, so waiting inside it would use up the whole kEndWait.
NatsSubscription::~NatsSubscription()
{
    // The completion callback follows the handler's last call; a subscription the connection
    // has already closed calls it too.
    if (natsSubscription_Unsubscribe(m_impl->subscription) == NATS_OK) m_impl->complete.Wait();
    natsSubscription_Destroy(m_impl->subscription);
}

uint64_t NatsSubscription::Dropped() const
{
    int64_t dropped = 0;
    if (natsSubscription_GetDropped(m_impl->subscription, &dropped) != NATS_OK || dropped < 0) return 0;
    return static_cast<uint64_t>(dropped);
}

struct NatsConnection::Impl {
    NatsEvents events;
    natsConnection* connection = nullptr;
    jsCtx* jetStream = nullptr;
    std::mutex statisticsLock;  // guards statistics, filled by each Counts
    natsStatistics* statistics = nullptr;
    Ended closed;

    static void OnDisconnected(natsConnection*, void* closure)
    {
        auto& self = *static_cast<Impl*>(closure);
        if (self.events.disconnected) self.events.disconnected();
    }
    static void OnReconnected(natsConnection* connection, void* closure)
    {
        auto& self = *static_cast<Impl*>(closure);
        char url[256] = {};
        natsConnection_GetConnectedUrl(connection, url, sizeof url);
        if (self.events.reconnected) self.events.reconnected(url);
    }
    static void OnClosed(natsConnection*, void* closure) { static_cast<Impl*>(closure)->closed.Set(); }
    // libnats calls this later, on a thread of its own: the subscription may be gone by then,
    // so it is never touched here.
    static void OnError(natsConnection*, natsSubscription*, natsStatus status, void* closure)
    {
        auto& self = *static_cast<Impl*>(closure);
        if (status == NATS_SLOW_CONSUMER) {
            if (self.events.slowConsumer) self.events.slowConsumer();
            return;
        }
        if (self.events.error) self.events.error(natsStatus_GetText(status));
    }
};

// Each setting is applied only while status is still NATS_OK, so the first refusal skips the rest
// and is the one reported. On failure the result is null and error holds the text.
std::unique_ptr<NatsConnection> NatsConnection::Connect(const NatsConnectOptions& options, NatsEvents events, std::string& error)
{
    auto impl = std::make_unique<Impl>();
    impl->events = std::move(events);
    natsOptions* settings = nullptr;
    natsStatus status = natsOptions_Create(&settings);
    std::vector<const char*> servers;
    for (const std::string& server : options.servers) servers.push_back(server.c_str());
    if (status == NATS_OK) status = natsOptions_SetServers(settings, servers.data(), static_cast<int>(servers.size()));
    // Servers are tried in the order of options.servers instead of a shuffled one.
    if (status == NATS_OK) status = natsOptions_SetNoRandomize(settings, true);
    if (status == NATS_OK && !options.name.empty()) status = natsOptions_SetName(settings, options.name.c_str());
    if (status == NATS_OK) status = natsOptions_SetTimeout(settings, options.connectTimeoutMs);
    if (status == NATS_OK) status = natsOptions_SetAllowReconnect(settings, true);
    if (status == NATS_OK) status = natsOptions_SetMaxReconnect(settings, options.maxReconnect);
    if (status == NATS_OK) status = natsOptions_SetReconnectWait(settings, options.reconnectWaitMs);
    if (status == NATS_OK) status = natsOptions_SetReconnectBufSize(settings, options.reconnectBufferBytes);
    if (status == NATS_OK) status = natsOptions_SetMaxPendingMsgs(settings, options.maxPendingMessages);
    if (status == NATS_OK) status = natsOptions_SetDisconnectedCB(settings, &Impl::OnDisconnected, impl.get());
    if (status == NATS_OK) status = natsOptions_SetReconnectedCB(settings, &Impl::OnReconnected, impl.get());
    if (status == NATS_OK) status = natsOptions_SetClosedCB(settings, &Impl::OnClosed, impl.get());
    if (status == NATS_OK) status = natsOptions_SetErrorHandler(settings, &Impl::OnError, impl.get());
    if (status != NATS_OK) {
        error = "the NATS options were refused: " + StatusText(status);
        natsOptions_Destroy(settings);
        return nullptr;
    }
    status = natsConnection_Connect(&impl->connection, settings);
    natsOptions_Destroy(settings);
    if (status != NATS_OK) {
        error = StatusText(status);
        return nullptr;
    }
    natsStatistics_Create(&impl->statistics);
    return std::unique_ptr<NatsConnection>(new NatsConnection(std::move(impl)));
}

NatsConnection::NatsConnection(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// The JetStream context goes first because it uses the connection. Closing makes libnats call
// OnClosed from its own thread, and the wait keeps Impl alive for that call, up to kEndWait,
// before the rest is freed.
NatsConnection::~NatsConnection()
{
    if (m_impl->jetStream != nullptr) jsCtx_Destroy(m_impl->jetStream);
    natsConnection_Close(m_impl->connection);
    m_impl->closed.Wait();
    natsConnection_Destroy(m_impl->connection);
    natsStatistics_Destroy(m_impl->statistics);
}

// Without headers the bytes go straight to libnats; with them a message object is needed to carry
// them. Sent means that libnats accepted the message, which may still wait in its buffer; Flush is
// the way to learn that the server has processed it.
NatsPublishResult NatsConnection::Publish(const std::string& subject, const uint8_t* data, size_t size,
                                          const std::vector<NatsHeader>& headers, std::string* error)
{
    natsStatus status = NATS_OK;
    if (headers.empty()) {
        status = natsConnection_Publish(m_impl->connection, subject.c_str(), data, static_cast<int>(size));
    } else {
        natsMsg* message = nullptr;
        status = natsMsg_Create(&message, subject.c_str(), nullptr, reinterpret_cast<const char*>(data), static_cast<int>(size));
        for (size_t i = 0; status == NATS_OK && i < headers.size(); ++i) {
            status = natsMsgHeader_Set(message, headers[i].key, headers[i].value);
        }
        if (status == NATS_OK) status = natsConnection_PublishMsg(m_impl->connection, message);
        // Publishing does not take over the message, and destroying the null left by a failed
        // create does nothing.
        natsMsg_Destroy(message);
    }
    if (status == NATS_OK) return NatsPublishResult::Sent;
    if (error != nullptr) *error = StatusText(status);
    return NatsPublishResult::Refused;
}

bool NatsConnection::Flush(int timeoutMs)
{
    // Waits for the server to answer a ping sent behind the buffered data; a timeout and a lost
    // connection both give false.
    return natsConnection_FlushTimeout(m_impl->connection, timeoutMs) == NATS_OK;
}

NatsCounts NatsConnection::Counts() const
{
    NatsCounts counts;
    const natsConnStatus status = natsConnection_Status(m_impl->connection);
    counts.connected = status == NATS_CONN_STATUS_CONNECTED;
    counts.reconnecting = status == NATS_CONN_STATUS_RECONNECTING;
    uint64_t inBytes = 0;
    // Concurrent calls share one statistics object, so the lock spans both filling it and reading
    // it out.
    std::lock_guard<std::mutex> guard(m_impl->statisticsLock);
    if (natsConnection_GetStats(m_impl->connection, m_impl->statistics) == NATS_OK) {
        natsStatistics_GetCounts(m_impl->statistics, &counts.inMessages, &inBytes, &counts.outMessages, &counts.outBytes,
                                 &counts.reconnects);
    }
    const int buffered = natsConnection_Buffered(m_impl->connection);
    counts.bufferedBytes = buffered > 0 ? buffered : 0;
    char url[256] = {};
    if (counts.connected && natsConnection_GetConnectedUrl(m_impl->connection, url, sizeof url) == NATS_OK) counts.url = url;
    return counts;
}

bool NatsConnection::EnsureStream(const NatsStreamSettings& settings, std::string& error)
{
    // The context is made on first use, shared with SubscribeLastPerSubject and released by the
    // destructor.
    if (m_impl->jetStream == nullptr) {
        const natsStatus status = natsConnection_JetStream(&m_impl->jetStream, m_impl->connection, nullptr);
        if (status != NATS_OK) {
            error = "JetStream: " + StatusText(status);
            return false;
        }
    }
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    // These pointers lead into settings, and config borrows them, so the vector must live until
    // the last stream call below.
    std::vector<const char*> subjects;
    for (const std::string& subject : settings.subjects) subjects.push_back(subject.c_str());
    config.Name = settings.name.c_str();
    config.Subjects = subjects.data();
    config.SubjectsLen = static_cast<int>(subjects.size());
    config.MaxMsgsPerSubject = settings.maxMessagesPerSubject;
    config.Storage = settings.memoryStorage ? js_MemoryStorage : js_FileStorage;
    jsStreamInfo* info = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_AddStream(&info, m_impl->jetStream, &config, nullptr, &code);
    // Creating comes first: an absent stream is made, while a name already taken with different
    // settings is answered with JSStreamNameExistErr, and the stream is then updated to these
    // settings. Another failure is reported as it is.
    if (status != NATS_OK && code == JSStreamNameExistErr) {
        status = js_UpdateStream(&info, m_impl->jetStream, &config, nullptr, &code);
    }
    if (info != nullptr) jsStreamInfo_Destroy(info);
    if (status != NATS_OK) {
        error = "the JetStream stream " + settings.name + ": " + StatusText(status) +
                (code != 0 ? " (JetStream error " + std::to_string(static_cast<int>(code)) + ")" : "");
        return false;
    }
    return true;
}

std::unique_ptr<NatsSubscription> NatsConnection::Subscribe(const std::string& subject, NatsMessageHandler handler,
                                                            std::string& error)
{
    auto impl = std::make_unique<NatsSubscription::Impl>();
    // The handler must be in place before the subscribe call, because a message can arrive on a
    // libnats thread before that call returns.
    impl->handler = std::move(handler);
    natsStatus status =
        natsConnection_Subscribe(&impl->subscription, m_impl->connection, subject.c_str(), &NatsSubscription::Impl::OnMessage, impl.get());
    if (status == NATS_OK) {
        status = natsSubscription_SetOnCompleteCB(impl->subscription, &NatsSubscription::Impl::OnComplete, impl.get());
        // Impl does not release the subscription by itself, and no NatsSubscription exists yet to
        // do it, so it is destroyed here.
        if (status != NATS_OK) natsSubscription_Destroy(impl->subscription);
    }
    if (status != NATS_OK) {
        error = "the subscription to " + subject + ": " + StatusText(status);
        return nullptr;
    }
    return std::make_unique<NatsSubscription>(std::move(impl));
}

std::unique_ptr<NatsSubscription> NatsConnection::SubscribeLastPerSubject(const std::string& subject, NatsMessageHandler handler,
                                                                          std::string& error)
{
    if (m_impl->jetStream == nullptr) {
        const natsStatus status = natsConnection_JetStream(&m_impl->jetStream, m_impl->connection, nullptr);
        if (status != NATS_OK) {
            error = "JetStream: " + StatusText(status);
            return nullptr;
        }
    }
    auto impl = std::make_unique<NatsSubscription::Impl>();
    impl->handler = std::move(handler);
    jsSubOptions options;
    jsSubOptions_Init(&options);
    // An ordered consumer is recreated by libnats when it sees a gap in the sequence, so messages
    // reach the handler in stream order.
    options.Ordered = true;
    // Delivery starts with the newest stored message of each matching subject and goes on with new
    // ones: for prices.*, with three messages stored under prices.A and one under prices.B, the
    // handler first gets two.
    options.Config.DeliverPolicy = js_DeliverLastPerSubject;
    jsErrCode code = static_cast<jsErrCode>(0);
    natsStatus status = js_Subscribe(&impl->subscription, m_impl->jetStream, subject.c_str(), &NatsSubscription::Impl::OnMessage,
                                     impl.get(), nullptr, &options, &code);
    if (status == NATS_OK) {
        status = natsSubscription_SetOnCompleteCB(impl->subscription, &NatsSubscription::Impl::OnComplete, impl.get());
        if (status != NATS_OK) natsSubscription_Destroy(impl->subscription);
    }
    if (status != NATS_OK) {
        error = "the JetStream subscription to " + subject + ": " + StatusText(status) +
                (code != 0 ? " (JetStream error " + std::to_string(static_cast<int>(code)) + ")" : "");
        return nullptr;
    }
    return std::make_unique<NatsSubscription>(std::move(impl));
}

} // namespace Korvane::platform

/*
 * Opens a connection to NATS, follows its health through callbacks and reports it as counts.
 * Connect copies the options into the platform's settings, hooks the callbacks to a shared State
 * and wraps the resulting connection in a BusLink. The callbacks write to State's atomics from
 * libnats's threads, while Counts reads them from the caller's. The destructor marks State as
 * closing before it lets the connection go.
 */
#include "bridge/BusLink.h"

#include <atomic>

namespace Korvane::bridge {

// Owned jointly by the link and the callbacks given to libnats. The counters are atomic because
// both sides touch them without a lock; log is set before the connection exists and not changed
// afterwards.
struct BusLink::State {
    BusLog log;
    std::atomic<uint64_t> disconnects{0};
    std::atomic<uint64_t> reconnects{0};
    std::atomic<uint64_t> slowConsumerSignals{0};
    std::atomic<bool> closing{false};  // the link's own close: no loss to tell

    void Log(const std::string& line) const
    {
        if (log) log(line);
    }
};

std::vector<std::string> SplitServers(std::string_view list)
{
    std::vector<std::string> servers;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view server = list.substr(0, comma);
        while (!server.empty() && server.front() == ' ') server.remove_prefix(1);
        while (!server.empty() && server.back() == ' ') server.remove_suffix(1);
        if (!server.empty()) servers.push_back(server.find("://") == std::string_view::npos ? "nats://" + std::string(server) : std::string(server));
        // With no comma left this was the last entry; going on would add 1 to npos and wrap round
        // to 0, so the list would never shrink.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return servers;
}

std::unique_ptr<BusLink> BusLink::Connect(const BusLinkOptions& options, BusLog log, std::string& error)
{
    if (options.servers.empty()) {
        error = "no NATS server given";
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->log = std::move(log);
    platform::NatsConnectOptions settings;
    settings.servers = options.servers;
    settings.name = options.name;
    settings.connectTimeoutMs = options.connectTimeoutMs;
    settings.reconnectWaitMs = options.reconnectWaitMs;
    settings.reconnectBufferBytes = options.reconnectBufferBytes;
    settings.maxPendingMessages = options.maxPendingMessages;
    platform::NatsEvents events;
    // The callbacks hold the state, so a late one from libnats never finds it gone.
    events.disconnected = [state] {
        if (state->closing) return;
        ++state->disconnects;
        state->Log("NATS connection lost; libnats reconnects and keeps what is published meanwhile");
    };
    events.reconnected = [state](const std::string& url) {
        ++state->reconnects;
        state->Log("NATS connection back, to " + url);
    };
    events.slowConsumer = [state] {
        // libnats signals once per run of losses; each is counted, the first few logged.
        if (++state->slowConsumerSignals <= 3) state->Log("NATS slow consumer: a subscription's handler fell behind and messages were dropped");
    };
    events.error = [state](const std::string& text) { state->Log("NATS error: " + text); };
    std::unique_ptr<platform::NatsConnection> nats = platform::NatsConnection::Connect(settings, std::move(events), error);
    if (!nats) return nullptr;
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<BusLink>(new BusLink(std::move(state), std::move(nats)));
}

BusLink::BusLink(std::shared_ptr<State> state, std::unique_ptr<platform::NatsConnection> nats)
    : m_state(std::move(state)), m_nats(std::move(nats))
{
}

BusLink::~BusLink()
{
    // Set before the reset, so a disconnect that the close itself causes is neither counted nor
    // logged as a loss.
    m_state->closing = true;
    m_nats.reset();
}

uint64_t BusLink::Reconnects() const
{
    return m_state->reconnects.load();
}

BusLinkCounts BusLink::Counts() const
{
    // libnats's figures and the link's own counters are read one after another, so a reconnect in
    // between may show in one and not yet in the other.
    const platform::NatsCounts nats = m_nats->Counts();
    BusLinkCounts counts;
    counts.connected = nats.connected;
    counts.reconnecting = nats.reconnecting;
    counts.disconnects = m_state->disconnects.load();
    counts.reconnects = m_state->reconnects.load();
    counts.slowConsumerSignals = m_state->slowConsumerSignals.load();
    counts.bufferedBytes = nats.bufferedBytes;
    counts.outMessages = nats.outMessages;
    counts.url = nats.url;
    return counts;
}

} // namespace Korvane::bridge

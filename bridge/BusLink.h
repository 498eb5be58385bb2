// The gateway's or a consumer's connection to NATS: libnats reconnects by itself and keeps
// what is published while the server is away (up to its reconnect buffer); the link counts
// the losses, the returns and the slow-consumer signals, and logs each.
#pragma once

#include "platform/nats/NatsConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Korvane::bridge {

// One line for a person; called on libnats's threads as well as the caller's.
using BusLog = std::function<void(const std::string& line)>;

struct BusLinkOptions {
    std::vector<std::string> servers{"nats://127.0.0.1:4222"};
    std::string name;
    int connectTimeoutMs = 2000;
    int reconnectWaitMs = 250;
    int reconnectBufferBytes = 8 * 1024 * 1024;
    int maxPendingMessages = 65536;
};

struct BusLinkCounts {
    bool connected = false;
    bool reconnecting = false;
    uint64_t disconnects = 0;
    uint64_t reconnects = 0;
    uint64_t slowConsumerSignals = 0;  // times libnats dropped messages a handler was slow to take
    int64_t bufferedBytes = 0;         // published, not yet written (kept while the server is away)
    uint64_t outMessages = 0;
    std::string url;
};

// "nats://a:4222,nats://b:4222" as its servers; a server without a scheme gets nats://.
std::vector<std::string> SplitServers(std::string_view list);

class BusLink {
public:
    // Null with the reason when no server answers.
    static std::unique_ptr<BusLink> Connect(const BusLinkOptions& options, BusLog log, std::string& error);
    ~BusLink();

    platform::NatsConnection& Nats() { return *m_nats; }
    BusLinkCounts Counts() const;
    // The reconnects so far, without asking libnats (cheap enough for every batch).
    uint64_t Reconnects() const;

    struct State;

private:
    BusLink(std::shared_ptr<State> state, std::unique_ptr<platform::NatsConnection> nats);
    std::shared_ptr<State> m_state;
    std::unique_ptr<platform::NatsConnection> m_nats;
};

} // namespace Korvane::bridge

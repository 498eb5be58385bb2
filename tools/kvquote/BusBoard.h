// kvquote --nats: the board (or the price lines) of a session that a kvbridge gateway
// publishes, read from the bus with no logon of its own. With the gateway's JetStream stream
// the rows fill at once from the last value of every contract, then follow the live prices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::kvquote {

struct BusBoardOptions {
    std::string nats;                  // the servers, comma-separated
    int32_t account = 0;
    std::vector<std::string> symbols;  // contract names; empty: every contract on the bus
    std::string format;                // lines instead of the board: text, csv or json
    bool core = false;                 // live prices only, no last values from JetStream
    double duration = 0.0;
    uint64_t count = 0;
};

// Returns the exit status (ExitStatus.h).
int QuoteFromBus(const BusBoardOptions& options);

} // namespace Korvane::kvquote

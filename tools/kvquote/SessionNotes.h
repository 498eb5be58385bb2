// The lines kvquote writes on standard error in pipe mode when the price session is lost and
// when it is back, so a script's reader can tell a gap in the prices from a quiet market.
// The main thread feeds it what it samples of the session; a reconnect that healed between
// two samples still gives both lines, as the engine's reconnect count has moved.
#pragma once

#include <korvane/SessionStatus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::kvquote {

struct SessionSample {
    SessionStatusEnums session = Connected;
    int32_t reconnectAttempt = 0;
    int32_t reconnectAttemptLimit = 0;
    uint64_t reconnects = 0;  // reconnects reported so far
};

class SessionNotes {
public:
    // The lines this sample gives, without their line ends; empty while nothing changed.
    std::vector<std::string> Next(const SessionSample& sample);

private:
    bool m_lost = false;
    uint64_t m_reconnects = 0;  // as the last "back" line saw them
};

} // namespace Korvane::kvquote

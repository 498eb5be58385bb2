// The protocol's timings as the tests hand them down: bounds on waits for threads and answers
// kept generous, so a loaded machine never trips one, and intervals and pauses cut short, so
// no test waits for the real seconds. Keep-alives stay off the wire unless a test asks.
#pragma once

#include "support/Timings.h"

namespace Korvane::testing {

inline Timings ShortTimings()
{
    Timings t;
    t.greetingWaitMs = 10000;
    t.logonAnswerWaitMs = 10000;
    t.readerStartWaitMs = 5000;
    t.readerExitWaitMs = 5000;
    t.keepAliveIntervalMs = 60000;
    t.keepAliveStopWaitMs = 5000;
    t.reconnectPauseMs = 10;
    t.tcpConnectTimeoutMs = 5000;
    t.udpLogonIntervalMs = 100;
    t.udpKeepAliveIntervalMs = 60000;
    t.httpConnectTimeoutMs = 5000;
    t.httpReceiveTimeoutMs = 5000;
    return t;
}

} // namespace Korvane::testing

// The protocol's own time-outs, intervals and attempt counts are the defaults of Timings.
#include "support/Timings.h"

#include <gtest/gtest.h>

namespace Korvane {
namespace {

// Checks the numbers of a Timings that nobody has adjusted, so changing a default in that type
// means changing its row here too. Names ending in Ms hold milliseconds, while the attempts and
// the silence intervals are plain counts: 3 keep-alive intervals of 10000 ms make 30000 ms of
// silence.
TEST(ProtocolDefaultsTest, TimingsStartAtTheProtocolsValues)
{
    // A const object without an initialiser compiles only if its type provides the values itself,
    // through member initialisers or a constructor of its own.
    const Timings defaults;
    const struct {
        const char* name;
        int actual;
        int expected;
    } cases[] = {
        {"greeting wait", defaults.greetingWaitMs, 30000},
        {"logon answer wait", defaults.logonAnswerWaitMs, 30000},
        {"session reconnect attempts", defaults.reconnectAttempts, 12},
        {"UDP logon interval", defaults.udpLogonIntervalMs, 3000},
        {"UDP keep-alive interval and floor", defaults.udpKeepAliveIntervalMs, 60000},
        {"UDP reader end bound", defaults.udpReaderStopWaitMs, 2000},
        {"UDP logon sender end bound", defaults.udpLogonStopWaitMs, 1000},
        {"reader start wait", defaults.readerStartWaitMs, 10000},
        {"reader exit wait", defaults.readerExitWaitMs, 10000},
        {"keep-alive interval", defaults.keepAliveIntervalMs, 10000},
        {"keep-alive intervals of server silence that make a loss", defaults.serverSilenceIntervals, 3},
        {"keep-alive stop wait", defaults.keepAliveStopWaitMs, 30000},
        {"reconnect pause", defaults.reconnectPauseMs, 1000},
        {"transport reconnect attempts", defaults.defaultReconnectAttempts, 15},
        {"TCP connect attempt time-out", defaults.tcpConnectTimeoutMs, 10000},
        {"host name lookup time-out", defaults.nameLookupTimeoutMs, 10000},
        {"HTTP connect time-out", defaults.httpConnectTimeoutMs, 60000},
        {"HTTP receive time-out", defaults.httpReceiveTimeoutMs, 30000},
        {"HTTP call deadline", defaults.httpCallDeadlineMs, 120000},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists all wrong defaults, and the
    // streamed name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

} // namespace
} // namespace Korvane

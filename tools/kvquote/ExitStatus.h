// The exit statuses of kvquote and the tools that log on as it does (kvbridge), one list so
// that the same cause ends every program with the same number. Each program's help text lists
// the ones it uses.
#pragma once

namespace Korvane::kvquote {

enum ExitStatus : int {
    ExitOk = 0,
    ExitUsage = 2,
    ExitLogonRefused = 3,
    ExitServiceUnreachable = 4,
    ExitSessionLost = 5,
    ExitSimulatorFailed = 6,
    ExitNothingSubscribed = 7,
    ExitOutputFailed = 8,
    ExitBusUnreachable = 9,  // no NATS server at start, or it refused the JetStream stream
    ExitInterrupted = 130,   // SIGINT, after a clean log-off
    ExitTerminated = 143,    // SIGTERM, after a clean log-off
};

} // namespace Korvane::kvquote

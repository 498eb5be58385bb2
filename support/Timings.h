// Every time-out, interval and attempt count of the protocol in one place. The defaults are
// the protocol's values. Each object that waits takes its own copy from its owner (the engine
// hands its timings to the price session, which hands them to its connection and UDP
// channel, and to the account service calls); tests hand down shortened ones.
#pragma once

namespace Korvane {

struct Timings {
    // Price session and engine
    int greetingWaitMs = 30000;     // open: the server's greeting of a new connection
    int logonAnswerWaitMs = 30000;  // LogonAccount: the server's answer to the logon packet
    int reconnectAttempts = 12;     // the price session's reconnect attempt limit

    // UDP price channel
    int udpLogonIntervalMs = 3000;      // between two UDP logons until the server acknowledges
    int udpKeepAliveIntervalMs = 60000;  // the first keep-alive interval, and its floor
    int udpReaderStopWaitMs = 2000;     // Close: the reader's end, logged when exceeded
    int udpLogonStopWaitMs = 1000;      // StopHolePunch: the UDP logon sender's end, logged when exceeded
    int udpReceiveRetryPauseMs = 50;    // between receive errors that follow each other

    // TCP transport
    int readerStartWaitMs = 10000;      // StartReaderThread: the reader's start signal
    int readerExitWaitMs = 10000;       // CloseConnectionToServer: the reader's exit signal
    int keepAliveIntervalMs = 10000;    // between two keep-alives of the client
    int serverSilenceIntervals = 3;     // keep-alive intervals without a server byte that make a loss; 0: never
    int keepAliveStopWaitMs = 30000;    // ShutDownKeepAlive: the keep-alive thread's end
    int reconnectPauseMs = 1000;        // after each failed reconnect attempt
    int defaultReconnectAttempts = 15;  // a new QuenTcpSession's attempt limit
    int tcpConnectTimeoutMs = 10000;    // each connect attempt, so a black-holed server costs a bounded wait; 0: the system's
    int nameLookupTimeoutMs = 10000;    // the price server's host name lookup of each connect attempt

    // Account web service (the defaults of the platform HTTP layer)
    int httpConnectTimeoutMs = 60000;
    int httpReceiveTimeoutMs = 30000;
    int httpCallDeadlineMs = 120000;  // the whole call, from connect to the answer's last byte
    int httpMinBytesPerSecond = 64;   // the transfer rate floor, measured over httpRateWindowMs
    int httpRateWindowMs = 30000;

    // Logger
    int logWriterPollMs = 200;  // the writer thread drains the queue this often
    int logStopWaitMs = 5000;   // the last release waits this long for the writer
};

} // namespace Korvane

// The rules of one connection to the price server, with no thread, no lock and no clock of
// its own: which loss is handled and by whom, the packet size check, the keep-alive schedule,
// when a quiet server counts as gone, and the reconnect cycle with its attempts and pauses.
//
// The session's threads feed it what they saw (bytes, a receive that ended, a connect result,
// the time) under the session's one core lock and get back what to do, which they do after
// releasing that lock. Every input takes the time, so its tests need neither a socket nor a
// clock.
#pragma once

#include "support/Timings.h"
#include "transport/TcpRawPacket.h"

#include <korvane/SessionStatus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace Korvane {

class FrameReassembler;

struct ConnectionAction {
    enum class Kind : uint8_t {
        Deliver,          // hand frame to the packet callback
        DeliverTripped,   // hand frame (marked oversized) on, then shut the socket and end the reader
        AnswerKeepAlive,  // send the keep-alive answer with the client's clock
        SendKeepAlive,    // send a keep-alive numbered number
        ReportLoss,       // the connection is lost: handle it with reason (a disconnect thread)
    };
    Kind kind = Kind::Deliver;
    TcpFrameView frame;
    uint32_t number = 0;
    const char* reason = "";
    int64_t silentMs = 0;  // ReportLoss for silence: how long the server has been quiet
};
using ConnectionActions = std::vector<ConnectionAction>;

// What the owner of a loss does with it.
enum class LossHandling : uint8_t {
    NotConnected,    // nothing to handle: no connection, or its loss has its handler already
    Report,          // close and tell the owner
    Reconnect,       // close and start a reconnect cycle
    AttemptFailed,   // close: the connection of a reconnect attempt ended before the greeting
};

// One step of the reconnect cycle's thread.
struct CycleStep {
    enum class Kind : uint8_t {
        Wait,          // nothing to do until `until` or until the core changes
        Connect,       // make attempt `attempt` of `limit`
        CloseAttempt,  // the attempt's connection ended or was never greeted: close it
        Reconnected,   // the server greeted the new connection: report it
        GaveUp,        // every attempt failed: report the loss that started the cycle
        Done,          // the cycle is over
    };
    Kind kind = Kind::Done;
    int32_t attempt = 0;
    int32_t limit = 0;
    std::chrono::steady_clock::time_point until{};
};

class ConnectionCore {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    explicit ConnectionCore(const Timings& timings);

    // Connection
    // A connect begins: no connection until it succeeds.
    void ConnectBegins() { m_state = Disconnected; }
    // A connect succeeded: a new connection, whose number the reader carries.
    uint64_t ConnectSucceeded(TimePoint now);
    // The connection is closed on purpose (close, loss handling, destruction).
    void Closed();
    // Destruction has begun: no connect, cycle or report from now on.
    void Destroying()
    {
        m_destroying = true;
        m_lossClaimed = true;  // destruction is the one handler of whatever loss it causes
    }
    // The connection is being closed on purpose: whatever its threads find from now on is
    // no loss to report.
    void Closing() { m_lossClaimed = true; }
    bool IsDestroying() const { return m_destroying; }
    int32_t State() const { return m_state; }
    // True while generation is the live connection.
    bool IsCurrent(uint64_t generation) const { return m_state == Connected && m_generation == generation; }
    // True while a loss found on generation is one to handle: live, not being closed.
    bool IsLive(uint64_t generation) const { return IsCurrent(generation) && !m_lossClaimed; }

    // Inbound
    void EnablePacketSizeCheck(int32_t limit) { m_packetSizeLimit = limit; }
    // count bytes were received into frames' chunk buffer on connection generation: cuts the
    // chunk into frames and appends what to do with them. The frames stay valid until the
    // next chunk is received into frames.
    // receivedNs (the real-time clock) goes on every frame handed on.
    void Bytes(uint64_t generation, FrameReassembler& frames, int32_t count, TimePoint now, ConnectionActions& out,
               int64_t receivedNs = 0);
    // The first regular frame of connection generation has been handled by the owner.
    void FirstFrameHandled(uint64_t generation);
    // The reader of generation saw its receive end (the peer closed or an error).
    void ReceiveEnded(uint64_t generation, ConnectionActions& out);

    // Loss: exactly one caller handles a loss of a connection, however many find it connected.
    // With a generation, only a loss of that connection is claimed: a late report of an
    // earlier connection's failed send never ends the connection that replaced it.
    LossHandling ClaimLoss(std::optional<uint64_t> generation = std::nullopt);
    uint64_t Generation() const { return m_generation; }
    void SetReconnectMode(bool on) { m_reconnectMode = on; }
    bool InReconnect() const { return m_inReconnect; }

    // Keep-alive and silence, judged on the keep-alive thread.
    // The keep-alive thread starts: its numbering starts again, the first one is due now.
    void KeepAliveStarted(TimePoint now);
    void KeepAliveStopped() { m_keepAliveRunning = false; }
    // What is due at now: a keep-alive, or the loss of a server gone quiet. Returns when to
    // tick next, always later than now.
    TimePoint Tick(TimePoint now, ConnectionActions& out);

    // The reconnect cycle.
    void SetAttemptLimit(int32_t limit) { m_attemptLimit = limit; }
    int32_t AttemptLimit() const { return m_attemptLimit; }
    // The attempt the running cycle is at (from 1); 0 while no cycle runs.
    int32_t Attempt() const { return m_cycle == Cycle::Idle ? 0 : m_attempt; }
    // False when a cycle runs already: it then runs once more after it ends.
    bool StartCycle(TimePoint now);
    CycleStep NextCycleStep(TimePoint now);
    // The connect of the current attempt failed (no connection was made).
    void AttemptConnectFailed(TimePoint now);
    // The attempt's connection that ended or went ungreeted is closed.
    void AttemptClosed(TimePoint now);

private:
    enum class Cycle : uint8_t {
        Idle,
        Due,            // the next attempt is due at m_cycleDeadline
        Connecting,     // the cycle's thread is connecting
        Greeting,       // connected; waiting for the server's greeting until m_cycleDeadline
        AttemptEnded,   // the attempt's connection ended before the greeting
        Greeted,        // to be reported
        Exhausted,      // to be reported
        Reported,       // the cycle's thread has reported; it ends or runs once more
    };
    void EndAttempt(TimePoint now);
    int64_t SilenceLimitMs() const;

    const Timings m_timings;
    int32_t m_state = Disconnected;
    uint64_t m_generation = 0;
    bool m_lossClaimed = false;
    bool m_destroying = false;
    bool m_reconnectMode = false;
    bool m_inReconnect = false;
    int32_t m_packetSizeLimit = 0;  // 0: no check

    // Keep-alive and silence of the current connection.
    TimePoint m_lastServerByte{};
    uint32_t m_keepAliveNumber = 0;
    TimePoint m_nextKeepAlive{};
    bool m_keepAliveRunning = false;
    std::optional<TimePoint> m_lastServerKeepAlive;
    int64_t m_serverIntervalMs = 0;  // learned from the server's last two keep-alives; 0: not armed

    // Reconnect cycle.
    Cycle m_cycle = Cycle::Idle;
    bool m_runAgain = false;
    int32_t m_attempt = 0;
    int32_t m_attemptLimit;
    TimePoint m_cycleDeadline{};
    uint64_t m_attemptGeneration = 0;
};

} // namespace Korvane

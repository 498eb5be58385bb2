#include "transport/ConnectionCore.h"

#include "transport/FrameReassembler.h"
#include "transport/TransportPacketTypes.h"

#include <algorithm>

namespace Korvane {
namespace {

int64_t MillisecondsBetween(ConnectionCore::TimePoint from, ConnectionCore::TimePoint to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::chrono::milliseconds Ms(int64_t value)
{
    return std::chrono::milliseconds(value);
}

} // namespace

ConnectionCore::ConnectionCore(const Timings& timings)
    : m_timings(timings), m_attemptLimit(timings.defaultReconnectAttempts)
{
}

uint64_t ConnectionCore::ConnectSucceeded(TimePoint now)
{
    ++m_generation;
    m_state = Connected;
    m_lossClaimed = m_destroying;  // a connection made while the session is destroyed has its handler
    m_lastServerByte = now;        // silence counts from the connect
    m_lastServerKeepAlive.reset();
    m_serverIntervalMs = 0;
    if (m_cycle == Cycle::Connecting) {
        m_cycle = Cycle::Greeting;
        m_cycleDeadline = now + Ms(m_timings.greetingWaitMs);
        m_attemptGeneration = m_generation;
    }
    return m_generation;
}

void ConnectionCore::Closed()
{
    m_state = Disconnected;
    m_keepAliveRunning = false;
}

void ConnectionCore::Bytes(uint64_t generation, FrameReassembler& frames, int32_t count, TimePoint now,
                           ConnectionActions& out, int64_t receivedNs)
{
    frames.Received(count);
    // While the connection is being closed, whatever arrives is read and dropped.
    const bool current = IsCurrent(generation);
    if (current) m_lastServerByte = now;

    // The size check looks at the frame that took this chunk, once per chunk: a declared length
    // that big means the stream can no longer be trusted.
    TcpRawPacketReader& first = frames.Current();
    if (current && m_packetSizeLimit > 0 && first.IsHeaderComplete() && first.DeclaredLength() >= m_packetSizeLimit) {
        first.SetType(TransportPacketType::PacketDetectionTripped);
        ConnectionAction tripped;
        tripped.kind = ConnectionAction::Kind::DeliverTripped;
        tripped.frame = TcpFrameView(first);
        tripped.frame.receivedNs = receivedNs;
        tripped.reason = "Packet Size Check Tripped";
        out.push_back(tripped);
        return;
    }

    for (; frames.HasFrame(); frames.Advance()) {
        if (!current) continue;
        const TcpRawPacketReader& frame = frames.Current();
        switch (frame.Type()) {
        case TransportPacketType::KeepAliveAnswer:
        case TransportPacketType::TransportControl:
            break;  // the transport's own; nothing for the owner
        case TransportPacketType::KeepAlive: {
            // Two keep-alives from the server show that it sends them, and how often.
            if (m_lastServerKeepAlive) m_serverIntervalMs = std::max<int64_t>(MillisecondsBetween(*m_lastServerKeepAlive, now), 1);
            m_lastServerKeepAlive = now;
            ConnectionAction answer;
            answer.kind = ConnectionAction::Kind::AnswerKeepAlive;
            out.push_back(answer);
            break;
        }
        default: {
            // Filled where it lies: the price path makes one per frame.
            ConnectionAction& deliver = out.emplace_back();
            deliver.frame.header = {frame.Type(), static_cast<unsigned char>(frame.DeclaredLength() & 0xFF),
                                    static_cast<unsigned char>(frame.DeclaredLength() >> 8)};
            deliver.frame.body = frame.Body();
            deliver.frame.bodySize = static_cast<size_t>(frame.BodyCount());
            deliver.frame.receivedNs = receivedNs;
            break;
        }
        }
    }
}

void ConnectionCore::FirstFrameHandled(uint64_t generation)
{
    // A connection lost while its first frame was handled (a resubscription whose send failed)
    // leaves the flag to the next cycle, whose greeting must still find it.
    if (!IsCurrent(generation)) return;
    m_inReconnect = false;
    if (m_cycle == Cycle::Greeting && m_attemptGeneration == generation) m_cycle = Cycle::Greeted;
}

void ConnectionCore::ReceiveEnded(uint64_t generation, ConnectionActions& out)
{
    // A connection closed on purpose ends its reader too; that is no loss to report.
    if (!IsLive(generation)) return;
    ConnectionAction loss;
    loss.kind = ConnectionAction::Kind::ReportLoss;
    loss.reason = "Connection Closed";
    out.push_back(loss);
}

LossHandling ConnectionCore::ClaimLoss(std::optional<uint64_t> generation)
{
    if (m_state != Connected || m_lossClaimed) return LossHandling::NotConnected;
    if (generation && *generation != m_generation) return LossHandling::NotConnected;
    m_lossClaimed = true;
    if (m_cycle == Cycle::Greeting && m_attemptGeneration == m_generation) {
        // Accepted and closed before the greeting (a balancer whose back end is down): one
        // more failed attempt of the running cycle, not a reconnect.
        m_cycle = Cycle::AttemptEnded;
        return LossHandling::AttemptFailed;
    }
    return m_reconnectMode ? LossHandling::Reconnect : LossHandling::Report;
}

void ConnectionCore::KeepAliveStarted(TimePoint now)
{
    m_keepAliveRunning = true;
    m_keepAliveNumber = 0;
    m_nextKeepAlive = now;
}

int64_t ConnectionCore::SilenceLimitMs() const
{
    // Only a server that has shown it sends keep-alives can be judged by its silence: prices may
    // come over UDP while the TCP connection stays quiet for minutes.
    if (m_timings.serverSilenceIntervals <= 0 || m_serverIntervalMs <= 0) return -1;
    const int64_t interval = std::max<int64_t>(m_serverIntervalMs, m_timings.keepAliveIntervalMs);
    return int64_t{m_timings.serverSilenceIntervals} * interval;
}

ConnectionCore::TimePoint ConnectionCore::Tick(TimePoint now, ConnectionActions& out)
{
    const TimePoint idle = now + Ms(m_timings.keepAliveIntervalMs);
    if (m_state != Connected || !m_keepAliveRunning || m_lossClaimed) return idle;
    const int64_t limit = SilenceLimitMs();
    const int64_t silent = MillisecondsBetween(m_lastServerByte, now);
    if (limit > 0 && silent >= limit) {
        // A server behind a cut cable or on a frozen host still has its keep-alives accepted by
        // the kernel; only its silence tells.
        ConnectionAction loss;
        loss.kind = ConnectionAction::Kind::ReportLoss;
        loss.reason = "Server Silent";
        loss.silentMs = silent;
        out.push_back(loss);
        m_keepAliveRunning = false;
        return idle;
    }
    if (now >= m_nextKeepAlive) {
        ConnectionAction keepAlive;
        keepAlive.kind = ConnectionAction::Kind::SendKeepAlive;
        keepAlive.number = ++m_keepAliveNumber;
        out.push_back(keepAlive);
        m_nextKeepAlive = now + Ms(m_timings.keepAliveIntervalMs);
    }
    // Silence is judged at its own deadline, not only when a keep-alive is due.
    TimePoint next = m_nextKeepAlive;
    if (limit > 0) next = std::min(next, m_lastServerByte + Ms(limit));
    return std::max(next, now + Ms(1));
}

bool ConnectionCore::StartCycle(TimePoint now)
{
    if (m_cycle != Cycle::Idle) {
        // A loss found while a cycle runs is that cycle's to take up: it runs once more, so a
        // loss of the connection it has just made is never dropped.
        m_runAgain = true;
        return false;
    }
    m_cycle = Cycle::Due;
    m_cycleDeadline = now;
    m_attempt = 0;
    m_runAgain = false;
    m_inReconnect = true;
    return true;
}

CycleStep ConnectionCore::NextCycleStep(TimePoint now)
{
    CycleStep step;
    step.limit = m_attemptLimit;
    step.attempt = m_attempt;
    if (m_destroying) {
        m_cycle = Cycle::Idle;
        return step;  // Done: the owner is going away, no report
    }
    switch (m_cycle) {
    case Cycle::Idle:
        return step;
    case Cycle::Due:
        if (m_attempt >= m_attemptLimit) {
            m_cycle = Cycle::Reported;
            step.kind = CycleStep::Kind::GaveUp;
            return step;
        }
        if (now < m_cycleDeadline) {
            step.kind = CycleStep::Kind::Wait;
            step.until = m_cycleDeadline;
            return step;
        }
        ++m_attempt;
        m_state = Reconnecting;
        m_cycle = Cycle::Connecting;
        step.kind = CycleStep::Kind::Connect;
        step.attempt = m_attempt;
        return step;
    case Cycle::Connecting:
        // The cycle's own thread is connecting; nothing else moves the cycle meanwhile.
        step.kind = CycleStep::Kind::Wait;
        step.until = now + Ms(m_timings.reconnectPauseMs);
        return step;
    case Cycle::Greeting:
        if (now < m_cycleDeadline) {
            step.kind = CycleStep::Kind::Wait;
            step.until = m_cycleDeadline;
            return step;
        }
        // Connected but never greeted: the attempt failed. Its loss is the cycle's to handle.
        m_lossClaimed = true;
        m_cycle = Cycle::AttemptEnded;
        step.kind = CycleStep::Kind::CloseAttempt;
        return step;
    case Cycle::AttemptEnded:
        step.kind = CycleStep::Kind::CloseAttempt;
        return step;
    case Cycle::Greeted:
        m_cycle = Cycle::Reported;
        step.kind = CycleStep::Kind::Reconnected;
        return step;
    case Cycle::Exhausted:
        m_cycle = Cycle::Reported;
        step.kind = CycleStep::Kind::GaveUp;
        return step;
    case Cycle::Reported:
        m_cycle = Cycle::Idle;
        // A loss that the cycle has already healed needs no cycle: a live connection is never
        // replaced.
        if (m_runAgain && m_state != Connected && StartCycle(now)) return NextCycleStep(now);
        m_runAgain = false;
        return step;
    }
    return step;
}

void ConnectionCore::AttemptConnectFailed(TimePoint now)
{
    if (m_cycle == Cycle::Connecting) EndAttempt(now);
}

void ConnectionCore::AttemptClosed(TimePoint now)
{
    if (m_cycle == Cycle::AttemptEnded) EndAttempt(now);
}

void ConnectionCore::EndAttempt(TimePoint now)
{
    if (m_attempt >= m_attemptLimit) {
        m_cycle = Cycle::Exhausted;
        return;
    }
    m_cycle = Cycle::Due;
    m_cycleDeadline = now + Ms(m_timings.reconnectPauseMs);
}

} // namespace Korvane

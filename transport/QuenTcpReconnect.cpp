// Loss handling and reconnection: the one handler of each loss, and the reconnect cycle's
// thread, which carries out the core's steps (attempts, pauses, the wait for the greeting).
#include "transport/QuenTcpSession.h"

#include "support/CallOutScope.h"
#include "support/HalLogger.h"

namespace Korvane {

void QuenTcpSession::fireDisconnect(const std::string& reason)
{
    HandleLoss(std::nullopt, reason);
}

void QuenTcpSession::HandleLoss(std::optional<uint64_t> generation, const std::string& reason)
{
    CallOutScope session(this);
    Trace("fireDisconnect Enter Reason(" + reason + ")");
    LossHandling handling;
    {
        // Exactly one caller handles a loss of a connection, however many find it connected.
        std::lock_guard<std::mutex> guard(m_coreLock);
        handling = m_core.ClaimLoss(generation);
        if (handling == LossHandling::Report || handling == LossHandling::Reconnect) m_lastLossReason = reason;
    }
    if (handling == LossHandling::NotConnected) {
        Trace("fireDisconnect Was Not Connected.");
        Trace("fireDisconnect Leave.");
        return;
    }
    Trace("fireDisconnect Was Connected.");
    CloseConnectionToServer();
    switch (handling) {
    case LossHandling::Report:
        Trace("fireDisconnect was Not In Reconnect.");
        // The owner that is destroying the session gets no more reports.
        if (OnDisconnectedCallback != nullptr && !IsDestroying()) {
            OnDisconnectedCallback(m_caller, this, reason);
            if (session.ObjectDestroyed()) return;
        }
        break;
    case LossHandling::Reconnect:
        if (IsDestroying()) break;
        Trace("fireDisconnect Fire Reconnect Thread");
        m_threads.Start([this] { ReconnectThreadProc(); });
        break;
    case LossHandling::AttemptFailed:
        // The connection of a reconnect attempt, closed before its greeting: the cycle counts it.
        m_coreChanged.notify_all();
        break;
    case LossHandling::NotConnected:
        break;
    }
    Trace("fireDisconnect Leave.");
}

void QuenTcpSession::ReconnectThreadProc()
{
    Trace("ReconnectThreadProc Enter.");
    bool started;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        started = m_core.StartCycle(std::chrono::steady_clock::now());
    }
    if (!started) {
        Trace("ReconnectThreadProc Leave Already Reconneconnecting.");
        return;
    }
    RunReconnectCycle();
}

void QuenTcpSession::RunReconnectCycle()
{
    CallOutScope session(this);
    std::unique_lock<std::mutex> lock(m_coreLock);
    for (;;) {
        const CycleStep step = m_core.NextCycleStep(std::chrono::steady_clock::now());
        if (step.kind == CycleStep::Kind::Done) return;
        if (step.kind == CycleStep::Kind::Wait) {
            // Interruptible: destruction, a greeting or an ended attempt wake the cycle at once.
            m_coreChanged.wait_until(lock, step.until);
            continue;
        }
        lock.unlock();
        switch (step.kind) {
        case CycleStep::Kind::Connect: {
            Trace("ReconnectThreadProc Reconnect Attempt Try(" + std::to_string(step.attempt) + ") outof(" +
                  std::to_string(step.limit) + ")");
            if (OnReconnectingCallback != nullptr) {
                OnReconnectingCallback(m_caller, this, step.attempt, step.limit);
                if (session.ObjectDestroyed()) return;
            }
            // Not cancelled by the owner's signal, which a cancelled call may leave raised;
            // destruction ends the attempt by shutting its socket.
            const bool connected = Connect(nullptr) == Connected;
            if (session.ObjectDestroyed()) return;
            if (!connected) {
                CloseConnectionToServer();  // also closes the failed attempt's socket
                lock.lock();
                m_core.AttemptConnectFailed(std::chrono::steady_clock::now());
                continue;
            }
            // Connected: reconnected once the server greets it (in reconnect stays set until
            // the first frame of the new connection is handled).
            break;
        }
        case CycleStep::Kind::CloseAttempt:
            CloseConnectionToServer();
            lock.lock();
            m_core.AttemptClosed(std::chrono::steady_clock::now());
            continue;
        case CycleStep::Kind::Reconnected:
            if (OnReconnectedCallback != nullptr) {
                Trace("ReconnectThreadProc Reconnected.");
                OnReconnectedCallback(m_caller, this, "Reconnected");
                if (session.ObjectDestroyed()) return;
            }
            Trace("ReconnectThreadProc Leave.");
            break;
        case CycleStep::Kind::GaveUp:
            if (OnDisconnectedCallback != nullptr) {
                // Reported once, with the reason of the loss that started the cycle.
                Trace("ReconnectThreadProc Was Not Able To Reconnect.");
                OnDisconnectedCallback(m_caller, this, GetLastLossReason());
                if (session.ObjectDestroyed()) return;
            }
            break;
        case CycleStep::Kind::Wait:
        case CycleStep::Kind::Done:
            break;
        }
        lock.lock();
    }
}

} // namespace Korvane

// Loss handling and reconnection.
#include "transport/QuenTcpSession.h"

#include "support/HalLogger.h"

namespace Korvane {

void QuenTcpSession::fireDisconnect(const std::string& reason)
{
    Trace("fireDisconnect Enter Reason(" + reason + ")");
    // Exactly one caller handles a loss of a connection, however many find it connected.
    if (m_state.load() == Connected && ClaimLoss()) {
        Trace("fireDisconnect Was Connected.");
        SetLastLossReason(reason);
        CloseConnectionToServer();
        bool reconnect;
        {
            std::lock_guard<std::mutex> guard(m_lifecycleLock);
            reconnect = m_lifecycle.reconnectMode && !m_lifecycle.destroying;
        }
        if (!reconnect) {
            Trace("fireDisconnect was Not In Reconnect.");
            // The owner that is destroying the session gets no more reports.
            if (OnDisconnectedCallback != nullptr && !IsDestroying()) {
                OnDisconnectedCallback(m_caller.load(), this, reason);
            }
        } else {
            Trace("fireDisconnect Fire Reconnect Thread");
            m_threads.Start([this] { ReconnectThreadProc(); });
        }
    } else {
        Trace("fireDisconnect Was Not Connected.");
    }
    Trace("fireDisconnect Leave.");
}

void QuenTcpSession::ReconnectThreadProc()
{
    Trace("ReconnectThreadProc Enter.");
    bool alreadyRunning;
    {
        // A loss found while a cycle runs is that cycle's to take up: it runs once more, so a
        // loss of the connection it has just made is never dropped.
        std::lock_guard<std::mutex> guard(m_lifecycleLock);
        alreadyRunning = m_lifecycle.cycle != ReconnectCycle::Idle;
        m_lifecycle.cycle = alreadyRunning ? ReconnectCycle::RunAgain : ReconnectCycle::Running;
    }
    if (alreadyRunning) {
        Trace("ReconnectThreadProc Leave Already Reconneconnecting.");
        return;
    }
    for (;;) {
        // A loss that the cycle before has already healed needs no cycle: a live connection
        // is never replaced, or its socket and reader would be left behind.
        if (m_state.load() != Connected) RunReconnectCycle();
        std::lock_guard<std::mutex> guard(m_lifecycleLock);
        if (m_lifecycle.cycle != ReconnectCycle::RunAgain || m_lifecycle.destroying) {
            m_lifecycle.cycle = ReconnectCycle::Idle;
            break;
        }
        m_lifecycle.cycle = ReconnectCycle::Running;
    }
}

void QuenTcpSession::RunReconnectCycle()
{
    m_inReconnect = true;
    m_reconnectAttemptCount = 0;
    const int32_t limit = m_reconnectAttemptLimit.load();
    bool reconnected = false;
    for (int32_t attempt = 1; m_reconnectAttemptCount.load() < limit && !IsDestroying(); ++attempt) {
        ++m_reconnectAttemptCount;
        m_state = Reconnecting;
        Trace("ReconnectThreadProc Reconnect Attempt Try(" + std::to_string(attempt) + ") outof(" +
              std::to_string(limit) + ")");
        if (ConnectToServer() == Connected) {
            reconnected = true;
            break;
        }
        CloseConnectionToServer();  // also closes the failed attempt's socket
        // Interruptible, so destroying the session ends the cycle at once.
        if (PauseUnlessDestroyed(std::chrono::milliseconds(m_timings.reconnectPauseMs))) break;
    }

    if (IsDestroying()) {
        // The owner is going away: no report.
    } else if (reconnected) {
        // In reconnect stays set until the first frame of the new connection is handled.
        if (OnReconnectedCallback != nullptr) {
            Trace("ReconnectThreadProc Reconnected.");
            OnReconnectedCallback(m_caller.load(), this, "Reconnected");
        }
        Trace("ReconnectThreadProc Leave.");
    } else if (OnDisconnectedCallback != nullptr) {
        // Reported once, with the reason of the loss that started the cycle.
        Trace("ReconnectThreadProc Was Not Able To Reconnect.");
        OnDisconnectedCallback(m_caller.load(), this, GetLastLossReason());
    }
}

} // namespace Korvane

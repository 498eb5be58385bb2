// Loss handling and reconnection.
#include "transport/QuenTcpSession.h"

#include "support/HalLogger.h"

namespace Korvane {

void QuenTcpSession::fireDisconnect(const std::string& reason)
{
    Trace("fireDisconnect Enter Reason(" + reason + ")");
    // Exactly one caller handles a loss of a connection, however many find it connected.
    if (m_state.load() == Connected && !m_lossClaimed.exchange(true)) {
        Trace("fireDisconnect Was Connected.");
        SetLastLossReason(reason);
        CloseConnectionToServer();
        if (!m_reconnectMode.load() || m_destroying.load()) {
            Trace("fireDisconnect was Not In Reconnect.");
            // The owner that is destroying the session gets no more reports.
            if (OnDisconnectedCallback != nullptr && !m_destroying.load()) {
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
    // Asked for before the test: a cycle that is just finishing sees the request and runs
    // once more, so a loss of the connection it has just made is never dropped.
    m_reconnectRequested = true;
    if (m_reconnectCycleRunning.exchange(true)) {
        Trace("ReconnectThreadProc Leave Already Reconneconnecting.");
        return;
    }
    for (;;) {
        m_reconnectRequested = false;
        RunReconnectCycle();
        m_reconnectCycleRunning = false;
        if (!m_reconnectRequested.load() || m_destroying.load() || m_reconnectCycleRunning.exchange(true)) break;
    }
}

void QuenTcpSession::RunReconnectCycle()
{
    m_inReconnect = true;
    m_reconnectAttemptCount = 0;
    const int32_t limit = m_reconnectAttemptLimit.load();
    bool reconnected = false;
    for (int32_t attempt = 1; m_reconnectAttemptCount.load() < limit && !m_destroying.load(); ++attempt) {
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
        if (m_destroyEvent.Wait(std::chrono::milliseconds(m_timings.reconnectPauseMs))) break;
    }

    if (m_destroying.load()) {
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

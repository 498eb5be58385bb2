// Keep-alive: a numbered 0xFE frame at every interval while connected, the answer to the
// server's keep-alives, and the loss of a server that has gone quiet, all as the core decides.
#include "transport/QuenTcpSession.h"

#include "support/CallOutScope.h"
#include "support/HalLogger.h"

#include <array>
#include <chrono>

namespace Korvane {
namespace {

std::array<unsigned char, 4> LittleEndian32(uint32_t value)
{
    return {static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
            static_cast<unsigned char>((value >> 16) & 0xFF), static_cast<unsigned char>((value >> 24) & 0xFF)};
}

} // namespace

void QuenTcpSession::SetSendKeepAlive(bool on)
{
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        m_keepAliveWanted = on;
    }
    ApplySendKeepAlive(on);
}

void QuenTcpSession::ApplySendKeepAlive(bool on)
{
    Trace(std::string("SetSendKeepAlive Enter Value(") + (on ? "1" : "0") + ")");
    bool running;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        running = m_keepAliveThread != nullptr;
    }
    if (!on && running) ShutDownKeepAlive();
    if (on) {
        std::unique_ptr<OwnedThread> ended;
        {
            std::lock_guard<std::mutex> guard(m_coreLock);
            // A thread that ended by itself (its connection went away) is replaced.
            if (m_keepAliveThread && m_keepAliveThread->IsFinished()) {
                ended = std::move(m_keepAliveThread);
                m_keepAliveStopEvent.reset();
            }
            if (!m_keepAliveThread && !m_core.IsDestroying()) {
                auto stopEvent = std::make_shared<platform::Event>(platform::Event::Mode::AutoReset);
                m_keepAliveStopEvent = stopEvent;
                // The numbering starts again with every keep-alive thread.
                m_core.KeepAliveStarted(std::chrono::steady_clock::now());
                m_keepAliveThread = std::make_unique<OwnedThread>([this, stopEvent] { KeepAliveThreadProc(stopEvent); });
            }
        }
        // The ended thread is joined here, unless it is this thread, which never joins itself.
        if (ended && ended->IsCurrentThread()) m_threads.Adopt(std::move(ended));
    }
    Trace("SetSendKeepAlive Leave");
}

void QuenTcpSession::KeepAliveThreadProc(const std::shared_ptr<platform::Event>& stopEvent)
{
    CallOutScope session(this);
    ConnectionActions actions;
    for (;;) {
        actions.clear();
        const auto now = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point next;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> guard(m_coreLock);
            if (!m_keepAliveWanted || m_core.State() != Connected) return;
            next = m_core.Tick(now, actions);
            generation = m_core.Generation();
        }
        for (const ConnectionAction& action : actions) {
            if (action.kind == ConnectionAction::Kind::SendKeepAlive) {
                const auto body = LittleEndian32(action.number);
                SendPacket(TransportPacketType::KeepAlive, static_cast<int32_t>(body.size()), body.data());
                if (session.ObjectDestroyed()) return;
            } else if (action.kind == ConnectionAction::Kind::ReportLoss) {
                Trace("KeepAliveThreadProc No Byte From Server For(" + std::to_string(action.silentMs) +
                      " ms) Treating The Link As Lost");
                HandleLoss(generation, action.reason);
                return;
            }
        }
        if (stopEvent->Wait(std::chrono::duration_cast<std::chrono::milliseconds>(next - now))) return;
    }
}

void QuenTcpSession::ShutDownKeepAlive()
{
    Trace("ShutDownKeepAlive Enter");
    std::unique_ptr<OwnedThread> thread;
    std::shared_ptr<platform::Event> stopEvent;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        thread = std::move(m_keepAliveThread);
        stopEvent = std::move(m_keepAliveStopEvent);
        m_core.KeepAliveStopped();
    }
    if (stopEvent) stopEvent->Set();
    if (thread && thread->IsCurrentThread()) {
        // A failed keep-alive send led here: the thread finds the stop signal when it returns
        // to its loop and ends; it is joined later.
        m_threads.Adopt(std::move(thread));
        Trace("ShutDownKeepAlive Leave");
        return;
    }
    Trace("ShutDownKeepAlive Waiting On Thread To Die");
    if (thread && !thread->WaitFinished(std::chrono::milliseconds(m_timings.keepAliveStopWaitMs))) {
        Trace("ShutDownKeepAlive Thread Did Not Die.  Killing Thread");
        // The thread can only be held in a send (its own or that of the sender it waits for);
        // shutting the socket down ends that send, and the thread ends with its send lock
        // released.
        if (const SharedLink link = CurrentLink()) link->socket.Shutdown();
    }
    thread.reset();  // joins
    Trace("ShutDownKeepAlive Handles Closed");
    Trace("ShutDownKeepAlive Leave");
}

void QuenTcpSession::AnswerKeepAlive()
{
    try {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto seconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
        const auto body = LittleEndian32(static_cast<uint32_t>(seconds & 0xFFFFFFFFu));
        SendPacket(TransportPacketType::KeepAliveAnswer, static_cast<int32_t>(body.size()), body.data());
    } catch (...) {
    }
}

} // namespace Korvane

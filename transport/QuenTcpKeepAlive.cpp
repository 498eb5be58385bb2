// Keep-alive: a numbered 0xFE frame at every interval while connected, and the answer to the
// server's keep-alives.
#include "transport/QuenTcpSession.h"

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
    m_keepAliveWanted = on;
    ApplySendKeepAlive(on);
}

void QuenTcpSession::ApplySendKeepAlive(bool on)
{
    Trace(std::string("SetSendKeepAlive Enter Value(") + (on ? "1" : "0") + ")");
    bool running;
    {
        std::lock_guard<std::mutex> guard(m_keepAliveLock);
        running = m_keepAliveThread != nullptr;
    }
    if (!on && running) ShutDownKeepAlive();
    if (on) {
        std::unique_ptr<OwnedThread> ended;
        {
            std::lock_guard<std::mutex> guard(m_keepAliveLock);
            // A thread that ended by itself (its connection went away) is replaced.
            if (m_keepAliveThread && m_keepAliveThread->IsFinished()) {
                ended = std::move(m_keepAliveThread);
                m_keepAliveStopEvent.reset();
            }
            if (!m_keepAliveThread && !IsDestroying()) {
                auto stopEvent = std::make_shared<platform::Event>(platform::Event::Mode::AutoReset);
                m_keepAliveStopEvent = stopEvent;
                m_keepAliveThread = std::make_unique<OwnedThread>([this, stopEvent] { KeepAliveThreadProc(stopEvent); });
            }
        }
        // The ended thread is joined here, unless it is this thread, which never joins itself.
        if (ended && ended->IsCurrentThread()) m_threads.Adopt(std::move(ended));
    }
    Trace("SetSendKeepAlive Leave");
}

void QuenTcpSession::KeepAliveThreadProc(std::shared_ptr<platform::Event> stopEvent)
{
    uint32_t sequence = 0;
    while (m_keepAliveWanted.load() && m_state.load() == Connected) {
        ++sequence;
        const auto body = LittleEndian32(sequence);
        SendPacket(TransportPacketType::KeepAlive, static_cast<int32_t>(body.size()), body.data());
        const auto interval = std::chrono::milliseconds(m_timings.keepAliveIntervalMs);
        if (stopEvent->Wait(interval) || !m_keepAliveWanted.load()) break;
        if (m_state.load() == Connected && ServerIsSilent()) {
            // A server behind a cut cable or on a frozen host still has its keep-alives
            // accepted by the kernel; only its silence tells.
            fireDisconnect("Server Silent");
            break;
        }
    }
}

namespace {

int64_t SteadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

void QuenTcpSession::NoteServerByte()
{
    m_lastServerByteMs = SteadyNowMs();
}

bool QuenTcpSession::ServerIsSilent()
{
    if (m_timings.serverSilenceIntervals <= 0) return false;
    const int64_t limit = int64_t{m_timings.serverSilenceIntervals} * m_timings.keepAliveIntervalMs;
    const int64_t silent = SteadyNowMs() - m_lastServerByteMs.load();
    if (silent < limit) return false;
    Trace("KeepAliveThreadProc No Byte From Server For(" + std::to_string(silent) + " ms) Treating The Link As Lost");
    return true;
}

void QuenTcpSession::ShutDownKeepAlive()
{
    Trace("ShutDownKeepAlive Enter");
    std::unique_ptr<OwnedThread> thread;
    std::shared_ptr<platform::Event> stopEvent;
    {
        std::lock_guard<std::mutex> guard(m_keepAliveLock);
        thread = std::move(m_keepAliveThread);
        stopEvent = std::move(m_keepAliveStopEvent);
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
        if (const SharedSocket socket = CurrentSocket()) socket->Shutdown();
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

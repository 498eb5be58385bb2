// The reader thread: receives chunks, has the core cut them into frames, and carries out what
// the core decided for each frame once the core lock is released.
#include "transport/QuenTcpSession.h"

#include "support/CallOutScope.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "transport/FrameReassembler.h"

namespace Korvane {

void QuenTcpSession::StartReaderThread(const SharedLink& link)
{
    Trace("StartReaderThread Enter");
    auto signals = std::make_shared<ReaderSignals>();
    std::unique_ptr<OwnedThread> previous;
    {
        // Held while the thread starts, so a reader that closes the connection at once finds
        // itself as the current reader.
        std::lock_guard<std::mutex> guard(m_coreLock);
        previous = std::move(m_reader);
        m_readerSignals = signals;
        m_reader = std::make_unique<OwnedThread>([this, link, signals] { SocketReaderThreadProc(link, signals); });
    }
    if (previous) m_threads.Adopt(std::move(previous));
    signals->started.Wait(std::chrono::milliseconds(m_timings.readerStartWaitMs));
    signals->started.Reset();
    Trace("StartReaderThread Leave");
}

void QuenTcpSession::SocketReaderThreadProc(const SharedLink& link, const std::shared_ptr<ReaderSignals>& signals)
{
    // Set when a packet callback destroys the session: the thread then touches nothing of it.
    CallOutScope session(this);
    Trace("SocketReaderThreadProc Enter.");
    signals->started.Set();
    const uint64_t generation = link->generation;
    bool firstFrameHandled = false;
    try {
        FrameReassembler frames(link->chunkBytes);
        ConnectionActions actions;
        while (link->running.load(std::memory_order_relaxed)) {
            const int64_t received = link->socket.Receive(frames.ChunkBuffer(), static_cast<size_t>(frames.Capacity()));
            actions.clear();
            if (received <= 0) {
                // A receive that failed (a reset) is a loss in the system's words; only the end
                // of the stream is "Connection Closed".
                const std::string failure = received < 0 ? GetLastErrorText() : std::string();
                Trace("SocketReaderThreadProc recv Exited with no bytes read.");
                {
                    std::lock_guard<std::mutex> guard(m_coreLock);
                    m_core.ReceiveEnded(generation, actions);
                }
                if (!actions.empty()) StartDisconnectThread(generation, failure.empty() ? actions.front().reason : failure);
                break;
            }
            // One clock read per chunk: every price of it carries the moment its receive returned.
            const int64_t receivedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count();
            {
                std::lock_guard<std::mutex> guard(m_coreLock);
                m_core.Bytes(generation, frames, static_cast<int32_t>(received), std::chrono::steady_clock::now(), actions,
                             receivedNs);
            }
            for (const ConnectionAction& action : actions) {
                // Once the connection is being closed, the rest of the chunk is dropped.
                if (!link->running.load(std::memory_order_relaxed)) break;
                switch (action.kind) {
                case ConnectionAction::Kind::Deliver:
                    DeliverPacket(action.frame);
                    if (session.ObjectDestroyed()) return;
                    if (!firstFrameHandled) {
                        // The first frame of a connection made by a reconnect cycle is its
                        // greeting: the cycle counts as reconnected from here.
                        firstFrameHandled = true;
                        {
                            std::lock_guard<std::mutex> guard(m_coreLock);
                            m_core.FirstFrameHandled(generation);
                        }
                        m_coreChanged.notify_all();
                    }
                    break;
                case ConnectionAction::Kind::AnswerKeepAlive:
                    AnswerKeepAlive();
                    if (session.ObjectDestroyed()) return;
                    break;
                case ConnectionAction::Kind::DeliverTripped: {
                    DeliverPacket(action.frame);
                    if (session.ObjectDestroyed()) return;
                    BreakConnection();
                    bool live;
                    {
                        std::lock_guard<std::mutex> guard(m_coreLock);
                        live = m_core.IsLive(generation);
                    }
                    // The stream cannot be read past this frame: the loss is handled now, not
                    // when a later send happens to fail.
                    if (live) StartDisconnectThread(generation, action.reason);
                    signals->exited.Set();
                    return;
                }
                case ConnectionAction::Kind::SendKeepAlive:
                case ConnectionAction::Kind::ReportLoss:
                    break;  // the keep-alive thread's
                }
            }
        }
    } catch (HalException* e) {
        delete e;
        if (session.ObjectDestroyed()) return;
        ReaderFailed(generation);
    } catch (...) {
        if (session.ObjectDestroyed()) return;
        ReaderFailed(generation);
    }
    // Only this reader's own pair; the reassembler and its partial frame are gone by now.
    signals->exited.Set();
}

void QuenTcpSession::ReaderFailed(uint64_t generation)
{
    const std::string reason = GetLastErrorText();  // this thread's, before anything else runs
    Trace("SocketReaderThreadProc Exception.");
    bool live;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        live = m_core.IsLive(generation);
    }
    if (live) StartDisconnectThread(generation, reason);
}

void QuenTcpSession::DeliverPacket(const TcpFrameView& frame)
{
    if (OnPacketCallback == nullptr) return;
    try {
        OnPacketCallback(m_caller, this, frame);
    } catch (HalException* e) {
        delete e;
        throw new HalException("Error Processing Packet in OnNewPacket");
    } catch (...) {
        throw new HalException("Error Processing Packet in OnNewPacket");
    }
}

void QuenTcpSession::StartDisconnectThread(uint64_t generation, const std::string& reason)
{
    m_threads.Start([this, generation, reason] { ReaderDisconnectThreadProc(generation, reason); });
}

void QuenTcpSession::ReaderDisconnectThreadProc(uint64_t generation, std::string reason)
{
    Trace("ReaderDisconnectThreadProc Enter.");
    HandleLoss(generation, reason);
}

} // namespace Korvane

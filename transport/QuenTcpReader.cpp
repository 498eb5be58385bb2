// The reader thread: cuts the inbound stream into frames and hands them on by type.
#include "transport/QuenTcpSession.h"

#include "support/HalException.h"
#include "support/HalLogger.h"
#include "transport/FrameReassembler.h"

namespace Korvane {

void QuenTcpSession::StartReaderThread()
{
    Trace("StartReaderThread Enter");
    auto signals = std::make_shared<ReaderSignals>();
    const SharedSocket socket = CurrentSocket();
    const uint64_t generation = m_connectionGeneration.load();
    std::unique_ptr<OwnedThread> previous;
    {
        // Held while the thread starts, so a reader that closes the connection at once finds
        // itself as the current reader.
        std::lock_guard<std::mutex> guard(m_readerLock);
        previous = std::move(m_reader);
        m_readerSignals = signals;
        m_reader = std::make_unique<OwnedThread>(
            [this, socket, signals, generation] { SocketReaderThreadProc(socket, signals, generation); });
    }
    if (previous) m_threads.Adopt(std::move(previous));
    signals->started.Wait(std::chrono::milliseconds(m_timings.readerStartWaitMs));
    signals->started.Reset();
    Trace("StartReaderThread Leave");
}

bool QuenTcpSession::IsCurrentConnection(uint64_t generation) const
{
    // A reader of an earlier connection never acts on a newer one.
    return m_state.load() == Connected && m_connectionGeneration.load() == generation;
}

bool QuenTcpSession::IsLossOf(uint64_t generation) const
{
    // A connection that is being closed on purpose (CloseConnectionToServer, destruction)
    // ends its reader too; that is no loss to report.
    return IsCurrentConnection(generation) && !m_stopDelivering.load() && !IsDestroying();
}

void QuenTcpSession::SocketReaderThreadProc(SharedSocket socket, std::shared_ptr<ReaderSignals> signals,
                                            uint64_t generation)
{
    Trace("SocketReaderThreadProc Enter.");
    signals->started.Set();
    try {
        FrameReassembler frames(TransferSize);
        while (IsCurrentConnection(generation)) {
            const int64_t received = socket ? socket->Receive(frames.ChunkBuffer(), static_cast<size_t>(frames.Capacity())) : -1;
            if (received <= 0) {
                Trace("SocketReaderThreadProc recv Exited with no bytes read.");
                if (IsLossOf(generation)) StartDisconnectThread("Connection Closed");
                break;
            }
            frames.Received(static_cast<int32_t>(received));
            NoteServerByte();

            // The size check looks at the reader that took this chunk, once per chunk.
            TcpRawPacketReader& current = frames.Current();
            if (m_packetSizeCheck.load() && current.IsHeaderComplete() &&
                current.DeclaredLength() >= m_packetSizeLimit.load()) {
                current.SetType(TransportPacketType::PacketDetectionTripped);
                DeliverPacket(TcpFrameView(current));
                BreakConnection();
                // The stream cannot be read past this frame: the loss is handled now, not when
                // a later send happens to fail.
                if (IsLossOf(generation)) StartDisconnectThread("Packet Size Check Tripped");
                break;
            }

            while (frames.HasFrame()) {
                // While the connection is being closed, whatever arrives is read and dropped.
                if (IsCurrentConnection(generation) && !m_stopDelivering.load()) HandleFrame(frames, generation);
                frames.Advance();
            }
        }
    } catch (HalException* e) {
        delete e;
        Trace("SocketReaderThreadProc Exception.");
        if (IsLossOf(generation)) StartDisconnectThread(GetLastErrorText());
    } catch (...) {
        Trace("SocketReaderThreadProc Exception.");
        if (IsLossOf(generation)) StartDisconnectThread(GetLastErrorText());
    }
    // Only this reader's own pair; the reassembler and its partial frame are gone by now.
    signals->exited.Set();
}

void QuenTcpSession::HandleFrame(FrameReassembler& frames, uint64_t generation)
{
    switch (frames.Current().Type()) {
    case TransportPacketType::KeepAliveAnswer:
        break;  // the server's answer carries nothing for us
    case TransportPacketType::KeepAlive:
        AnswerKeepAlive();
        break;
    case TransportPacketType::TransportControl:
        break;
    default:
        DeliverPacket(TcpFrameView(frames.Current()));
        // The first frame after a reconnect has been handled: the cycle is over. Unless the
        // connection was lost while the frame was handled (a resubscription whose send
        // failed): the flag then belongs to the next cycle, whose greeting must still find it.
        if (IsCurrentConnection(generation)) m_inReconnect = false;
        break;
    }
}

void QuenTcpSession::DeliverPacket(const TcpFrameView& frame)
{
    if (OnPacketCallback == nullptr || m_state.load() == Disconnected) return;
    try {
        OnPacketCallback(m_caller.load(), this, frame);
    } catch (HalException* e) {
        delete e;
        throw new HalException("Error Processing Packet in OnNewPacket");
    } catch (...) {
        throw new HalException("Error Processing Packet in OnNewPacket");
    }
}

void QuenTcpSession::StartDisconnectThread(const std::string& reason)
{
    m_threads.Start([this, reason] { ReaderDisconnectThreadProc(reason); });
}

void QuenTcpSession::ReaderDisconnectThreadProc(std::string reason)
{
    Trace("ReaderDisconnectThreadProc Enter.");
    fireDisconnect(reason);
}

} // namespace Korvane

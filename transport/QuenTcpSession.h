// The library's TCP connection to the price server: connects one socket, runs a reader thread
// that cuts the inbound stream into frames and hands them to the packet callback, sends frames
// under a lock, keeps the connection alive and, in reconnect mode, brings it back after a loss.
//
// Ownership: the session owns every thread it starts (reader, keep-alive, disconnect,
// reconnect) and joins them all in its destructor, which only the owner's thread may call.
// A socket is closed only when no thread can still use its descriptor: the reader holds a
// share of its connection's socket, and threads are woken by shutting the socket down.
#pragma once

#include "platform/Event.h"
#include "platform/TcpSocket.h"
#include "support/Timings.h"
#include "transport/OwnedThreads.h"
#include "transport/TcpRawPacket.h"
#include "transport/TransportPacketTypes.h"

#include <korvane/SessionStatus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Korvane {

class FrameReassembler;
class HalLogger;

class QuenTcpSession {
public:
    using ConnectedCallback = void (*)(void* caller, QuenTcpSession* session);
    using DisconnectedCallback = void (*)(void* caller, QuenTcpSession* session, std::string reason);
    // The callee owns the packet and deletes it.
    // Gets every frame the reader cuts, valid only during the call.
    using PacketCallback = void (*)(void* caller, QuenTcpSession* session, const TcpFrameView& frame);
    using ReconnectedCallback = void (*)(void* caller, QuenTcpSession* session, std::string reason);

    static constexpr int32_t TransferSize = 60000;
    static constexpr int32_t PacketSizeLimit = 300;

    // Every wait, interval and attempt limit comes from timings, as the owner hands them down.
    QuenTcpSession(const std::string& host, int32_t port, const Timings& timings = Timings{});
    virtual ~QuenTcpSession();
    QuenTcpSession(const QuenTcpSession&) = delete;
    QuenTcpSession& operator=(const QuenTcpSession&) = delete;

    void SetCaller(void* caller) { m_caller.store(caller); }

    // Returns the state afterwards: Connected or Disconnected.
    int32_t ConnectToServer();
    // Sends one frame; returns the bytes written (3 + length), 0 when nothing was sent.
    int32_t SendPacket(uint8_t type, int32_t length, const unsigned char* data);
    // Sends frames of one type, whose bodies lie back to back in bodies with the given lengths,
    // in order and in as few sends as the socket takes, with the send lock held throughout so
    // no other frame comes between them. Returns how many of them, from the first, went out
    // whole; a body longer than a frame holds ends the run before it.
    size_t SendPackets(uint8_t type, const unsigned char* bodies, const std::vector<int32_t>& lengths);
    void CloseConnectionToServer();
    // Shuts the socket down if connected, without waiting; the reader then ends.
    void BreakConnection();
    int32_t GetConnectionState() const { return m_state.load(); }

    void SetReconnectMode(bool on);
    bool IsInReconnect() const { return m_inReconnect.load(); }
    void SetReconnectAttempts(int32_t attempts) { m_reconnectAttemptLimit.store(attempts); }
    // The attempt the running reconnect cycle is at (from 1), and the cycle's limit.
    int32_t GetReconnectAttempt() const { return m_reconnectAttemptCount.load(); }
    int32_t GetReconnectAttemptLimit() const { return m_reconnectAttemptLimit.load(); }
    void EnablePacketSizeCheck();

    void SetSendKeepAlive(bool on);
    void ShutDownKeepAlive();
    void fireDisconnect(const std::string& reason);

    // The system's text for the calling thread's last failed socket call.
    std::string GetLastErrorText() const;

    // The host of the next connect or reconnect attempt.
    void SetServerHost(const std::string& host);
    std::string GetServerHost() const;

    // Callback slots, filled by the owner before ConnectToServer.
    ConnectedCallback OnConnectedCallback = nullptr;
    DisconnectedCallback OnDisconnectedCallback = nullptr;
    PacketCallback OnPacketCallback = nullptr;
    ReconnectedCallback OnReconnectedCallback = nullptr;

private:
    // Writes whole frames under the send lock, continuing partial sends; returns the bytes
    // written. A failed send is reported as a loss once the lock is released.
    size_t WriteFrames(const std::vector<unsigned char>& frames);
    // The pair of events of one reader; the reader keeps its own share, so a reader that
    // outlives its owner's wait never touches freed events.
    struct ReaderSignals {
        platform::Event started{platform::Event::Mode::ManualReset};
        platform::Event exited{platform::Event::Mode::ManualReset};
    };
    using SharedSocket = std::shared_ptr<platform::TcpSocket>;

    // One connect attempt of ConnectToServer: socket, options, address, connect, reader.
    void ConnectOnce();
    void StartReaderThread();
    void SocketReaderThreadProc(SharedSocket socket, std::shared_ptr<ReaderSignals> signals, uint64_t generation);
    // One frame of a complete reader: dropped, answered or delivered by its type.
    void HandleFrame(FrameReassembler& frames, uint64_t generation);
    bool IsCurrentConnection(uint64_t generation) const;
    // True when the reader of that connection found a loss that someone must handle.
    bool IsLossOf(uint64_t generation) const;
    void DeliverPacket(const TcpFrameView& frame);
    void AnswerKeepAlive();
    void StartDisconnectThread(const std::string& reason);
    void ReaderDisconnectThreadProc(std::string reason);
    // Starts or stops the keep-alive thread without changing the wish.
    void ApplySendKeepAlive(bool on);
    void KeepAliveThreadProc(std::shared_ptr<platform::Event> stopEvent);
    // The reader took bytes from the server; the keep-alive thread's silence check reads it.
    void NoteServerByte();
    // True when no byte has come from the server for the silence limit; logs the finding.
    bool ServerIsSilent();
    void ReconnectThreadProc();
    void RunReconnectCycle();
    // Waits for the current reader to end (bounded) and joins it, or hands it to m_threads.
    void RetireReader(bool waitForExit);

    void Trace(const std::string& line) const;
    SharedSocket CurrentSocket() const;
    void SetCurrentSocket(SharedSocket socket);
    void SetLastLossReason(const std::string& reason);
    std::string GetLastLossReason() const;

    HalLogger* m_logger;
    const Timings m_timings;
    std::atomic<void*> m_caller{nullptr};

    // The socket of the current connection or of the last attempt.
    mutable std::mutex m_connectionLock;
    SharedSocket m_socket;
    std::atomic<uint64_t> m_connectionGeneration{0};

    std::atomic<int32_t> m_state{Disconnected};

    // Keep-alive: the wish, the thread and its stop event.
    std::atomic<bool> m_keepAliveWanted{false};
    std::atomic<int64_t> m_lastServerByteMs{0};  // steady clock, of the current connection
    std::mutex m_keepAliveLock;
    std::unique_ptr<OwnedThread> m_keepAliveThread;
    std::shared_ptr<platform::Event> m_keepAliveStopEvent;

    // Set by a reconnect cycle, cleared by the first frame of its new connection (the reader
    // writes it for every frame, so it stays outside the lifecycle lock).
    std::atomic<bool> m_inReconnect{false};
    std::atomic<int32_t> m_reconnectAttemptCount{0};
    std::atomic<int32_t> m_reconnectAttemptLimit;

    std::recursive_mutex m_sendLock;

    std::atomic<bool> m_packetSizeCheck{false};
    std::atomic<int32_t> m_packetSizeLimit{0};
    // Read by the reader for every frame: set while the connection is being closed on purpose.
    std::atomic<bool> m_stopDelivering{false};

    // The session's life beyond what the hot paths read (m_state, m_stopDelivering,
    // m_inReconnect): one record under one lock, so a thread never sees half of a change.
    // Never held while a callback, a send or a join runs.
    enum class ReconnectCycle {
        Idle,
        Running,
        RunAgain,  // a loss of the connection the running cycle made: it runs once more
    };
    struct Lifecycle {
        bool destroying = false;     // no connect, reconnect cycle or report from now on
        bool reconnectMode = false;  // a loss starts a reconnect cycle instead of a report
        bool lossClaimed = false;    // the current connection's loss has its one handler
        ReconnectCycle cycle = ReconnectCycle::Idle;
    };
    bool IsDestroying() const;
    // True for the one caller that takes up the current connection's loss.
    bool ClaimLoss();
    // Waits up to pause; true (at once) when destruction has begun.
    bool PauseUnlessDestroyed(std::chrono::milliseconds pause);

    mutable std::mutex m_lifecycleLock;
    std::condition_variable m_lifecycleChanged;  // destruction has begun
    Lifecycle m_lifecycle;

    mutable std::mutex m_textLock;  // the two texts below
    std::string m_serverHost;
    std::string m_lastLossReason;
    const int32_t m_serverPort;

    // The current reader, and every other thread the session started and has not joined yet.
    std::mutex m_readerLock;
    std::unique_ptr<OwnedThread> m_reader;
    std::shared_ptr<ReaderSignals> m_readerSignals;
    ThreadGroup m_threads;
};

} // namespace Korvane

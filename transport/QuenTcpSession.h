// The library's TCP connection to the price server: connects one socket, runs a reader thread
// that cuts the inbound stream into frames and hands them to the packet callback, sends frames
// under a lock, keeps the connection alive and, in reconnect mode, brings it back after a loss.
//
// The decisions (which loss is handled, the size check, keep-alives and silence, the reconnect
// cycle) are ConnectionCore's; this class is the threaded shell around it. Its threads wait
// (a receive, or a timed wait until the core's next deadline), feed the core under the core
// lock, and act once the lock is released.
//
// Ownership: the session owns every thread it starts (reader, keep-alive, disconnect,
// reconnect) and joins them all in its destructor. The destructor may also run inside one of
// its own callbacks (the owner destroyed from a packet callback): that thread is then handed to
// the reaper and returns without touching the session. A socket is closed only when no thread
// can still use its descriptor: the reader holds a share of its connection, and threads are
// woken by shutting the socket down.
#pragma once

#include "platform/CancelSignal.h"
#include "platform/Event.h"
#include "platform/TcpSocket.h"
#include "support/Timings.h"
#include "transport/ConnectionCore.h"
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
#include <optional>
#include <string>
#include <vector>

namespace Korvane {

class FrameReassembler;
class HalLogger;

class QuenTcpSession {
public:
    using ConnectedCallback = void (*)(void* caller, QuenTcpSession* session);
    using DisconnectedCallback = void (*)(void* caller, QuenTcpSession* session, std::string reason);
    // Gets every frame the reader cuts, valid only during the call.
    using PacketCallback = void (*)(void* caller, QuenTcpSession* session, const TcpFrameView& frame);
    using ReconnectedCallback = void (*)(void* caller, QuenTcpSession* session, std::string reason);
    using ReconnectingCallback = void (*)(void* caller, QuenTcpSession* session, int32_t attempt, int32_t limit);

    static constexpr int32_t TransferSize = 60000;
    static constexpr int32_t PacketSizeLimit = 300;
    // The reader's receive chunk: the transfer size, or up to this with a larger receive buffer.
    // A receive holds the socket against senders while it copies, and a chunk's frames are
    // listed before they are handed on: 256 KiB keeps both short.
    static constexpr int32_t LargestReceiveChunk = 1 << 18;
    // The chunk the reader receives into for a receive buffer of that many bytes (0: the system's).
    static int32_t ReceiveChunkBytes(int32_t receiveBufferBytes);

    // Every wait, interval and attempt limit comes from timings, as the owner hands them down.
    QuenTcpSession(const std::string& host, int32_t port, const Timings& timings = Timings{});
    virtual ~QuenTcpSession();
    QuenTcpSession(const QuenTcpSession&) = delete;
    QuenTcpSession& operator=(const QuenTcpSession&) = delete;

    // Before ConnectToServer: the session's threads read it without a lock.
    void SetCaller(void* caller) { m_caller = caller; }

    // Returns the state afterwards: Connected or Disconnected.
    int32_t ConnectToServer();
    // The owner's cancel signal (outlives the session): once raised, a connect or host lookup
    // that ConnectToServer runs ends at once. Reconnect attempts are bounded by Timings only.
    void SetCancelSignal(const platform::CancelSignal* cancel) { m_cancel = cancel; }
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
    int32_t GetConnectionState() const;

    void SetReconnectMode(bool on);
    bool IsInReconnect() const;
    void SetReconnectAttempts(int32_t attempts);
    // The attempt the running reconnect cycle is at (from 1; 0 while none runs), and the
    // cycle's limit.
    int32_t GetReconnectAttempt() const;
    int32_t GetReconnectAttemptLimit() const;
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
    // Optional: on the reconnect thread, as each attempt begins.
    ReconnectingCallback OnReconnectingCallback = nullptr;

private:
    // One connection: its socket, shared with its reader so the descriptor is closed only when
    // no thread can use it, and its running flag, the one word the price path reads per frame.
    struct Link {
        explicit Link(platform::TcpSocket s) : socket(std::move(s)) {}
        platform::TcpSocket socket;
        std::atomic<bool> running{false};  // connected, and not being closed
        uint64_t generation = 0;           // the core's number of this connection
        int32_t chunkBytes = TransferSize; // the reader's receive size
    };
    using SharedLink = std::shared_ptr<Link>;
    // The pair of events of one reader; the reader keeps its own share, so a reader that
    // outlives its owner's wait never touches freed events.
    struct ReaderSignals {
        platform::Event started{platform::Event::Mode::ManualReset};
        platform::Event exited{platform::Event::Mode::ManualReset};
    };

    // Frames handed to the writer of a group, and how much of them it wrote.
    struct GroupedSend {
        const std::vector<unsigned char>* frames;
        size_t written = 0;
        bool done = false;
    };
    // Writes whole frames, continuing partial sends; returns the bytes of them written. Callers
    // that come while another one writes hand their frames to it: it writes them all at once
    // (group sending), so many callers cost one send and take the socket once.
    size_t WriteFrames(const std::vector<unsigned char>& frames);
    struct SendFailure {
        uint64_t generation;  // of the connection the send was made on
        std::string reason;
    };
    // The writing of one group under the send lock; the failed send, if one failed.
    std::optional<SendFailure> WriteGroup(const std::vector<GroupedSend*>& group);
    // ConnectToServer, cancellable by cancel when it is set.
    int32_t Connect(const platform::CancelSignal* cancel);
    // One connect attempt: socket, options, address, connect, reader.
    void ConnectOnce(const platform::CancelSignal* cancel);
    void StartReaderThread(const SharedLink& link);
    void SocketReaderThreadProc(const SharedLink& link, const std::shared_ptr<ReaderSignals>& signals);
    void DeliverPacket(const TcpFrameView& frame);
    // The reader of generation failed (a packet callback threw): a loss, unless it is closed.
    void ReaderFailed(uint64_t generation);
    void AnswerKeepAlive();
    void StartDisconnectThread(uint64_t generation, const std::string& reason);
    void ReaderDisconnectThreadProc(uint64_t generation, std::string reason);
    // fireDisconnect for the loss of one connection (generation), or of the current one.
    void HandleLoss(std::optional<uint64_t> generation, const std::string& reason);
    // Starts or stops the keep-alive thread without changing the wish.
    void ApplySendKeepAlive(bool on);
    void KeepAliveThreadProc(const std::shared_ptr<platform::Event>& stopEvent);
    void ReconnectThreadProc();
    void RunReconnectCycle();
    // Waits for the current reader to end (bounded) and joins it, or hands it to m_threads.
    void RetireReader(bool waitForExit);

    void Trace(const std::string& line) const;
    SharedLink CurrentLink() const;
    void SetCurrentLink(SharedLink link);
    std::string GetLastLossReason() const;
    bool IsDestroying() const;

    HalLogger* m_logger;
    const Timings m_timings;
    void* m_caller = nullptr;  // set before the first connect, read by the session's threads
    const platform::CancelSignal* m_cancel = nullptr;

    // The core lock: the connection's rules and everything its threads share. Held only to
    // feed the core and to swap handles; never while a callback, a send, a wait or a join runs.
    mutable std::mutex m_coreLock;
    std::condition_variable m_coreChanged;  // the reconnect cycle waits on it
    ConnectionCore m_core;
    SharedLink m_link;  // the current connection, or the socket of the last attempt
    std::unique_ptr<OwnedThread> m_reader;
    std::shared_ptr<ReaderSignals> m_readerSignals;
    bool m_keepAliveWanted = false;
    std::unique_ptr<OwnedThread> m_keepAliveThread;
    std::shared_ptr<platform::Event> m_keepAliveStopEvent;
    std::string m_serverHost;
    std::string m_lastLossReason;
    const int32_t m_serverPort;

    // Frames from different threads never interleave on the wire.
    std::recursive_mutex m_sendLock;
    // Group sending: the callers waiting to be written, and whether one of them is writing.
    std::mutex m_groupLock;
    std::condition_variable m_groupChanged;
    std::vector<GroupedSend*> m_groupWaiting;
    bool m_groupWriting = false;

    // Disconnect and reconnect threads, and readers or keep-alive threads handed over because
    // they could not be joined when they were replaced.
    ThreadGroup m_threads;
};

} // namespace Korvane

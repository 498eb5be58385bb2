// A scriptable TCP peer on a loopback address: it listens, accepts connections one after the
// other, records every frame it receives (with its arrival time), sends frames or raw bytes
// (whole or in pieces), and closes connections or refuses new ones on command. Tests drive the
// transport against it; the simulator's price server is built on it through the handlers.
//
// Threads: one accept thread while listening and one reader per connection, all owned and
// joined by the peer (StopListening, CloseConnection, destructor). Handlers run on them.
#pragma once

#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::sim {

struct PeerFrame {
    uint8_t type = 0;
    std::vector<unsigned char> body;
    std::chrono::steady_clock::time_point arrival;
    size_t connection = 0;  // 1 for the first accepted connection, 2 for the next, ...
};

struct LoopbackPeerOptions {
    uint16_t port = 1869;
    // Receive buffer of accepted connections (0: the system's); small values make a client's
    // sends block soon when the peer stops reading.
    int receiveBufferBytes = 0;
    // Start reading each new connection at once; false leaves it unread until ResumeReading.
    bool readOnAccept = true;
    // Listen from construction on; false waits for Listen(), so handlers can be set first.
    bool listenAtOnce = true;
};

class LoopbackPeer {
public:
    using Milliseconds = std::chrono::milliseconds;
    // Called on the accept thread once a connection is set up (its number as in PeerFrame).
    using ConnectionHandler = std::function<void(LoopbackPeer& peer, size_t connection)>;
    // Called on the connection's reader thread after the frame is recorded.
    using FrameHandler = std::function<void(LoopbackPeer& peer, const PeerFrame& frame)>;
    // Called on the connection's reader thread when reading ends: the client hung up, or the
    // peer closed the connection itself (closedHere).
    using EndHandler = std::function<void(LoopbackPeer& peer, size_t connection, bool closedHere)>;

    // Listens on address (dotted IPv4) at once; IsListening() tells whether that worked.
    explicit LoopbackPeer(std::string address, LoopbackPeerOptions options = {});
    virtual ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    const std::string& Address() const { return m_address; }
    uint16_t Port() const { return m_options.port; }

    // Handlers are set before the first connection arrives.
    void SetConnectionHandler(ConnectionHandler handler) { m_onConnection = std::move(handler); }
    void SetFrameHandler(FrameHandler handler) { m_onFrame = std::move(handler); }
    void SetEndHandler(EndHandler handler) { m_onEnd = std::move(handler); }

    // Listening: connects are refused while the peer does not listen.
    bool Listen();
    void StopListening();
    bool IsListening() const;

    size_t ConnectionCount() const;
    // True once at least count connections have been accepted.
    bool WaitForConnections(size_t count, Milliseconds timeout);
    // True once the current connection has been closed by the client (its read ended).
    bool WaitForClientClose(Milliseconds timeout);
    // Closes the current connection (the client sees the peer close).
    void CloseConnection();

    // To the current connection. pieceSize > 0 sends the bytes in pieces of that size, one
    // send call each. False when there is no connection or a send fails.
    bool SendFrame(uint8_t type, const std::vector<unsigned char>& body);
    bool SendBytes(const std::vector<unsigned char>& bytes, size_t pieceSize = 0);
    // To a given connection (1, 2, ...), for handlers that answer on their own connection.
    bool SendFrameOn(size_t connection, uint8_t type, const std::vector<unsigned char>& body);
    bool SendBytesOn(size_t connection, const std::vector<unsigned char>& bytes);
    // Closes the given connection, if it is still open (see CloseConnection).
    void CloseConnection(size_t connection);

    // Reading of the current connection; paused, its bytes pile up in the socket buffers.
    void PauseReading();
    void ResumeReading();
    // Bytes that have arrived on the current connection and are not read yet.
    int64_t UnreadBytes() const;

    std::vector<PeerFrame> Frames() const;
    size_t FrameCount() const;
    uint64_t BytesReceived() const;
    // The frame at index (0 for the first received on any connection), once it has arrived.
    std::optional<PeerFrame> WaitForFrame(size_t index, Milliseconds timeout);
    // The occurrence-th frame (1 for the first) of a type, once it has arrived.
    std::optional<PeerFrame> WaitForFrameOfType(uint8_t type, Milliseconds timeout, size_t occurrence = 1);

    // Frame bytes: type, 16-bit little-endian length, body.
    static std::vector<unsigned char> EncodeFrame(uint8_t type, const std::vector<unsigned char>& body);

private:
    struct Connection {
        size_t number = 0;
        std::shared_ptr<platform::TcpSocket> socket;
        std::thread reader;
        bool ready = false;         // under m_lock; the connection handler has run
        bool reading = true;        // under m_lock
        bool closing = false;       // under m_lock
        bool clientClosed = false;  // under m_lock
    };

    void AcceptThreadProc();
    void ReaderThreadProc(Connection* connection);
    void CloseConnectionObject(std::unique_ptr<Connection> connection);
    std::shared_ptr<platform::TcpSocket> SocketOf(size_t connection) const;
    bool SendOn(const std::shared_ptr<platform::TcpSocket>& socket, const std::vector<unsigned char>& bytes,
                size_t pieceSize);

    const std::string m_address;
    const LoopbackPeerOptions m_options;
    ConnectionHandler m_onConnection;
    FrameHandler m_onFrame;
    EndHandler m_onEnd;

    std::mutex m_listenLock;  // Listen / StopListening
    platform::TcpListener m_listener;
    std::thread m_acceptThread;

    mutable std::mutex m_lock;  // everything below
    std::condition_variable m_changed;
    std::vector<std::unique_ptr<Connection>> m_connections;
    size_t m_numberedCount = 0;  // connections numbered so far
    size_t m_acceptedCount = 0;  // connections whose handler has run: what waiters see
    std::vector<PeerFrame> m_frames;
    uint64_t m_bytesReceived = 0;
    bool m_listening = false;
};

} // namespace Korvane::sim

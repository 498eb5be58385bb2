/*
 * Plays the server end of TCP connections: it accepts clients on one address, records the frames
 * they send and sends frames or raw bytes back on request. The accept thread gives each connection
 * a reader thread, which cuts the byte stream into frames, appends them to one shared list and
 * then calls the frame handler. m_lock guards the connections, frames and counters; waiting
 * callers and paused readers sleep on m_changed. m_listenLock covers starting and stopping the
 * accept thread and is taken before m_lock. Handlers run on these threads without either lock.
 */
#include "sim/LoopbackPeer.h"

#include "transport/FrameReassembler.h"

#include <algorithm>

namespace Korvane::sim {

LoopbackPeer::LoopbackPeer(std::string address, LoopbackPeerOptions options)
    : m_address(std::move(address)), m_options(options)
{
    // The result is not passed on; IsListening tells whether it worked.
    if (m_options.listenAtOnce) Listen();
}

LoopbackPeer::~LoopbackPeer()
{
    // Accepting ends first, so no connection can be added after the list is emptied below. The
    // list is swapped out because closing joins the readers, and they need m_lock to finish.
    StopListening();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connections.swap(m_connections);
    }
    for (auto& connection : connections) CloseConnectionObject(std::move(connection));
}

bool LoopbackPeer::Listen()
{
    std::lock_guard<std::mutex> listenGuard(m_listenLock);
    // A joinable accept thread is the mark of listening, so a second call changes nothing and
    // reports success.
    if (m_acceptThread.joinable()) return true;
    const auto address = platform::ResolveIpv4(m_address);
    if (!address || !m_listener.Listen(*address, m_options.port, 16, m_options.receiveBufferBytes)) return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_listening = true;
    }
    m_acceptThread = std::thread([this] { AcceptThreadProc(); });
    return true;
}

// Ends accepting only; connections already made stay open. It joins the accept thread and so must
// not be called from the connection handler, which runs on that thread.
void LoopbackPeer::StopListening()
{
    std::lock_guard<std::mutex> listenGuard(m_listenLock);
    if (!m_acceptThread.joinable()) return;
    // Stop makes the blocked Accept return a closed socket, which ends the thread. Close waits for
    // the join because the thread uses the listener until then.
    m_listener.Stop();
    m_acceptThread.join();
    m_listener.Close();  // from here on, connects are refused
    std::lock_guard<std::mutex> guard(m_lock);
    m_listening = false;
}

bool LoopbackPeer::IsListening() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_listening;
}

void LoopbackPeer::AcceptThreadProc()
{
    for (;;) {
        platform::TcpSocket accepted = m_listener.Accept();
        if (!accepted.IsOpen()) return;  // stopped
        accepted.SetNoDelay(true);
        auto connection = std::make_unique<Connection>();
        // Shared, so that a sender that fetched the socket through SocketOf can still hold it
        // after the connection is removed.
        connection->socket = std::make_shared<platform::TcpSocket>(std::move(accepted));
        connection->reading = m_options.readOnAccept;
        Connection* raw = connection.get();
        size_t number;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Numbers start at 1, which leaves 0 free to mean the latest connection in SocketOf.
            number = ++m_numberedCount;
            raw->number = number;
            m_connections.push_back(std::move(connection));
            // Started under the lock, so CloseConnection never sees a connection without its reader.
            raw->reader = std::thread([this, raw] { ReaderThreadProc(raw); });
        }
        // The connection counts as accepted, and its reader starts reading, only once the
        // handler has set it up: waiters and frame handlers never see it half made.
        if (m_onConnection) m_onConnection(*this, number);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Looked up again by number instead of through raw: the handler or another thread may
            // have closed and destroyed the connection in the meantime.
            for (auto& known : m_connections) {
                if (known->number == number) known->ready = true;
            }
            m_acceptedCount = number;
        }
        m_changed.notify_all();
    }
}

void LoopbackPeer::ReaderThreadProc(Connection* connection)
{
    const std::shared_ptr<platform::TcpSocket> socket = connection->socket;
    const size_t number = connection->number;
    // Waits here while the connection is not ready or is paused, leaving the client's bytes in the
    // socket. A pause takes effect before the next Receive; one already blocked still delivers its
    // bytes. Closing returns 0, the same as the end of the stream.
    auto receive = [&](unsigned char* buffer, int32_t capacity) -> int64_t {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_changed.wait(lock, [&] { return (connection->ready && connection->reading) || connection->closing; });
            if (connection->closing) return 0;
        }
        const int64_t received = socket->Receive(buffer, static_cast<size_t>(capacity));
        if (received > 0) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bytesReceived += static_cast<uint64_t>(received);
        }
        return received;
    };
    // The frame is stored and announced before the handler runs, so the handler finds it in
    // Frames(). It may send, but must not close its own connection: that would make the reader
    // join itself.
    auto onFrame = [&](std::unique_ptr<TcpRawPacket> packet) -> bool {
        PeerFrame frame;
        frame.type = packet->Type();
        frame.body = std::move(packet->body);
        frame.arrival = std::chrono::steady_clock::now();
        frame.connection = number;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frames.push_back(frame);
        }
        m_changed.notify_all();
        if (m_onFrame) m_onFrame(*this, frame);
        return true;
    };
    // Returns when the stream ends or the connection is closing. 65538 equals the largest frame
    // EncodeFrame builds: 3 header bytes and 65535 body bytes.
    ReadFrames(65538, receive, onFrame);
    bool closedHere;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Set whichever side ended the connection; closedHere tells the end handler whether this
        // side did.
        connection->clientClosed = true;
        closedHere = connection->closing;
    }
    m_changed.notify_all();
    if (m_onEnd) m_onEnd(*this, number, closedHere);
}

// Call without m_lock, as the reader needs it to finish. Setting closing wakes a reader that is
// paused, and Shutdown releases one blocked in Receive, so both are needed before the join. The
// socket is closed only after the reader has ended.
void LoopbackPeer::CloseConnectionObject(std::unique_ptr<Connection> connection)
{
    if (!connection) return;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        connection->closing = true;
    }
    m_changed.notify_all();
    connection->socket->Shutdown();
    if (connection->reader.joinable()) connection->reader.join();
    connection->socket->Close();
}

// Closes the latest connection. The one before it, if still open, then becomes the latest for
// SendFrame, PauseReading and the others.
void LoopbackPeer::CloseConnection()
{
    std::unique_ptr<Connection> current;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_connections.empty()) return;
        current = std::move(m_connections.back());
        m_connections.pop_back();
    }
    CloseConnectionObject(std::move(current));
}

// Counts connections whose handler has finished, including those closed since.
size_t LoopbackPeer::ConnectionCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_acceptedCount;
}

bool LoopbackPeer::WaitForConnections(size_t count, Milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_acceptedCount >= count; });
}

bool LoopbackPeer::WaitForClientClose(Milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Looks at whichever connection is latest at each wake-up, so a new client during the wait
    // moves the question to itself.
    return m_changed.wait_for(lock, timeout,
                              [&] { return !m_connections.empty() && m_connections.back()->clientClosed; });
}

std::shared_ptr<platform::TcpSocket> LoopbackPeer::SocketOf(size_t connection) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_connections.empty()) return nullptr;
    if (connection == 0) return m_connections.back()->socket;
    for (const auto& candidate : m_connections) {
        if (candidate->number == connection) return candidate->socket;
    }
    return nullptr;
}

bool LoopbackPeer::SendOn(const std::shared_ptr<platform::TcpSocket>& socket, const std::vector<unsigned char>& bytes,
                          size_t pieceSize)
{
    if (!socket) return false;
    // Cuts the bytes into pieces for testing split frames: 10 bytes with pieceSize 4 go out as 4,
    // 4 and 2. The inner loop repeats after a partial send until the piece is complete.
    const size_t piece = pieceSize == 0 ? bytes.size() : pieceSize;
    size_t offset = 0;
    while (offset < bytes.size()) {
        const size_t end = std::min(bytes.size(), offset + piece);
        while (offset < end) {
            const int64_t sent = socket->Send(bytes.data() + offset, end - offset);
            if (sent <= 0) return false;
            offset += static_cast<size_t>(sent);
        }
    }
    return true;
}

bool LoopbackPeer::SendFrame(uint8_t type, const std::vector<unsigned char>& body)
{
    return SendOn(SocketOf(0), EncodeFrame(type, body), 0);
}

bool LoopbackPeer::SendBytes(const std::vector<unsigned char>& bytes, size_t pieceSize)
{
    return SendOn(SocketOf(0), bytes, pieceSize);
}

bool LoopbackPeer::SendFrameOn(size_t connection, uint8_t type, const std::vector<unsigned char>& body)
{
    // SocketOf would read 0 as the latest connection, so it is refused here.
    if (connection == 0) return false;
    return SendOn(SocketOf(connection), EncodeFrame(type, body), 0);
}

bool LoopbackPeer::SendBytesOn(size_t connection, const std::vector<unsigned char>& bytes)
{
    if (connection == 0) return false;
    return SendOn(SocketOf(connection), bytes, 0);
}

void LoopbackPeer::CloseConnection(size_t connection)
{
    std::unique_ptr<Connection> closing;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                  [&](const auto& candidate) { return candidate->number == connection; });
        if (found == m_connections.end()) return;
        closing = std::move(*found);
        m_connections.erase(found);
    }
    CloseConnectionObject(std::move(closing));
}

void LoopbackPeer::PauseReading()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_connections.empty()) m_connections.back()->reading = false;
}

void LoopbackPeer::ResumeReading()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_connections.empty()) m_connections.back()->reading = true;
    }
    // A paused reader sleeps on m_changed and would not notice the flag by itself. PauseReading
    // needs no such call, since it wakes nobody.
    m_changed.notify_all();
}

int64_t LoopbackPeer::UnreadBytes() const
{
    const auto socket = SocketOf(0);
    // -1 means there is no connection, as distinct from 0 unread bytes.
    return socket ? socket->PendingBytes() : -1;
}

std::vector<PeerFrame> LoopbackPeer::Frames() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

size_t LoopbackPeer::FrameCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames.size();
}

uint64_t LoopbackPeer::BytesReceived() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bytesReceived;
}

// The index counts from 0 over the frames of all connections in order of arrival.
std::optional<PeerFrame> LoopbackPeer::WaitForFrame(size_t index, Milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (!m_changed.wait_for(lock, timeout, [&] { return m_frames.size() > index; })) return std::nullopt;
    return m_frames[index];
}

std::optional<PeerFrame> LoopbackPeer::WaitForFrameOfType(uint8_t type, Milliseconds timeout, size_t occurrence)
{
    std::optional<PeerFrame> found;
    // Serves as the wait's condition and keeps its result, so found is filled exactly when the
    // wait succeeds. Occurrences count from 1: with types 5, 7, 5, the second occurrence of 5 is
    // the third frame.
    auto find = [&] {
        size_t seen = 0;
        for (const PeerFrame& frame : m_frames) {
            if (frame.type == type && ++seen == occurrence) {
                found = frame;
                return true;
            }
        }
        return false;
    };
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait_for(lock, timeout, find);
    return found;
}

std::vector<unsigned char> LoopbackPeer::EncodeFrame(uint8_t type, const std::vector<unsigned char>& body)
{
    // The length field has two bytes, low byte first, so a longer body is cut to 65535 bytes. A
    // body of 300 bytes (0x012C) gives the type, then 0x2C, 0x01, then the body.
    const size_t length = std::min<size_t>(body.size(), 0xFFFF);
    std::vector<unsigned char> frame;
    frame.reserve(3 + length);
    frame.push_back(type);
    frame.push_back(static_cast<unsigned char>(length & 0xFF));
    frame.push_back(static_cast<unsigned char>((length >> 8) & 0xFF));
    frame.insert(frame.end(), body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length));
    return frame;
}

} // namespace Korvane::sim

// Construction, connecting, sending and closing.
#include "transport/QuenTcpSession.h"

#include "support/HalException.h"
#include "support/HalLogger.h"
#include "support/HalSafeLock.h"
#include "transport/TcpRawPacketWriter.h"

#include <algorithm>

namespace Korvane {

QuenTcpSession::QuenTcpSession(const std::string& host, int32_t port, const Timings& timings)
    : m_logger(HalLogger::Instance("KVSocketLayer", "./KorvaneLogs")), m_timings(timings),
      m_reconnectAttemptLimit(timings.defaultReconnectAttempts), m_serverHost(host), m_serverPort(port)
{
    Trace("QuenTcpSession Address(" + host + ") ServerPort(" + std::to_string(port) + ")");
}

QuenTcpSession::~QuenTcpSession()
{
    try {
        Trace("~QuenTcpSession Enter");
        Trace("~QuenTcpSession Close Connection");
        {
            // No new connection, reconnect cycle or report from here on; a reconnect pause ends
            // now. Destruction is the one handler of whatever loss the shutdown below makes a
            // thread find: the connection is closed here, once.
            std::lock_guard<std::mutex> guard(m_lifecycleLock);
            m_lifecycle.destroying = true;
            m_lifecycle.lossClaimed = true;
        }
        m_lifecycleChanged.notify_all();
        // Wakes every thread held by the socket at once: a send that cannot complete (a
        // keep-alive, an answer from a packet callback), a connect attempt, the reader.
        if (const SharedSocket socket = CurrentSocket()) socket->Shutdown();
        CloseConnectionToServer();
        // Disconnect and reconnect threads, and readers or keep-alive threads handed over
        // earlier. A reconnect attempt that was connecting when destruction began may have
        // connected meanwhile: only then is there a connection to close again.
        m_threads.JoinAll();
        if (m_state.load() != Disconnected) CloseConnectionToServer();
        RetireReader(false);
        m_threads.JoinAll();
        Trace("~QuenTcpSession Close handles");
        Trace("~QuenTcpSession Delete Crits");
        Trace("~QuenTcpSession Cleanup WSA");
        Trace("~QuenTcpSession Leave");
    } catch (...) {
    }
    HalLogger::Release();
}

bool QuenTcpSession::IsDestroying() const
{
    std::lock_guard<std::mutex> guard(m_lifecycleLock);
    return m_lifecycle.destroying;
}

bool QuenTcpSession::ClaimLoss()
{
    std::lock_guard<std::mutex> guard(m_lifecycleLock);
    if (m_lifecycle.lossClaimed) return false;
    m_lifecycle.lossClaimed = true;
    return true;
}

bool QuenTcpSession::PauseUnlessDestroyed(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(m_lifecycleLock);
    return m_lifecycleChanged.wait_for(lock, pause, [&] { return m_lifecycle.destroying; });
}

void QuenTcpSession::SetReconnectMode(bool on)
{
    std::lock_guard<std::mutex> guard(m_lifecycleLock);
    m_lifecycle.reconnectMode = on;
}

void QuenTcpSession::Trace(const std::string& line) const
{
    m_logger->LogAppTrace(line);
}

std::string QuenTcpSession::GetLastErrorText() const
{
    return platform::LastSocketErrorText();
}

void QuenTcpSession::SetServerHost(const std::string& host)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_serverHost = host;
}

std::string QuenTcpSession::GetServerHost() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_serverHost;
}

void QuenTcpSession::SetLastLossReason(const std::string& reason)
{
    std::lock_guard<std::mutex> guard(m_textLock);
    m_lastLossReason = reason;
}

std::string QuenTcpSession::GetLastLossReason() const
{
    std::lock_guard<std::mutex> guard(m_textLock);
    return m_lastLossReason;
}

QuenTcpSession::SharedSocket QuenTcpSession::CurrentSocket() const
{
    std::lock_guard<std::mutex> guard(m_connectionLock);
    return m_socket;
}

void QuenTcpSession::SetCurrentSocket(SharedSocket socket)
{
    SharedSocket previous;
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        previous = std::move(m_socket);
        m_socket = std::move(socket);
    }
    // The previous socket is closed here unless a reader or sender still holds a share of it;
    // then it is closed when the last of them lets go.
}

void QuenTcpSession::EnablePacketSizeCheck()
{
    m_packetSizeLimit = PacketSizeLimit;
    m_packetSizeCheck = true;
}

int32_t QuenTcpSession::ConnectToServer()
{
    Trace("ConnectToServer Enter");
    if (m_state.load() == Connected) {
        Trace("ConnectToServer Already Connected.");
    } else if (!IsDestroying()) {
        try {
            ConnectOnce();
        } catch (HalException* e) {
            delete e;
            Trace("ConnectToServer General Excpetion.");
            m_state = Disconnected;
            fireDisconnect(GetLastErrorText());
        } catch (...) {
            Trace("ConnectToServer General Excpetion.");
            m_state = Disconnected;
            fireDisconnect(GetLastErrorText());
        }
    }
    Trace("ConnectToServer Leave");
    return m_state.load();
}

void QuenTcpSession::ConnectOnce()
{
    m_stopDelivering = false;
    m_state = Disconnected;
    auto socket = std::make_shared<platform::TcpSocket>(platform::TcpSocket::Create());
    if (!socket->IsOpen()) {
        Trace("ConnectToServer Could Not Create Socket Socket");
        m_state = Disconnected;
        fireDisconnect(GetLastErrorText());
        return;
    }
    // Kept until CloseConnectionToServer, also when the attempt fails.
    SetCurrentSocket(socket);
    Trace("ConnectToServer Got Socket");
    if (!socket->SetNoDelay(true)) return;
    const auto address = platform::ResolveIpv4(GetServerHost());
    if (!address) {
        Trace("ConnectToServer Host Not Found.");
        m_state = Disconnected;
        fireDisconnect("Host Not Found");
        return;
    }
    socket->SetReceiveBufferSize(TransferSize);
    socket->SetSendBufferSize(TransferSize);
    const bool portValid = m_serverPort > 0 && m_serverPort <= 0xFFFF;
    // Destruction shuts down the socket it finds; one set after that is not connected at all.
    if (portValid && !IsDestroying() &&
        socket->Connect(*address, static_cast<uint16_t>(m_serverPort), m_timings.tcpConnectTimeoutMs)) {
        Trace("ConnectToServer Connected To Server.");
        {
            std::lock_guard<std::mutex> guard(m_lifecycleLock);
            m_lifecycle.lossClaimed = false;
        }
        ++m_connectionGeneration;
        NoteServerByte();  // the silence limit counts from the connect
        m_state = Connected;
        StartReaderThread();
        SetSendKeepAlive(m_keepAliveWanted.load());
        if (OnConnectedCallback != nullptr) OnConnectedCallback(m_caller.load(), this);
        return;
    }
    const std::string reason = portValid ? GetLastErrorText() : "Invalid Port";
    Trace("ConnectToServer Not Connected To Server.");
    // In a reconnect cycle the reconnect thread counts the failure.
    if (!m_inReconnect.load()) {
        m_state = Disconnected;
        if (OnDisconnectedCallback != nullptr && !IsDestroying()) OnDisconnectedCallback(m_caller.load(), this, reason);
    }
}

int32_t QuenTcpSession::SendPacket(uint8_t type, int32_t length, const unsigned char* data)
{
    TcpRawPacketWriter writer(type, data, 0, length);
    if (!writer.IsValid()) return 0;
    return static_cast<int32_t>(WriteFrames(writer.BuildFrame()));
}

size_t QuenTcpSession::WriteFrames(const std::vector<unsigned char>& frames)
{
    size_t written = 0;
    bool failed = false;
    std::string reason;
    {
        HalSafeLock guard(m_sendLock);
        guard.Lock();
        const SharedSocket socket = CurrentSocket();
        while (written < frames.size() && m_state.load() == Connected) {
            const int64_t sent = socket ? socket->Send(frames.data() + written, frames.size() - written) : -1;
            if (sent <= 0) {
                failed = true;
                reason = GetLastErrorText();
                break;
            }
            written += static_cast<size_t>(sent);  // a partial send is continued
        }
    }
    // Reported only once the send lock is released.
    if (failed) fireDisconnect(reason);
    return written;
}

size_t QuenTcpSession::SendPackets(uint8_t type, const unsigned char* bodies, const std::vector<int32_t>& lengths)
{
    // The frames one after another, and where each ends.
    std::vector<unsigned char> frames;
    std::vector<size_t> frameEnds;
    size_t bodyOffset = 0;
    for (int32_t length : lengths) {
        if (length < 0 || length > MaxFrameBodyLength || (length > 0 && bodies == nullptr)) break;
        frames.push_back(type);
        frames.push_back(static_cast<unsigned char>(length & 0xFF));
        frames.push_back(static_cast<unsigned char>((length >> 8) & 0xFF));
        frames.insert(frames.end(), bodies + bodyOffset, bodies + bodyOffset + length);
        bodyOffset += static_cast<size_t>(length);
        frameEnds.push_back(frames.size());
    }
    if (frames.empty()) return 0;
    const size_t written = WriteFrames(frames);
    return static_cast<size_t>(std::upper_bound(frameEnds.begin(), frameEnds.end(), written) - frameEnds.begin());
}

void QuenTcpSession::CloseConnectionToServer()
{
    try {
        Trace("CloseConnectionToServer Executed.");
        // Stop keep-alive but keep the wish, so the next connect starts it again. The wish is
        // left untouched, so two closes at once cannot lose it.
        ApplySendKeepAlive(false);

        m_stopDelivering = true;
        if (m_state.load() != Disconnected) {
            BreakConnection();
            m_state = Disconnected;
            RetireReader(true);
        }
        // The session's share of the socket; the descriptor closes once no thread holds it.
        SetCurrentSocket(nullptr);
    } catch (...) {
    }
}

void QuenTcpSession::BreakConnection()
{
    Trace("BreakConnection Enter.");
    if (const SharedSocket socket = CurrentSocket()) {
        if (m_state.load() == Connected) {
            // Wakes the reader and any blocked sender; the descriptor itself is closed only when
            // no thread can use it any more, so its number is never reused under them.
            socket->Shutdown();
        } else {
            Trace("BreakConnection Not Connected");
        }
    }
    Trace("BreakConnection Leave.");
}

void QuenTcpSession::RetireReader(bool waitForExit)
{
    std::unique_ptr<OwnedThread> reader;
    std::shared_ptr<ReaderSignals> signals;
    {
        std::lock_guard<std::mutex> guard(m_readerLock);
        reader = std::move(m_reader);
        signals = std::move(m_readerSignals);
    }
    if (!reader) return;
    // The reader cannot wait for its own end (a packet callback that closes the connection).
    if (reader->IsCurrentThread()) {
        m_threads.Adopt(std::move(reader));
        return;
    }
    bool exited = reader->IsFinished();
    if (!exited && waitForExit && signals) {
        exited = signals->exited.Wait(std::chrono::milliseconds(m_timings.readerExitWaitMs));
    }
    if (exited) {
        reader.reset();  // joins; the reader has only its return left
    } else {
        // Still busy (a long packet callback): joined later, by a reaper or the destructor.
        m_threads.Adopt(std::move(reader));
    }
}

} // namespace Korvane

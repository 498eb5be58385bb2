// Construction, connecting, sending and closing.
#include "transport/QuenTcpSession.h"

#include "support/CallOutScope.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "support/HalSafeLock.h"
#include "support/SocketBufferSettings.h"
#include "transport/TcpRawPacketWriter.h"

#include <korvane/LibrarySettings.h>

#include <algorithm>

namespace Korvane {

QuenTcpSession::QuenTcpSession(const std::string& host, int32_t port, const Timings& timings)
    : m_logger(HalLogger::Instance("KVSocketLayer", "./KorvaneLogs")), m_timings(timings), m_core(timings),
      m_serverHost(host), m_serverPort(port)
{
    Trace("QuenTcpSession Address(" + host + ") ServerPort(" + std::to_string(port) + ")");
}

QuenTcpSession::~QuenTcpSession()
{
    // A thread of this session that runs the destructor (inside a callback) returns from that
    // callback without touching the session again.
    CallOutScope::MarkDestroyed(this);
    try {
        Trace("~QuenTcpSession Enter");
        Trace("~QuenTcpSession Close Connection");
        {
            // No new connection, reconnect cycle or report from here on; a reconnect pause ends
            // now. Destruction is the one handler of whatever loss the shutdown below makes a
            // thread find: the connection is closed here, once.
            std::lock_guard<std::mutex> guard(m_coreLock);
            m_core.Destroying();
        }
        m_coreChanged.notify_all();
        // Wakes every thread held by the socket at once: a send that cannot complete (a
        // keep-alive, an answer from a packet callback), a connect attempt, the reader.
        if (const SharedLink link = CurrentLink()) link->socket.Shutdown();
        CloseConnectionToServer();
        // Disconnect and reconnect threads, and readers or keep-alive threads handed over
        // earlier. A reconnect attempt that was connecting when destruction began may have
        // connected meanwhile: only then is there a connection to close again.
        m_threads.JoinAll();
        if (GetConnectionState() != Disconnected) CloseConnectionToServer();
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
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.IsDestroying();
}

int32_t QuenTcpSession::GetConnectionState() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.State();
}

void QuenTcpSession::SetReconnectMode(bool on)
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    m_core.SetReconnectMode(on);
}

bool QuenTcpSession::IsInReconnect() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.InReconnect();
}

void QuenTcpSession::SetReconnectAttempts(int32_t attempts)
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    m_core.SetAttemptLimit(attempts);
}

int32_t QuenTcpSession::GetReconnectAttempt() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.Attempt();
}

int32_t QuenTcpSession::GetReconnectAttemptLimit() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.AttemptLimit();
}

void QuenTcpSession::EnablePacketSizeCheck()
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    m_core.EnablePacketSizeCheck(PacketSizeLimit);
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
    std::lock_guard<std::mutex> guard(m_coreLock);
    m_serverHost = host;
}

std::string QuenTcpSession::GetServerHost() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_serverHost;
}

std::string QuenTcpSession::GetLastLossReason() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_lastLossReason;
}

QuenTcpSession::SharedLink QuenTcpSession::CurrentLink() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_link;
}

void QuenTcpSession::SetCurrentLink(SharedLink link)
{
    SharedLink previous;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        previous = std::move(m_link);
        m_link = std::move(link);
    }
    // The previous socket is closed here unless a reader or sender still holds a share of it;
    // then it is closed when the last of them lets go.
}

int32_t QuenTcpSession::ReceiveChunkBytes(int32_t receiveBufferBytes)
{
    // A larger buffer is read in larger chunks, so a receive takes what a wide window brought;
    // the system's buffers (0) can hold more than the largest chunk.
    if (receiveBufferBytes == 0) return LargestReceiveChunk;
    return std::clamp(receiveBufferBytes, TransferSize, LargestReceiveChunk);
}

int32_t QuenTcpSession::ConnectToServer()
{
    return Connect(m_cancel);
}

int32_t QuenTcpSession::Connect(const platform::CancelSignal* cancel)
{
    Trace("ConnectToServer Enter");
    if (GetConnectionState() == Connected) {
        Trace("ConnectToServer Already Connected.");
    } else if (!IsDestroying()) {
        bool failed = false;
        try {
            ConnectOnce(cancel);
        } catch (HalException* e) {
            delete e;
            failed = true;
        } catch (...) {
            failed = true;
        }
        if (failed) {
            Trace("ConnectToServer General Excpetion.");
            {
                std::lock_guard<std::mutex> guard(m_coreLock);
                m_core.ConnectBegins();
            }
            fireDisconnect(GetLastErrorText());
        }
    }
    Trace("ConnectToServer Leave");
    return GetConnectionState();
}

void QuenTcpSession::ConnectOnce(const platform::CancelSignal* cancel)
{
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        m_core.ConnectBegins();
    }
    platform::TcpSocket socket = platform::TcpSocket::Create();
    if (!socket.IsOpen()) {
        Trace("ConnectToServer Could Not Create Socket Socket");
        fireDisconnect(GetLastErrorText());
        return;
    }
    auto link = std::make_shared<Link>(std::move(socket));
    // Kept until CloseConnectionToServer, also when the attempt fails.
    SetCurrentLink(link);
    Trace("ConnectToServer Got Socket");
    if (!link->socket.SetNoDelay(true)) return;
    const auto address = platform::ResolveIpv4(GetServerHost(), m_timings.nameLookupTimeoutMs, cancel);
    if (!address) {
        Trace("ConnectToServer Host Not Found.");
        fireDisconnect("Host Not Found");
        return;
    }
    // The protocol's sizes unless the settings say otherwise (a long-distance link needs a
    // larger window); 0 leaves a size to the system.
    const int32_t receiveBuffer = SocketBufferSetting(SettingName::TcpReceiveBufferBytes, TransferSize);
    const int32_t sendBuffer = SocketBufferSetting(SettingName::TcpSendBufferBytes, TransferSize);
    if (receiveBuffer > 0) link->socket.SetReceiveBufferSize(receiveBuffer);
    if (sendBuffer > 0) link->socket.SetSendBufferSize(sendBuffer);
    link->chunkBytes = ReceiveChunkBytes(receiveBuffer);
    const bool portValid = m_serverPort > 0 && m_serverPort <= 0xFFFF;
    // Destruction shuts down the socket it finds; one set after that is not connected at all.
    if (portValid && !IsDestroying() &&
        link->socket.Connect(*address, static_cast<uint16_t>(m_serverPort), m_timings.tcpConnectTimeoutMs, cancel)) {
        Trace("ConnectToServer Connected To Server.");
        {
            std::lock_guard<std::mutex> guard(m_coreLock);
            link->generation = m_core.ConnectSucceeded(std::chrono::steady_clock::now());
            link->running.store(true, std::memory_order_release);
        }
        StartReaderThread(link);
        bool keepAliveWanted;
        {
            std::lock_guard<std::mutex> guard(m_coreLock);
            keepAliveWanted = m_keepAliveWanted;
        }
        SetSendKeepAlive(keepAliveWanted);
        if (OnConnectedCallback != nullptr) OnConnectedCallback(m_caller, this);
        return;
    }
    const std::string reason = portValid ? GetLastErrorText() : "Invalid Port";
    Trace("ConnectToServer Not Connected To Server.");
    // In a reconnect cycle the reconnect thread counts the failure.
    if (!IsInReconnect() && OnDisconnectedCallback != nullptr && !IsDestroying()) {
        OnDisconnectedCallback(m_caller, this, reason);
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
    GroupedSend mine{&frames};
    std::unique_lock<std::mutex> lock(m_groupLock);
    m_groupWaiting.push_back(&mine);
    // While another caller writes, this one's frames wait for it; it writes them with its own
    // in one group, or gives the writing up and this caller takes it over.
    m_groupChanged.wait(lock, [&] { return mine.done || !m_groupWriting; });
    if (mine.done) return mine.written;
    m_groupWriting = true;
    std::vector<GroupedSend*> group;
    group.swap(m_groupWaiting);
    lock.unlock();
    const std::optional<SendFailure> failure = WriteGroup(group);
    lock.lock();
    for (GroupedSend* send : group) send->done = true;
    m_groupWriting = false;
    lock.unlock();
    m_groupChanged.notify_all();
    // Reported only once the group is given up, as the loss of the connection it was made on:
    // by then a reconnect may have replaced it, and a loss handler may send again.
    if (failure) HandleLoss(failure->generation, failure->reason);
    return mine.written;
}

std::optional<QuenTcpSession::SendFailure> QuenTcpSession::WriteGroup(const std::vector<GroupedSend*>& group)
{
    // The frames of the group back to back, in the order their callers came; one caller's
    // frames stay together, so the wire carries what separate sends would have put on it.
    std::vector<unsigned char> joined;
    const std::vector<unsigned char>* bytes = group.front()->frames;
    if (group.size() > 1) {
        size_t total = 0;
        for (const GroupedSend* send : group) total += send->frames->size();
        joined.reserve(total);
        for (const GroupedSend* send : group) joined.insert(joined.end(), send->frames->begin(), send->frames->end());
        bytes = &joined;
    }
    size_t written = 0;
    std::optional<SendFailure> failure;
    {
        HalSafeLock guard(m_sendLock);
        guard.Lock();
        const SharedLink link = CurrentLink();
        // The running flag is set (a release) after the connection's number: a sender that
        // sees it set sees the number too.
        while (link && written < bytes->size() && link->running.load(std::memory_order_acquire)) {
            const int64_t sent = link->socket.Send(bytes->data() + written, bytes->size() - written);
            if (sent <= 0) {
                failure = SendFailure{link->generation, GetLastErrorText()};
                break;
            }
            written += static_cast<size_t>(sent);  // a partial send is continued
        }
    }
    // Each caller learns how much of its own frames went out.
    size_t offset = 0;
    for (GroupedSend* send : group) {
        const size_t size = send->frames->size();
        send->written = written > offset ? std::min(written - offset, size) : 0;
        offset += size;
    }
    return failure;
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

        bool wasConnected;
        {
            // From here the connection's end is no loss: its reader and senders stop.
            std::lock_guard<std::mutex> guard(m_coreLock);
            wasConnected = m_core.State() != Disconnected;
            m_core.Closing();
            if (m_link) m_link->running = false;
        }
        if (wasConnected) {
            BreakConnection();
            {
                std::lock_guard<std::mutex> guard(m_coreLock);
                m_core.Closed();
            }
            RetireReader(true);
        }
        // The session's share of the socket; the descriptor closes once no thread holds it.
        SetCurrentLink(nullptr);
    } catch (...) {
    }
}

void QuenTcpSession::BreakConnection()
{
    Trace("BreakConnection Enter.");
    SharedLink link;
    bool connected;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        link = m_link;
        connected = m_core.State() == Connected;
    }
    if (link) {
        if (connected) {
            // Wakes the reader and any blocked sender; the descriptor itself is closed only when
            // no thread can use it any more, so its number is never reused under them.
            link->socket.Shutdown();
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
        std::lock_guard<std::mutex> guard(m_coreLock);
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

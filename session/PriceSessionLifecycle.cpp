// The price session's life: open, logon and reconnect packets, the logon answer, close,
// logoff, the transport's loss reports and the server's system kill.
#include "session/HalPriceQuenSession.h"

#include "session/PricePacketType.h"
#include "session/PriceSessionOwner.h"
#include "support/CallOutScope.h"
#include "support/HalLogger.h"
#include "transport/OwnedThreads.h"
#include "transport/QuenTcpSession.h"

#include <korvane/LogonResponsePacket.h>
#include <korvane/TCPLogonReconnectPacket.h>

namespace Korvane {
HalPriceQuenSession::HalPriceQuenSession(PriceSessionOwner* owner, const Timings& timings, Clock clock)
    : m_engine(owner), m_timings(timings), m_clock(std::move(clock))
{
}

void HalPriceQuenSession::DeleteTransport()
{
    // The transport's threads read m_tcpSession until its destructor has joined them: the
    // pointer is cleared only after that.
    delete m_tcpSession.get();
    (void)m_tcpSession.release();
}

HalPriceQuenSession::~HalPriceQuenSession()
{
    // Destroyed inside a call to the owner on one of the session's threads (the engine deleted
    // in a client callback): that thread returns without touching the session again.
    CallOutScope::MarkDestroyed(this);
    // A SystemKillMessage may still arrive on the reader until the transport is gone: no kill
    // starts from now on, and one that runs ends before the transport it uses is deleted.
    {
        std::lock_guard<std::mutex> guard(m_killLock);
        m_killsStopped = true;
    }
    JoinSystemKill();
    // The transport goes first: its reader, which starts the UDP channel after a logon
    // answer, has ended before the channel is stopped.
    DeleteTransport();
    StopUDPPricingProtocol();
    m_engine = nullptr;
    // A kill thread that destroyed the session is still set here; its owned thread goes to the
    // reaper with the member.
}

int32_t HalPriceQuenSession::open(const std::string& host, const std::string& gateKeeperSessionID, int32_t port)
{
    Trace("HalPriceQuenSession::open Enter");
    int32_t result = 1;
    try {
        CreateResponseEvent();
        m_sessionConnected = false;
        SetServerHost(host);
        m_gateKeeperSessionID = gateKeeperSessionID;
        m_serverPort = port;

        JoinSystemKill();
        if (m_tcpSession != nullptr) {
            CloseSession();
            DeleteTransport();
        }
        m_loggedOn = false;
        m_logonAccepted = false;
        m_logonRefusal = 0;
        // A signal left from an earlier, failed open must not pass for this connection's greeting.
        if (m_responseEvent) m_responseEvent->Reset();

        m_tcpSession = std::make_unique<QuenTcpSession>(GetServerHost(), m_serverPort, m_timings);
        m_tcpSession->SetReconnectAttempts(m_timings.reconnectAttempts);
        m_tcpSession->EnablePacketSizeCheck();
        m_tcpSession->SetCaller(this);
        m_tcpSession->SetCancelSignal(m_cancelSignal);
        m_tcpSession->OnDisconnectedCallback = &HalPriceQuenSession::OnSessionDisConnected;
        m_tcpSession->OnPacketCallback = &HalPriceQuenSession::OnNewPacket;
        m_tcpSession->OnReconnectedCallback = &HalPriceQuenSession::OnSessionReconnected;
        m_tcpSession->OnReconnectingCallback = &HalPriceQuenSession::OnSessionReconnecting;

        Trace("HalPriceQuenSession::open Connect To Server");
        if (m_tcpSession->ConnectToServer() == Disconnected) {
            Trace("HalPriceQuenSession::open Error Connect To Server");
        } else {
            Trace("HalPriceQuenSession::open Wait For Logon Response");
            const auto wait = std::chrono::milliseconds(m_timings.greetingWaitMs);
            if (Cancelled() || !m_responseEvent || !m_clock.wait(*m_responseEvent, wait) || Cancelled()) {
                Trace("HalPriceQuenSession::open Wait For Logon Response Failed");
                CloseSession();
                SignalResponse();
            } else {
                Trace("HalPriceQuenSession::open Set Keep Alives");
                m_tcpSession->SetSendKeepAlive(true);
                result = 0;
            }
        }
    } catch (...) {
        result = 1;
    }
    Trace("HalPriceQuenSession::open Leave");
    return result;
}

void HalPriceQuenSession::SendLogonPacket(int32_t packetType)
{
    Trace("HalPriceQuenSession::SendLogonPacket PacketType(" + std::to_string(packetType) + ")");
    if (m_engine == nullptr || m_tcpSession == nullptr) return;
    const PriceLogonDetails details = m_engine->LogonDetails();
    TCPLogonReconnectPacket packet;
    packet.SetAccountNumber(details.accountID);
    packet.SetAPIName(details.apiName);
    packet.SetApiVersion(details.apiVersion);
    packet.SetGateKeeperSessionID(m_gateKeeperSessionID);
    packet.SetPriceProtocol(details.pricingProtocol);
    packet.SetSessionType(SessionTypePriceClient);
    packet.SetPriceLevel(details.priceLevel);
    packet.SetUserID(details.userID);
    int length = 0;
    unsigned char* buffer = packet.Encode(&length);
    // A failed send is the transport's loss to handle.
    m_tcpSession->SendPacket(static_cast<uint8_t>(packetType), length, buffer);
    delete[] buffer;
}

void HalPriceQuenSession::handleReconnect()
{
    Trace("HalPriceQuenSession::handleReconnect:: Enter");
    SendLogonPacket(ReconnectPacket);
    Trace("HalPriceQuenSession::handleReconnect:: Leave");
}

int32_t HalPriceQuenSession::OnLogonResponse(const unsigned char* body, int32_t length, bool reconnect)
{
    if (!m_sessionConnected) {
        m_loggedOn = false;
        return 1;
    }
    m_loggedOn = true;
    LogonResponsePacket answer(body, length);
    const int32_t error = answer.GetErrorCode();
    m_udpPort = answer.GetPort();

    if (error == 0) {
        if (!reconnect) {
            m_logonAccepted = true;
            SignalResponse();
            if (m_engine != nullptr && !CallOwner([](PriceSessionOwner& owner) { owner.OnConnected(); })) return error;
        } else if (m_engine != nullptr) {
            if (!CallOwner([](PriceSessionOwner& owner) { owner.OnReconnected("Reconnected"); })) return error;
        }
        // A client that logged off in its callback has ended the session: no reconnect mode,
        // no UDP channel for it.
        if (!m_loggedOn) return error;
        if (m_tcpSession != nullptr) m_tcpSession->SetReconnectMode(true);
        // The start stops the channel of the last logon first.
        if (m_engine != nullptr && m_engine->PricingProtocol() == kPricingProtocolUdp) StartUDPPricingProtocol();
    } else if (!reconnect) {
        if (m_tcpSession != nullptr) m_tcpSession->SetReconnectMode(false);
        // The refusal ends the engine's wait for the answer now, with the server's code.
        m_logonRefusal = error;
        SignalResponse();
    }
    return error;
}

void HalPriceQuenSession::CloseSession()
{
    try {
        if (m_sessionConnected.exchange(false)) {
            if (m_tcpSession != nullptr) m_tcpSession->CloseConnectionToServer();
            StopUDPPricingProtocol();
        }
    } catch (...) {
    }
    m_loggedOn = false;
}

void HalPriceQuenSession::Logoff()
{
    Trace("HalPriceQuenSession::Logoff Enter");
    JoinSystemKill();
    if (m_tcpSession != nullptr) {
        m_tcpSession->SetReconnectMode(false);
        if (m_tcpSession->GetConnectionState() == Connected) {
            Trace("HalPriceQuenSession::Logoff Session Is Connected.");
            if (m_loggedOn) {
                Trace("HalPriceQuenSession::Logoff Sending Logoff.");
                const unsigned char body[4] = {static_cast<unsigned char>(kLogoffReason), 0, 0, 0};
                m_tcpSession->SendPacket(LogoffPacket, sizeof(body), body);
                m_tcpSession->CloseConnectionToServer();
                m_loggedOn = false;
                {
                    // The event is closed for the session, but the object stays: another
                    // thread may be waiting on it (a LogOff inside OnSessionConnected while
                    // LogonAccount waits for the answer). That wait is woken instead.
                    std::lock_guard<std::mutex> guard(m_responseEventLock);
                    m_responseEventCreated = false;
                    if (m_responseEvent) m_responseEvent->Set();
                }
                CloseSession();
            }
        }
    }
    StopUDPPricingProtocol();
    Trace("HalPriceQuenSession::Logoff Leave");
}

void HalPriceQuenSession::OnSessionDisConnected(void* caller, QuenTcpSession*, std::string reason)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session == nullptr) return;
    session->Trace("OnSessionDisConnected Enter");
    session->m_sessionConnected = false;
    if (!session->fireDisconnectedError(std::move(reason))) return;
    session->Trace("OnSessionDisConnected Leave");
}

bool HalPriceQuenSession::fireDisconnectedError(std::string reason)
{
    Trace("HalPriceQuenSession::fireDisconnectedError Enter");
    if (m_engine != nullptr && !CallOwner([&](PriceSessionOwner& owner) { owner.OnDisconnected(reason); })) return false;
    m_loggedOn = false;
    return true;
}

void HalPriceQuenSession::OnSessionReconnected(void* caller, QuenTcpSession*, std::string)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session != nullptr) session->Trace("HalPriceQuenSession::OnSessionReconnected Enter");
}

void HalPriceQuenSession::OnSessionReconnecting(void* caller, QuenTcpSession*, int32_t attempt, int32_t limit)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session == nullptr || session->m_engine == nullptr) return;
    session->CallOwner([&](PriceSessionOwner& owner) { owner.OnReconnecting(attempt, limit); });
}

void HalPriceQuenSession::StartSystemKill()
{
    // One kill at a time: a second SystemKillMessage while the first is handled changes nothing,
    // so the client hears of the one end of its session once.
    if (m_killRunning.exchange(true)) return;
    std::unique_ptr<OwnedThread> finished;
    {
        std::lock_guard<std::mutex> guard(m_killLock);
        if (m_killsStopped) {
            m_killRunning = false;
            return;
        }
        finished = std::move(m_killThread);  // an earlier kill that has finished
        m_killThread = std::make_unique<OwnedThread>([this] { SystemKillThreadProc(); });
    }
}

void HalPriceQuenSession::JoinSystemKill()
{
    std::unique_ptr<OwnedThread> thread;
    {
        std::lock_guard<std::mutex> guard(m_killLock);
        // The kill thread itself (a client that logs off in the kill's callbacks) never waits
        // for its own end.
        if (m_killThread && !m_killThread->IsCurrentThread()) thread = std::move(m_killThread);
    }
    thread.reset();  // joins, outside the lock
}

void HalPriceQuenSession::SystemKillThreadProc()
{
    const std::string reason = "Connection Closed By Korvane";
    if (m_tcpSession != nullptr) {
        m_tcpSession->SetReconnectMode(false);
        m_loggedOn = false;
        m_tcpSession->CloseConnectionToServer();
    }
    if (m_engine != nullptr) {
        if (!CallOwner([&](PriceSessionOwner& owner) { owner.OnAdminMessage(reason); })) return;
        if (!CallOwner([&](PriceSessionOwner& owner) { owner.OnDisconnected(reason); })) return;
    }
    m_killRunning = false;
}

bool HalPriceQuenSession::WaitForLogonAnswer(std::chrono::milliseconds bound)
{
    const auto deadline = m_clock.now() + bound;
    while (!m_logonAccepted && m_logonRefusal == 0 && !Cancelled()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - m_clock.now());
        if (left.count() <= 0 || !m_responseEvent) break;
        m_clock.wait(*m_responseEvent, left);
    }
    return m_logonAccepted;
}

bool HalPriceQuenSession::SendFrame(uint8_t type, const unsigned char* body, int32_t length)
{
    return m_tcpSession != nullptr && m_tcpSession->SendPacket(type, length, body) >= length;
}

size_t HalPriceQuenSession::SendFrames(uint8_t type, const unsigned char* bodies, const std::vector<int32_t>& lengths)
{
    return m_tcpSession != nullptr ? m_tcpSession->SendPackets(type, bodies, lengths) : 0;
}

int32_t HalPriceQuenSession::GetConnectionState() const
{
    return m_tcpSession != nullptr ? m_tcpSession->GetConnectionState() : Disconnected;
}

int32_t HalPriceQuenSession::GetReconnectAttempt() const
{
    return m_tcpSession != nullptr ? m_tcpSession->GetReconnectAttempt() : 0;
}

int32_t HalPriceQuenSession::GetReconnectAttemptLimit() const
{
    return m_tcpSession != nullptr ? m_tcpSession->GetReconnectAttemptLimit() : 0;
}

void HalPriceQuenSession::SignalResponse()
{
    if (m_responseEvent) m_responseEvent->Set();
}

HalLogger* HalPriceQuenSession::Logger() const
{
    return m_engine != nullptr ? m_engine->Logger() : nullptr;
}

void HalPriceQuenSession::Trace(const std::string& line) const
{
    if (HalLogger* logger = Logger()) logger->LogAppTrace(line);
}

void HalPriceQuenSession::Warn(const std::string& line) const
{
    if (HalLogger* logger = Logger()) logger->LogWarning(line);
}

void HalPriceQuenSession::CreateResponseEvent()
{
    std::lock_guard<std::mutex> guard(m_responseEventLock);
    if (m_responseEventCreated) return;
    // An event closed at logoff is taken again: a wait that was woken then may still hold it.
    if (m_responseEvent) {
        m_responseEvent->Reset();
    } else {
        m_responseEvent = std::make_unique<platform::Event>(platform::Event::Mode::AutoReset);
    }
    m_responseEventCreated = true;
}

void HalPriceQuenSession::WakeResponseWaits()
{
    std::lock_guard<std::mutex> guard(m_responseEventLock);
    if (m_responseEvent) m_responseEvent->Set();
}

std::string HalPriceQuenSession::GetServerHost() const
{
    std::lock_guard<std::mutex> guard(m_serverHostLock);
    return m_serverHost;
}

void HalPriceQuenSession::SetServerHost(const std::string& host)
{
    {
        std::lock_guard<std::mutex> guard(m_serverHostLock);
        m_serverHost = host;
    }
    if (m_tcpSession != nullptr) m_tcpSession->SetServerHost(host);
}

} // namespace Korvane

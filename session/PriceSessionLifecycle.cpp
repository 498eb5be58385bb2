// The price session's life: open, logon and reconnect packets, the logon answer, close,
// logoff, the transport's loss reports and the server's system kill.
#include "session/HalPriceQuenSession.h"

#include "session/PricePacketType.h"
#include "session/UdpPriceSocket.h"
#include "support/HalLogger.h"
#include "support/Timings.h"
#include "transport/QuenTcpSession.h"

#include <korvane/LogonResponsePacket.h>
#include <korvane/PriceEngine.h>
#include <korvane/TCPLogonReconnectPacket.h>

namespace Korvane {
namespace {

void Trace(CPriceEngineClass* engine, const std::string& line)
{
    if (engine != nullptr && engine->GetLogger() != nullptr) engine->GetLogger()->LogAppTrace(line);
}

} // namespace

HalPriceQuenSession::~HalPriceQuenSession()
{
    // A SystemKillMessage may still arrive on the reader until the transport is gone: no kill
    // starts from now on, and one that runs ends before the transport it uses is deleted.
    {
        std::lock_guard<std::mutex> guard(m_killLock);
        m_killsStopped = true;
    }
    JoinSystemKill();
    // The transport goes first: its reader, which starts the UDP channel after a logon
    // answer, has ended before the channel is stopped.
    delete m_tcpSession;
    m_tcpSession = nullptr;
    StopUDPPricingProtocol();
    m_engine = nullptr;
}

int32_t HalPriceQuenSession::open(const std::string& host, const std::string& gateKeeperSessionID, int32_t port)
{
    Trace(m_engine, "HalPriceQuenSession::open Enter");
    int32_t result = 1;
    try {
        m_sessionConnected = false;
        SetServerHost(host);
        m_gateKeeperSessionID = gateKeeperSessionID;
        m_serverPort = port;

        JoinSystemKill();
        if (m_tcpSession != nullptr) {
            CloseSession();
            delete m_tcpSession;
            m_tcpSession = nullptr;
        }
        m_loggedOn = false;
        m_logonAccepted = false;
        // A signal left from an earlier, failed open must not pass for this connection's greeting.
        if (m_responseEvent) m_responseEvent->Reset();

        m_tcpSession = new QuenTcpSession(GetServerHost(), m_serverPort);
        m_tcpSession->SetReconnectAttempts(Timings::Current().reconnectAttempts);
        m_tcpSession->EnablePacketSizeCheck();
        m_tcpSession->SetCaller(this);
        m_tcpSession->OnDisconnectedCallback = &HalPriceQuenSession::OnSessionDisConnected;
        m_tcpSession->OnPacketCallback = &HalPriceQuenSession::OnNewPacket;
        m_tcpSession->OnReconnectedCallback = &HalPriceQuenSession::OnSessionReconnected;

        Trace(m_engine, "HalPriceQuenSession::open Connect To Server");
        if (m_tcpSession->ConnectToServer() == Disconnected) {
            Trace(m_engine, "HalPriceQuenSession::open Error Connect To Server");
        } else {
            Trace(m_engine, "HalPriceQuenSession::open Wait For Logon Response");
            const auto wait = std::chrono::milliseconds(Timings::Current().greetingWaitMs);
            if (!m_responseEvent || !m_responseEvent->Wait(wait)) {
                Trace(m_engine, "HalPriceQuenSession::open Wait For Logon Response Failed");
                CloseSession();
                SignalResponse();
            } else {
                Trace(m_engine, "HalPriceQuenSession::open Set Keep Alives");
                m_tcpSession->SetSendKeepAlive(true);
                result = 0;
            }
        }
    } catch (...) {
        result = 1;
    }
    Trace(m_engine, "HalPriceQuenSession::open Leave");
    return result;
}

void HalPriceQuenSession::SendLogonPacket(int32_t packetType)
{
    Trace(m_engine, "HalPriceQuenSession::SendLogonPacket PacketType(" + std::to_string(packetType) + ")");
    if (m_engine == nullptr || m_tcpSession == nullptr) return;
    TCPLogonReconnectPacket packet;
    packet.SetAccountNumber(m_engine->GetAccountID());
    packet.SetAPIName(m_engine->GetAPIName());
    packet.SetApiVersion(m_engine->GetVersionNumber());
    packet.SetGateKeeperSessionID(m_gateKeeperSessionID);
    packet.SetPriceProtocol(m_engine->GetPricingProtocol());
    packet.SetSessionType(SessionTypePriceClient);
    packet.SetPriceLevel(m_engine->GetPriceLevel());
    packet.SetUserID(m_engine->GetUserID());
    int length = 0;
    unsigned char* buffer = packet.Encode(&length);
    // A failed send is the transport's loss to handle.
    m_tcpSession->SendPacket(static_cast<uint8_t>(packetType), length, buffer);
    delete[] buffer;
}

void HalPriceQuenSession::handleReconnect()
{
    Trace(m_engine, "HalPriceQuenSession::handleReconnect:: Enter");
    SendLogonPacket(ReconnectPacket);
    Trace(m_engine, "HalPriceQuenSession::handleReconnect:: Leave");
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
            if (m_engine != nullptr) m_engine->fireConnected();
        } else if (m_engine != nullptr) {
            m_engine->fireReconnected("Reconnected");
        }
        if (m_tcpSession != nullptr) m_tcpSession->SetReconnectMode(true);
        // The start stops the channel of the last logon first.
        if (m_engine != nullptr && m_engine->GetPricingProtocol() == PricingProtocolUDP) StartUDPPricingProtocol();
    } else if (!reconnect && m_tcpSession != nullptr) {
        m_tcpSession->SetReconnectMode(false);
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
    Trace(m_engine, "HalPriceQuenSession::Logoff Enter");
    JoinSystemKill();
    if (m_tcpSession != nullptr) {
        m_tcpSession->SetReconnectMode(false);
        if (m_tcpSession->GetConnectionState() == Connected) {
            Trace(m_engine, "HalPriceQuenSession::Logoff Session Is Connected.");
            if (m_loggedOn) {
                Trace(m_engine, "HalPriceQuenSession::Logoff Sending Logoff.");
                const unsigned char body[4] = {static_cast<unsigned char>(kLogoffReason), 0, 0, 0};
                m_tcpSession->SendPacket(LogoffPacket, sizeof(body), body);
                m_tcpSession->CloseConnectionToServer();
                m_loggedOn = false;
                if (m_responseEventCreated) {
                    m_responseEventCreated = false;
                    m_responseEvent.reset();
                }
                CloseSession();
            }
        }
    }
    StopUDPPricingProtocol();
    Trace(m_engine, "HalPriceQuenSession::Logoff Leave");
}

void HalPriceQuenSession::OnSessionDisConnected(void* caller, QuenTcpSession*, std::string reason)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session == nullptr) return;
    Trace(session->m_engine, "OnSessionDisConnected Enter");
    session->m_sessionConnected = false;
    session->fireDisconnectedError(std::move(reason));
    Trace(session->m_engine, "OnSessionDisConnected Leave");
}

void HalPriceQuenSession::fireDisconnectedError(std::string reason)
{
    Trace(m_engine, "HalPriceQuenSession::fireDisconnectedError Enter");
    if (m_engine != nullptr) m_engine->fireDisconnected(reason);
    m_loggedOn = false;
}

void HalPriceQuenSession::OnSessionReconnected(void* caller, QuenTcpSession*, std::string)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session != nullptr) Trace(session->m_engine, "HalPriceQuenSession::OnSessionReconnected Enter");
}

void HalPriceQuenSession::StartSystemKill()
{
    // One kill at a time: a second SystemKillMessage while the first is handled changes nothing.
    if (m_killRunning.exchange(true)) return;
    std::lock_guard<std::mutex> guard(m_killLock);
    if (m_killsStopped) {
        m_killRunning = false;
        return;
    }
    if (m_killThread.joinable()) m_killThread.join();  // an earlier kill that has finished
    m_killThread = std::thread(&HalPriceQuenSession::SystemKillThreadProc, this);
}

void HalPriceQuenSession::JoinSystemKill()
{
    std::lock_guard<std::mutex> guard(m_killLock);
    if (m_killThread.joinable() && m_killThread.get_id() != std::this_thread::get_id()) m_killThread.join();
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
        m_engine->fireAdminMessage(reason);
        m_engine->fireDisconnected(reason);
    }
    m_killRunning = false;
}

void HalPriceQuenSession::SignalResponse()
{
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

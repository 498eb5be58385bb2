// The logical session between one engine and its price server: opens the TCP connection,
// answers the server's greeting with a logon or reconnect packet, handles the answer, routes
// every inbound frame, and ends the session at logoff or after a final loss.
#pragma once

#include "platform/Event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane {

class CPriceEngineClass;
class QuenTcpSession;
class TcpRawPacket;
class UdpPriceSocket;

class HalPriceQuenSession {
public:
    HalPriceQuenSession() = default;
    HalPriceQuenSession(const HalPriceQuenSession&) = delete;
    HalPriceQuenSession& operator=(const HalPriceQuenSession&) = delete;
    virtual ~HalPriceQuenSession();

    // For the engine
    int32_t open(const std::string& host, const std::string& gateKeeperSessionID, int32_t port);
    void Logoff();
    void CloseSession();
    bool IsLoggedOn() const { return m_loggedOn.load(); }
    // True once the server has accepted the first logon of the current connection; the
    // engine's wait for the logon answer tests it, so an answer that arrives before the
    // engine starts waiting is never missed.
    bool IsLogonAccepted() const { return m_logonAccepted.load(); }
    int32_t GetUdpPort() const { return m_udpPort.load(); }
    std::string GetServerHost() const;
    int32_t GetBadPacketCount() const { return m_badPacketCount.load(); }

    // Inside the price session
    void SendLogonPacket(int32_t packetType);
    void handleReconnect();
    int32_t OnLogonResponse(const unsigned char* body, int32_t length, bool reconnect);
    void fireDisconnectedError(std::string reason);
    int32_t DeliverPrice(const unsigned char* record, int32_t length);
    int32_t OnPriceBatch(const unsigned char* body, uint16_t length);
    void SetServerHost(const std::string& host);
    void StartUDPPricingProtocol();
    void StopUDPPricingProtocol();
    void StopHolePunch();
    // The server's HolePunchDelay, for the channel if one runs.
    void SetUdpKeepAliveInterval(int32_t milliseconds);
    bool HasUdpChannel() const;
    // The channel's price callback (the caller is the session).
    static void OnUDPPrice(void* caller, UdpPriceSocket* channel, const unsigned char* record, int32_t length);

    // Transport callbacks (the caller is the session)
    static void OnSessionDisConnected(void* caller, QuenTcpSession* transport, std::string reason);
    static void OnNewPacket(void* caller, QuenTcpSession* transport, TcpRawPacket* packet);
    static void OnSessionReconnected(void* caller, QuenTcpSession* transport, std::string reason);

    // Fields, in the order of the session's data model. The engine reaches the response
    // event, its marker and the transport directly during a logon.
    std::unique_ptr<platform::Event> m_responseEvent;
    std::atomic<bool> m_loggedOn{false};
    std::atomic<bool> m_sessionConnected{false};
    bool m_responseEventCreated = false;
    std::string m_serverHost;
    int32_t m_serverPort = 0;
    std::atomic<int32_t> m_udpPort{0};
    CPriceEngineClass* m_engine = nullptr;
    QuenTcpSession* m_tcpSession = nullptr;
    std::string m_gateKeeperSessionID;
    std::atomic<int32_t> m_badPacketCount{0};
    int32_t m_badPacketLimit = 3;
    uint16_t m_priceRecordSize = 86;
    std::thread m_holePunchThread;
    std::unique_ptr<platform::Event> m_holePunchStopEvent;
    UdpPriceSocket* m_udpChannel = nullptr;

private:
    void HandlePacket(QuenTcpSession* transport, const TcpRawPacket& packet);
    void OnInvalidTraffic(QuenTcpSession* transport);
    void StartSystemKill();
    void JoinSystemKill();
    void SystemKillThreadProc();
    void SignalResponse();
    static void HolePunchThreadProc(UdpPriceSocket* channel, std::vector<unsigned char> logon, platform::Event* stop,
                                    platform::Event* ended);
    void StopHolePunchLocked();
    void StopUDPPricingProtocolLocked();

    std::atomic<bool> m_logonAccepted{false};
    mutable std::mutex m_serverHostLock;  // the host changes on the reader thread
    // The kill thread of a SystemKillMessage: owned here and joined before the transport it
    // uses is replaced or deleted.
    std::thread m_killThread;
    std::atomic<bool> m_killRunning{false};
    std::mutex m_killLock;
    bool m_killsStopped = false;  // under m_killLock; set by the destructor, no kill starts after
    // The channel is started on the TCP reader and stopped on the client's thread: start, stop,
    // the UDP logon sender's fields and m_udpChannel are used under this lock only.
    mutable std::mutex m_udpLock;
    std::unique_ptr<platform::Event> m_holePunchEndedEvent;  // set by the sender as it ends
};

} // namespace Korvane

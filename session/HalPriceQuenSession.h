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

    // Fields, in the order of the session's data model. The engine reaches the response
    // event and its marker directly during a logon.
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
};

} // namespace Korvane

// The logical session between one owner (the engine) and its price server: opens the TCP
// connection, answers the server's greeting with a logon or reconnect packet, handles the
// answer, routes every inbound frame, and ends the session at logoff or after a final loss.
//
// The session reports to its owner through PriceSessionOwner only; the owner reaches the
// connection through the operations below, never through the transport.
#pragma once

#include "platform/Event.h"
#include "session/PriceSessionOwner.h"
#include "support/CallOutScope.h"
#include "support/Clock.h"
#include "support/Timings.h"
#include "transport/UdpChannel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Korvane {

namespace platform {
class CancelSignal;
}
class HalLogger;
class OwnedThread;
class QuenTcpSession;
struct TcpFrameView;

class HalPriceQuenSession {
public:
    // The owner outlives the session; null gives a session that reports to no one. Every wait,
    // interval and attempt count of the session, its connection and its UDP channel comes from
    // timings; the session's own waits for the server's answers (greeting, logon answer) are
    // measured and waited on clock.
    explicit HalPriceQuenSession(PriceSessionOwner* owner = nullptr, const Timings& timings = Timings{},
                                 Clock clock = Clock{});
    HalPriceQuenSession(const HalPriceQuenSession&) = delete;
    HalPriceQuenSession& operator=(const HalPriceQuenSession&) = delete;
    virtual ~HalPriceQuenSession();

    // The owner's new timings, for the connections of later opens. Not while a connection runs.
    void SetTimings(const Timings& timings) { m_timings = timings; }

    // Connects and waits (bounded) for the server's greeting; 0 when the logon packet is out.
    int32_t open(const std::string& host, const std::string& gateKeeperSessionID, int32_t port);
    // Waits up to bound for the server to accept the first logon of the current connection;
    // an answer that arrived before the wait began counts.
    bool WaitForLogonAnswer(std::chrono::milliseconds bound);
    void Logoff();
    void CloseSession();

    // Sends one frame to the price server; true when all of it went out.
    bool SendFrame(uint8_t type, const unsigned char* body, int32_t length);
    // Sends frames of one type whose bodies lie back to back, together and with no other frame
    // between them; returns how many of them, from the first, went out whole.
    size_t SendFrames(uint8_t type, const unsigned char* bodies, const std::vector<int32_t>& lengths);
    // The connection's SessionStatusEnums value; Disconnected before the first open.
    int32_t GetConnectionState() const;
    // The reconnect attempt under way (0: none) and the attempts allowed; 0 before the first open.
    int32_t GetReconnectAttempt() const;
    int32_t GetReconnectAttemptLimit() const;
    // True once open has made a connection object, whatever its state.
    bool HasConnection() const { return m_tcpSession != nullptr; }

    bool IsLoggedOn() const { return m_loggedOn.load(); }
    // True once the server has accepted the first logon of the current connection.
    bool IsLogonAccepted() const { return m_logonAccepted.load(); }
    // The server's error code when it refused the first logon of the current connection; 0
    // when it has not (yet). A refusal ends WaitForLogonAnswer at once.
    int32_t GetLogonRefusal() const { return m_logonRefusal.load(); }
    int32_t GetUdpPort() const { return m_udpPort.load(); }
    std::string GetServerHost() const;
    int32_t GetBadPacketCount() const { return m_badPacketCount.load(); }
    bool HasUdpChannel() const;
    // The owner's flag of cancelled calls: once it is true, open's wait for the greeting and
    // the wait for the logon answer end, and they fail. The flag outlives the session.
    void SetCancelFlag(const std::atomic<bool>* cancelled) { m_cancelled = cancelled; }
    // The owner's cancel signal, raised with the flag: it ends open's connect and host lookup.
    void SetCancelSignal(const platform::CancelSignal* cancel) { m_cancelSignal = cancel; }
    // Wakes whoever waits on the response event (open's greeting wait, the wait for the logon
    // answer); they look at the cancel flag. Callable from any thread.
    void WakeResponseWaits();

private:
    void SendLogonPacket(int32_t packetType);
    void handleReconnect();
    int32_t OnLogonResponse(const unsigned char* body, int32_t length, bool reconnect);
    // Deletes the transport, then clears the pointer its threads read.
    void DeleteTransport();
    // False when the owner destroyed the session during the report.
    bool fireDisconnectedError(std::string reason);
    // Calls the owner; false when the owner destroyed the session meanwhile (the engine
    // deleted inside a client callback), and then nothing of the session may be touched.
    template <typename Call>
    bool CallOwner(Call&& call)
    {
        CallOutScope scope(this);
        call(*m_engine);
        return !scope.ObjectDestroyed();
    }
    // receivedNs: when the record arrived, nanoseconds since the epoch (0: not known).
    int32_t DeliverPrice(const unsigned char* record, int32_t length, int64_t receivedNs = 0);
    int32_t OnPriceBatch(const unsigned char* body, uint16_t length, int64_t receivedNs = 0);
    void SetServerHost(const std::string& host);
    void StartUDPPricingProtocol();
    void StopUDPPricingProtocol();
    void StopHolePunch();
    // The server's HolePunchDelay, for the channel if one runs.
    void SetUdpKeepAliveInterval(int32_t milliseconds);

    // The channel's price callback (the caller is the session).
    static void OnUDPPrice(void* caller, UdpChannel* channel, const unsigned char* record, int32_t length,
                           int64_t receivedNs);
    // Transport callbacks (the caller is the session)
    static void OnSessionDisConnected(void* caller, QuenTcpSession* transport, std::string reason);
    static void OnNewPacket(void* caller, QuenTcpSession* transport, const TcpFrameView& frame);
    static void OnSessionReconnected(void* caller, QuenTcpSession* transport, std::string reason);
    static void OnSessionReconnecting(void* caller, QuenTcpSession* transport, int32_t attempt, int32_t limit);

    void HandlePacket(QuenTcpSession* transport, const TcpFrameView& frame);
    void OnInvalidTraffic(QuenTcpSession* transport);
    void StartSystemKill();
    void JoinSystemKill();
    void SystemKillThreadProc();
    void SignalResponse();
    // Creates the response event unless it exists.
    void CreateResponseEvent();
    bool Cancelled() const { return m_cancelled != nullptr && m_cancelled->load(); }
    void StopHolePunchLocked();
    // Stops the UDP logon and hands the channel over, for its owner to close outside m_udpLock.
    std::unique_ptr<UdpChannel> TakeUdpChannelLocked();
    void Trace(const std::string& line) const;
    void Warn(const std::string& line) const;
    HalLogger* Logger() const;

    // Fields, in the order of the session's data model.
    std::unique_ptr<platform::Event> m_responseEvent;
    std::atomic<bool> m_loggedOn{false};
    std::atomic<bool> m_sessionConnected{false};
    bool m_responseEventCreated = false;
    std::string m_serverHost;
    int32_t m_serverPort = 0;
    std::atomic<int32_t> m_udpPort{0};
    PriceSessionOwner* m_engine = nullptr;
    std::unique_ptr<QuenTcpSession> m_tcpSession;
    std::string m_gateKeeperSessionID;
    std::atomic<int32_t> m_badPacketCount{0};
    int32_t m_badPacketLimit = 3;
    uint16_t m_priceRecordSize = 86;
    std::unique_ptr<UdpChannel> m_udpChannel;  // its repeating sender carries the UDP logon

    Timings m_timings;
    Clock m_clock;
    std::atomic<bool> m_logonAccepted{false};
    std::atomic<int32_t> m_logonRefusal{0};
    const std::atomic<bool>* m_cancelled = nullptr;
    const platform::CancelSignal* m_cancelSignal = nullptr;
    std::mutex m_responseEventLock;  // creation and release of the event against a waker
    mutable std::mutex m_serverHostLock;  // the host changes on the reader thread
    // The kill thread of a SystemKillMessage: owned here and joined before the transport it
    // uses is replaced or deleted.
    std::unique_ptr<OwnedThread> m_killThread;
    std::atomic<bool> m_killRunning{false};
    std::mutex m_killLock;
    bool m_killsStopped = false;  // under m_killLock; set by the destructor, no kill starts after
    // The channel is started on the TCP reader and stopped on the client's thread: start, stop,
    // the UDP logon and m_udpChannel are used under this lock only. A stopped channel is closed
    // after the lock is released, so a price callback that stops it on its reader never waits
    // for a stop that waits for that reader.
    mutable std::mutex m_udpLock;

    // The library's own tests and benchmarks reach the session's state through this class.
    friend class HalPriceQuenSessionTestAccess;
};

} // namespace Korvane

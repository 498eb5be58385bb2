// The simulator's price server: a Halvex price silo on a loopback address. It greets every
// connection, answers logon and reconnect packets, exchanges keep-alives, takes subscriptions
// and streams a random walk of prices for each subscribed contract: as single price frames or
// batches over TCP, or, for a client that asks for prices over UDP, as one datagram per record
// once its UDP logon has been accepted. Control commands (HandleCommand, one line each) inject
// the server's own messages and faults; docs/protocol.md lists them.
//
// One client connection is served at a time: the newest. Every frame the server receives is
// recorded (Peer()), and so is every datagram, so tests can wait for them and look at them.
//
// Threads: the peer's accept and reader threads, the UDP reader, and one clock thread that
// streams prices, sends keep-alives and ends a timed refusal. All are owned and joined by Stop
// and the destructor.
#pragma once

#include "platform/UdpSocket.h"
#include "sim/LoopbackPeer.h"
#include "sim/SimData.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::sim {

class SessionRegistry;

// The error code of a logon or reconnect whose session identifier the account service did
// not issue for the account ("Invalid Session Token Used").
inline constexpr int32_t kInvalidSessionTokenError = 67;

struct PriceServerOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 1869;
    // The error code of every logon and reconnect answer (0: accepted).
    int32_t logonErrorCode = 0;
    // The UDP port of the price channel on the same address, which logon answers name (0: one
    // the system picks).
    uint16_t udpPort = 1869;
    // Centre of each contract's random walk, in price units; basePriceOf, when set, gives it
    // per contract id instead.
    double basePrice = 100.0;
    std::function<double(int32_t contractID)> basePriceOf;
    // Price units of one tick: records carry prices in ticks.
    double tickSize = 0.01;
    // Prices per second for each subscribed contract; 0 streams nothing, infinity streams as
    // fast as the client reads.
    double pricesPerSecond = 10.0;
    // Prices as batch frames of up to three records instead of one frame each.
    bool batches = false;
    // Between two keep-alives of the server; 0 sends none.
    int keepAliveIntervalMs = 10000;
    // False: connections are never greeted (a server that accepts and stays silent).
    bool greet = true;
    // False: the client's keep-alives are read and never answered, so with prices going as
    // datagrams and keepAliveIntervalMs 0 the TCP connection carries nothing at all.
    bool answerKeepAlives = true;
    // When set, a logon or reconnect whose session identifier was not issued for its account
    // is refused with kInvalidSessionTokenError.
    const SessionRegistry* sessions = nullptr;
    // Seed of the random walks (0: a random seed).
    uint32_t seed = 0;
    // Connections, logons, UDP acknowledgements, logoffs and drops as they happen.
    EventReport report;
};

// A datagram the UDP side received.
struct UdpDatagram {
    std::vector<unsigned char> bytes;
    platform::Ipv4Endpoint sender;
    std::chrono::steady_clock::time_point arrival;
};

// The newest datagrams of one kind and how many arrived in all. A client keeps sending
// keep-alives for as long as it is logged on, so the server keeps only the last kKept.
class RecentDatagrams {
public:
    static constexpr size_t kKept = 1024;

    void Add(UdpDatagram datagram)
    {
        if (m_kept.size() == kKept) m_kept.pop_front();
        m_kept.push_back(std::move(datagram));
        ++m_received;
    }
    // Oldest first.
    const std::deque<UdpDatagram>& Kept() const { return m_kept; }
    uint64_t Received() const { return m_received; }

private:
    std::deque<UdpDatagram> m_kept;
    uint64_t m_received = 0;
};

class PriceServer {
public:
    explicit PriceServer(PriceServerOptions options);
    ~PriceServer();
    PriceServer(const PriceServer&) = delete;
    PriceServer& operator=(const PriceServer&) = delete;

    // Listens and starts the clock thread; false when the address cannot be bound, with the
    // system's reason in ListenError.
    bool Start();
    std::string ListenError() const;
    // Closes every connection, stops listening and joins every thread. Start may follow.
    void Stop();
    bool IsRunning() const;

    // One control command; returns one reply line ("ok ..." or "error: ...").
    std::string HandleCommand(const std::string& line);
    // The command words with a line of help each.
    static std::string HelpText();

    // The server's own messages to the current connection; false when none is open.
    bool SendAdminMessage(const std::string& text);
    bool SendRiskAssessment(int32_t account, double value);
    bool SendSystemKill();
    bool SendHostChange(const std::string& host);
    bool SendPriceLevelChange(int32_t level);
    bool SendPriceProtocolChange(int32_t protocol);
    bool SendHolePunchDelay(int32_t delayMs);
    // count frames of a type that the protocol does not define (each with a 4-byte body).
    bool SendInvalidFrames(int count, uint8_t type = kInvalidFrameType);
    // A price batch of four records: 344 bytes, above the client's frame size limit.
    bool SendOversizedFrame();
    // One price record of a contract, now, in a frame of its own.
    bool SendPrice(int32_t contractID);
    // Recorded price records (count of kPriceRecordSize bytes each), now, the way the stream
    // sends its own: frames or batches over TCP, datagrams over UDP. Records of contracts the
    // client has not subscribed are left out. How many were sent.
    size_t SendRecordedPrices(const unsigned char* records, size_t count);
    // One datagram to the client's UDP address: a fresh price record cut or padded with zeros
    // to size bytes, or the given bytes. False while no UDP address is known.
    bool SendPriceDatagram(int32_t contractID, size_t size);
    bool SendDatagram(const std::vector<unsigned char>& bytes);
    // Any frame or bytes, for faults the commands do not name.
    bool SendFrame(uint8_t type, const std::vector<unsigned char>& body);
    bool SendBytes(const std::vector<unsigned char>& bytes);

    // Faults of the connection.
    void DropConnection();
    // Stops sending and reading on the current connection and holds it open.
    void GoSilent();
    // Refuses connects for the given time (0: until AcceptConnections).
    void RefuseConnections(std::chrono::milliseconds duration);
    void AcceptConnections();
    // The next logon or reconnect answer carries this error code; later ones the standing code.
    void RefuseNextLogon(int32_t errorCode);
    void SetLogonErrorCode(int32_t errorCode);
    void SetPricesPerSecond(double rate);
    void SetBatches(bool on);
    void SetGreeting(bool on);
    // UDP logons are acknowledged (the default) or ignored.
    void SetUdpAcknowledge(bool on);
    // The share of price datagrams that are not sent, 0 to 1.
    void SetUdpDropShare(double share);

    // What the server knows.
    LoopbackPeer& Peer() { return *m_peer; }
    const std::string& Address() const { return m_options.address; }
    std::vector<int32_t> Subscriptions() const;  // ascending ids, current connection
    bool IsClientLoggedOn() const;
    // A price sent now reaches the client: it is logged on and, when its prices go over UDP,
    // its UDP address is known.
    bool CanDeliverPrices() const;
    int32_t ClientAccount() const;
    int32_t ClientPriceLevel() const;
    uint64_t PricesSent() const;
    // Frames received of one type, in arrival order (connection 0: any connection).
    std::vector<PeerFrame> FramesOfType(uint8_t type, size_t connection = 0) const;
    bool WaitForSubscriptions(const std::vector<int32_t>& contractIDs, std::chrono::milliseconds timeout);
    // Until the current connection holds exactly count subscriptions; cheap enough to wait on
    // while thousands of subscription frames arrive.
    bool WaitForSubscriptionCount(size_t count, std::chrono::milliseconds timeout);
    bool WaitForPricesSent(uint64_t count, std::chrono::milliseconds timeout);
    bool WaitForLogon(std::chrono::milliseconds timeout);
    // Logon and reconnect answers sent so far, accepted or not.
    uint64_t LogonAnswersSent() const;
    // The error code of the last logon or reconnect answer.
    int32_t LastLogonError() const;
    bool WaitForLogonAnswers(uint64_t count, std::chrono::milliseconds timeout);
    // True once count answers to the client's keep-alives have been sent.
    bool WaitForKeepAliveAnswers(uint64_t count, std::chrono::milliseconds timeout);
    // True once count keep-alives of the client have arrived, answered or not.
    bool WaitForClientKeepAlives(uint64_t count, std::chrono::milliseconds timeout);
    // How many of the server's keep-alives the client has answered so far.
    uint64_t ClientKeepAliveAnswers() const;
    // True once the client has answered count of the server's keep-alives.
    bool WaitForClientKeepAliveAnswers(uint64_t count, std::chrono::milliseconds timeout);
    // The UDP side: its port, the datagrams received (logons and keep-alives apart: the
    // newest RecentDatagrams::kKept of each, oldest first, and how many arrived in all), the
    // client's learned UDP address and the UDP logons accepted. The waits are for a number
    // received in all.
    uint16_t UdpPort() const;
    std::vector<UdpDatagram> UdpLogons() const;
    std::vector<UdpDatagram> UdpKeepAlives() const;
    uint64_t UdpLogonsReceived() const;
    uint64_t UdpKeepAlivesReceived() const;
    bool WaitForUdpLogons(uint64_t count, std::chrono::milliseconds timeout);
    bool WaitForUdpKeepAlives(uint64_t count, std::chrono::milliseconds timeout);
    std::optional<platform::Ipv4Endpoint> ClientUdpAddress() const;
    bool WaitForClientUdpAddress(std::chrono::milliseconds timeout);
    uint64_t UdpLogonsAcknowledged() const;

    static constexpr uint8_t kInvalidFrameType = 100;

private:
    void Report(const std::string& line) const;
    struct ContractStream {
        int32_t last = 0;  // ticks
        int32_t open = 0;
        int32_t high = 0;
        int32_t low = 0;
        uint32_t volume = 0;
    };

    void OnConnection(LoopbackPeer& peer, size_t connection);
    void OnFrame(LoopbackPeer& peer, const PeerFrame& frame);
    void OnLogonFrame(LoopbackPeer& peer, const PeerFrame& frame, bool reconnect);
    void ClockThreadProc();
    // Appends the frames of records to bytes, one frame each or batches of up to three.
    void AppendPriceFrames(const std::vector<unsigned char>& records, size_t count, std::vector<unsigned char>& bytes) const;
    // One record of a contract's next step; under m_lock.
    void NextRecordLocked(int32_t contractID, ContractStream& stream, unsigned char* record);
    ContractStream& WalkLocked(int32_t contractID);
    bool SendOnCurrent(const std::vector<unsigned char>& bytes);
    bool SendFrameOnCurrent(uint8_t type, const std::vector<unsigned char>& body);
    size_t CurrentConnection() const;
    bool StartUdp();
    void StopUdp();
    void UdpReaderThreadProc();
    void OnUdpLogon(const UdpDatagram& datagram);
    // Sends records as datagrams to the client's UDP address, each dropped at the drop share;
    // the number sent (a dropped one counts as sent).
    size_t SendPriceDatagrams(platform::Ipv4Endpoint client, const unsigned char* records, size_t count);
    // True when prices go over UDP to this client; under m_lock.
    bool PricesOverUdpLocked() const;
    // Sends price frames on the connection, taken under m_lock (held by lock, let go while
    // sending, held again on return); false when the send failed.
    bool SendPriceFramesLocked(std::unique_lock<std::mutex>& lock, size_t connection, const std::vector<unsigned char>& bytes,
                               size_t due);

    PriceServerOptions m_options;
    std::unique_ptr<LoopbackPeer> m_peer;

    // One writer at a time on the connection, so frames never interleave. Only the clock
    // thread takes it while holding m_lock; nobody takes m_lock while holding it.
    std::mutex m_sendLock;

    mutable std::mutex m_lock;  // everything below
    std::condition_variable m_changed;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_clockThread;
    size_t m_connection = 0;  // the connection being served (0: none)
    bool m_loggedOn = false;
    int32_t m_account = 0;
    int32_t m_priceLevel = 0;
    std::optional<int32_t> m_refuseNextLogon;
    std::optional<std::chrono::steady_clock::time_point> m_refuseUntil;
    bool m_refusing = false;
    std::set<int32_t> m_subscribed;             // subscribed contracts of the connection
    std::map<int32_t, ContractStream> m_walks;  // every walk so far, kept across connections
    int32_t m_nextContract = INT32_MIN;         // round-robin position of the streamer
    uint64_t m_pricesSent = 0;
    uint64_t m_logonAnswers = 0;
    uint64_t m_keepAliveAnswers = 0;
    uint64_t m_clientKeepAliveAnswers = 0;
    uint64_t m_clientKeepAlives = 0;
    int32_t m_lastLogonError = 0;
    std::string m_listenError;
    uint32_t m_keepAliveSequence = 0;
    std::mt19937 m_random;

    // The UDP side. The socket is opened by Start and closed by Stop after its reader is joined.
    platform::UdpSocket m_udpSocket;
    std::thread m_udpThread;
    std::atomic<bool> m_udpRunning{false};
    int32_t m_clientProtocol = 1;           // pricing protocol of the current connection's logon
    std::string m_clientSessionID;          // session identifier of that logon
    std::optional<platform::Ipv4Endpoint> m_clientUdp;  // learned from an accepted UDP logon
    bool m_udpAcknowledge = true;
    double m_udpDropShare = 0;
    std::mt19937 m_dropRandom{12345};  // the clock thread's only: which datagrams are dropped
    uint64_t m_udpAcks = 0;
    RecentDatagrams m_udpLogons;
    RecentDatagrams m_udpKeepAlives;
};

} // namespace Korvane::sim

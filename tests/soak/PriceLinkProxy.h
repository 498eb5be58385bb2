// A TCP proxy in front of the price server, standing where a site's balancer or proxy stands,
// with behaviours the simulator itself does not have: it holds a connection's greeting back,
// passes the server's stream without its keep-alives, accepts and closes at once while its
// back end is down, refuses connects, and stops forwarding in both directions while it keeps
// every socket open (a black-holed link). It knows the server only as the protocol describes
// the wire: frames of a type byte, a u16 little-endian body length and the body; 0xFE is a
// keep-alive, 0xFD a keep-alive's answer.
//
// Threads: one accept thread and two pumps per link (client to server, server to client),
// all owned by the proxy and joined by Stop and the destructor.
#pragma once

#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace Korvane::soak {

// Cuts a byte stream into the protocol's frames and passes the whole ones on, keep-alives and
// their answers left out when asked; a frame's start waits for its rest.
class FrameFilter {
public:
    void Take(const unsigned char* data, size_t count, bool passKeepAlives, std::vector<unsigned char>& out);

private:
    std::vector<unsigned char> m_pending;
};

class PriceLinkProxy {
public:
    using Clock = std::chrono::steady_clock;

    PriceLinkProxy(platform::Ipv4Address address, uint16_t port, platform::Ipv4Address backEnd, uint16_t backEndPort,
                   uint32_t seed);
    ~PriceLinkProxy();
    PriceLinkProxy(const PriceLinkProxy&) = delete;
    PriceLinkProxy& operator=(const PriceLinkProxy&) = delete;

    // Listens and starts the accept thread; false when the address cannot be bound.
    bool Start();
    // Closes every link, stops listening and joins every thread.
    void Stop();

    // The next connection gets the server's bytes, its greeting first, only after delay.
    void HoldNextGreeting(std::chrono::milliseconds delay);
    // The server's keep-alives and keep-alive answers are passed (the default) or left out.
    void PassKeepAlives(bool on);
    // For that long every connection is accepted and closed, the back end never asked: at once
    // (the client sees the end of the stream) or a moment later, once the client's first
    // keep-alive has arrived unread (the client sees a reset).
    void BackEndDownFor(std::chrono::milliseconds duration);
    // For that long nothing listens: connects are refused.
    void RefuseFor(std::chrono::milliseconds duration);
    // Closes every link on both sides, as when the back end goes away.
    void CloseLinks();
    // Nothing is forwarded either way on the links there are and on those accepted until Heal,
    // whose sockets stay open and whose bytes are read and dropped. Heal closes those links,
    // as a peer that has given up answers the first packet that passes again.
    void Cut();
    void Heal();

    size_t Accepted() const;
    size_t ClosedBeforeGreeting() const;

private:
    struct Link {
        platform::TcpSocket client;
        platform::TcpSocket server;  // not open on a link accepted while the path is cut
        Clock::time_point greetAt;
        bool cut = false;      // under m_lock
        bool closing = false;  // under m_lock
        int pumpsRunning = 2;  // under m_lock
        std::jthread toServer;
        std::jthread toClient;
    };

    void AcceptThreadProc();
    void ClientToServer(Link& link);
    void ServerToClient(Link& link);
    bool IsCut(Link& link);
    void Shut(Link& link);               // takes m_lock
    void ShutLocked(Link& link);         // m_lock held
    void PumpEnded(Link& link);
    std::list<std::unique_ptr<Link>> TakeFinishedLinks();  // m_lock held
    bool Relisten();

    const platform::Ipv4Address m_address;
    const uint16_t m_port;
    const platform::Ipv4Address m_backEnd;
    const uint16_t m_backEndPort;

    mutable std::mutex m_lock;  // everything below
    std::condition_variable m_changed;
    std::unique_ptr<platform::TcpListener> m_listener;  // replaced by the accept thread only
    bool m_stopping = false;
    bool m_cut = false;
    bool m_passKeepAlives = true;
    std::chrono::milliseconds m_nextGreetingDelay{0};
    Clock::time_point m_backEndDownUntil;
    Clock::time_point m_refuseUntil;
    size_t m_accepted = 0;
    size_t m_closedBeforeGreeting = 0;
    std::mt19937 m_random;
    std::list<std::unique_ptr<Link>> m_links;
    std::jthread m_acceptThread;
};

} // namespace Korvane::soak

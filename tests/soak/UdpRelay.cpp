/*
 * Relays datagrams between a client and a server with one thread for each direction. FromClient
 * records the latest sender in m_client, and FromServer sends the server's datagrams there after
 * Judge has decided their fate. The settings, the counts and the held datagram are shared under
 * m_lock, while the socket calls are made outside it.
 */
#include "soak/UdpRelay.h"

namespace Korvane::soak {
namespace {

constexpr size_t kLargestDatagram = 65536;

} // namespace

UdpRelay::UdpRelay(platform::Ipv4Endpoint front, platform::Ipv4Endpoint back, uint32_t seed)
    : m_frontEndpoint(front), m_backEndpoint(back), m_random(seed)
{
}

UdpRelay::~UdpRelay()
{
    Stop();
}

bool UdpRelay::Start()
{
    m_front = platform::UdpSocket::Create();
    m_back = platform::UdpSocket::Create();
    platform::Ipv4Endpoint backLocal;
    backLocal.address = m_frontEndpoint.address;  // a port of the system's choosing
    // Connecting the back socket limits it to datagrams from the server and lets FromClient send
    // without naming an address.
    if (!m_front.IsOpen() || !m_back.IsOpen() || !m_front.SetReuseAddress(true) || !m_front.Bind(m_frontEndpoint) ||
        !m_back.Bind(backLocal) || !m_back.Connect(m_backEndpoint)) {
        m_front.Close();
        m_back.Close();
        return false;
    }
    m_stopping = false;
    m_fromClient = std::jthread([this] { FromClient(); });
    m_fromServer = std::jthread([this] { FromServer(); });
    return true;
}

void UdpRelay::Stop()
{
    // Set before the shutdowns, so that a thread woken by them sees it and leaves its loop. The
    // sockets are closed only after both joins, when no thread can still be using them.
    m_stopping = true;
    m_front.Shutdown();
    m_back.Shutdown();
    if (m_fromClient.joinable()) m_fromClient.join();
    if (m_fromServer.joinable()) m_fromServer.join();
    m_front.Close();
    m_back.Close();
}

void UdpRelay::Impair(UdpImpairment impairment)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_impairment = impairment;
}

void UdpRelay::Cut(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_cut = on;
}

UdpRelayCounts UdpRelay::Counts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

void UdpRelay::FromClient()
{
    std::vector<unsigned char> buffer(kLargestDatagram);
    for (;;) {
        const platform::Datagram datagram = m_front.Receive(buffer.data(), buffer.size());
        // Tested before Failed, since a receive that fails because of Stop would otherwise go
        // round the loop again.
        if (m_stopping.load()) break;
        if (datagram.Failed()) continue;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_cut) continue;
            m_client = datagram.sender;  // a new channel of the client logs on from a new port
        }
        m_back.Send(buffer.data(), static_cast<size_t>(datagram.received));
    }
}

void UdpRelay::FromServer()
{
    std::vector<unsigned char> buffer(kLargestDatagram);
    std::vector<std::vector<unsigned char>> send;
    for (;;) {
        const platform::Datagram datagram = m_back.Receive(buffer.data(), buffer.size());
        if (m_stopping.load()) break;
        if (datagram.Failed()) continue;  // the server's port unreachable, reported once a time
        std::optional<platform::Ipv4Endpoint> client;
        send.clear();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Until a client has sent something there is nowhere to send to; such datagrams are
            // dropped and not counted, as during a cut.
            if (m_cut || !m_client) continue;
            client = m_client;
            Judge(std::vector<unsigned char>(buffer.begin(), buffer.begin() + datagram.received), send);
        }
        for (const auto& bytes : send) m_front.SendTo(bytes.data(), bytes.size(), *client);
    }
}

void UdpRelay::Judge(std::vector<unsigned char> datagram, std::vector<std::vector<unsigned char>>& send)
{
    std::uniform_real_distribution<double> share(0.0, 1.0);
    // Draws lie in [0, 1), so a share of 0 never applies and a share of 1 always does.
    if (share(m_random) < m_impairment.lossShare) {
        ++m_counts.lost;
        return;
    }
    const bool twice = share(m_random) < m_impairment.duplicateShare;
    // At most one datagram is held at a time. It is counted as reordered, not as passed, and goes
    // out once even if twice was drawn for it.
    if (!m_held && share(m_random) < m_impairment.reorderShare) {
        ++m_counts.reordered;
        m_held = std::move(datagram);
        return;
    }
    ++m_counts.passed;
    if (twice) {
        ++m_counts.duplicated;
        send.push_back(datagram);
    }
    send.push_back(std::move(datagram));
    // A datagram held back goes after the one that overtook it.
    if (m_held) {
        // If A is held and B passes with twice drawn, the order sent is B, B, A. A lost datagram
        // returns earlier, so A waits for the next one that passes.
        send.push_back(std::move(*m_held));
        m_held.reset();
    }
}

} // namespace Korvane::soak

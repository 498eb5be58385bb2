// The price server's UDP side: one datagram socket on the server's address and UDP port. It
// reads the clients' UDP logons and keep-alives, accepts a logon whose session identifier is
// the one the current connection's TCP logon carried, learns the client's UDP address from it,
// acknowledges over TCP, and sends that client its prices as one datagram per record.
#include "sim/PriceServer.h"

#include "session/PricePacketType.h"

#include <korvane/CWirePrice.h>
#include <korvane/UDPLogOnPacket.h>

#include <algorithm>
#include <cstring>

namespace Korvane::sim {
namespace {

// The pricing protocol of a logon that asks for prices over UDP.
constexpr int32_t kUdpPricingProtocol = 0;
// Larger than any datagram a client sends; a longer one is cut and recorded as far as it fits.
constexpr size_t kMaxClientDatagram = 2048;
constexpr unsigned char kKeepAlive[4] = {1, 0, 0, 0};

} // namespace

bool PriceServer::StartUdp()
{
    const auto address = platform::ResolveIpv4(m_options.address);
    if (!address) return false;
    m_udpSocket = platform::UdpSocket::Create();
    // Address reuse lets load senders of a benchmark send from the server's own address.
    if (!m_udpSocket.IsOpen() || !m_udpSocket.SetReuseAddress(true) ||
        !m_udpSocket.Bind(platform::Ipv4Endpoint{*address, m_options.udpPort})) {
        m_udpSocket.Close();
        return false;
    }
    m_udpRunning = true;
    m_udpThread = std::thread([this] { UdpReaderThreadProc(); });
    return true;
}

void PriceServer::StopUdp()
{
    m_udpRunning = false;
    m_udpSocket.Shutdown();  // ends the reader's blocked receive
    if (m_udpThread.joinable()) m_udpThread.join();
    m_udpSocket.Close();
}

void PriceServer::UdpReaderThreadProc()
{
    std::vector<unsigned char> buffer(kMaxClientDatagram);
    while (m_udpRunning) {
        const platform::Datagram received = m_udpSocket.Receive(buffer.data(), buffer.size());
        if (!m_udpRunning) break;
        if (received.Failed()) continue;  // an unreachable client's echo; the next one follows
        UdpDatagram datagram;
        datagram.bytes.assign(buffer.begin(), buffer.begin() + received.received);
        datagram.sender = received.sender;
        datagram.arrival = std::chrono::steady_clock::now();
        const bool keepAlive = datagram.bytes.size() == sizeof(kKeepAlive) &&
                               std::equal(datagram.bytes.begin(), datagram.bytes.end(), std::begin(kKeepAlive));
        if (keepAlive) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_udpKeepAlives.Add(std::move(datagram));
        } else {
            OnUdpLogon(datagram);
        }
        m_changed.notify_all();
    }
}

void PriceServer::OnUdpLogon(const UdpDatagram& datagram)
{
    const UDPLogOnPacket logon(datagram.bytes.data(), static_cast<int>(datagram.bytes.size()));
    size_t connection;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_udpLogons.Add(datagram);
        // Only the logged-on client of the current connection, with the identifier its TCP
        // logon carried, may name the address its prices go to.
        const bool accepted = m_udpAcknowledge && logon.IsComplete() && logon.GetPacketType() == UDPPacketLogOn &&
                              m_loggedOn && m_connection != 0 && m_clientProtocol == kUdpPricingProtocol &&
                              !m_clientSessionID.empty() && logon.GetSessionID() == m_clientSessionID;
        if (!accepted) return;
        m_clientUdp = datagram.sender;
        ++m_udpAcks;
        connection = m_connection;
    }
    {
        std::lock_guard<std::mutex> sending(m_sendLock);
        m_peer->SendFrameOn(connection, PricePacketType::UDPConnectionAck, {});
    }
    Report("price server: UDP logon of connection " + std::to_string(connection) + " acknowledged");
}

bool PriceServer::PricesOverUdpLocked() const
{
    return m_clientProtocol == kUdpPricingProtocol;
}

size_t PriceServer::SendPriceDatagrams(platform::Ipv4Endpoint client, const unsigned char* records, size_t count)
{
    double dropShare;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        dropShare = m_udpDropShare;
    }
    std::bernoulli_distribution drop(std::clamp(dropShare, 0.0, 1.0));
    size_t sent = 0;
    for (size_t i = 0; i < count; ++i) {
        // Dropped on purpose is sent as far as the client can tell: the network lost it.
        if (dropShare > 0 && drop(m_dropRandom)) {
            ++sent;
            continue;
        }
        if (m_udpSocket.SendTo(records + i * kPriceRecordSize, static_cast<size_t>(kPriceRecordSize), client) >= 0) ++sent;
    }
    return sent;
}

bool PriceServer::SendDatagram(const std::vector<unsigned char>& bytes)
{
    const auto client = ClientUdpAddress();
    return client && m_udpSocket.SendTo(bytes.data(), bytes.size(), *client) >= 0;
}

bool PriceServer::SendPriceDatagram(int32_t contractID, size_t size)
{
    std::vector<unsigned char> record(std::max(size, static_cast<size_t>(kPriceRecordSize)));
    {
        std::lock_guard<std::mutex> guard(m_lock);
        NextRecordLocked(contractID, WalkLocked(contractID), record.data());
    }
    record.resize(size);
    return SendDatagram(record);
}

void PriceServer::SetUdpAcknowledge(bool on)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_udpAcknowledge = on;
}

void PriceServer::SetUdpDropShare(double share)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_udpDropShare = std::clamp(share, 0.0, 1.0);
}

uint16_t PriceServer::UdpPort() const
{
    return m_udpSocket.LocalEndpoint().port;
}

std::vector<UdpDatagram> PriceServer::UdpLogons() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_udpLogons.Kept().begin(), m_udpLogons.Kept().end()};
}

std::vector<UdpDatagram> PriceServer::UdpKeepAlives() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_udpKeepAlives.Kept().begin(), m_udpKeepAlives.Kept().end()};
}

uint64_t PriceServer::UdpLogonsReceived() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_udpLogons.Received();
}

uint64_t PriceServer::UdpKeepAlivesReceived() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_udpKeepAlives.Received();
}

bool PriceServer::WaitForUdpLogons(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_udpLogons.Received() >= count; });
}

bool PriceServer::WaitForUdpKeepAlives(uint64_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_udpKeepAlives.Received() >= count; });
}

std::optional<platform::Ipv4Endpoint> PriceServer::ClientUdpAddress() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_clientUdp;
}

bool PriceServer::WaitForClientUdpAddress(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_clientUdp.has_value(); });
}

uint64_t PriceServer::UdpLogonsAcknowledged() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_udpAcks;
}

} // namespace Korvane::sim

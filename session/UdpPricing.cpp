// The session's side of the UDP price channel: the UDP logon protocol (which datagram, sent
// from the channel's start until the server acknowledges it over TCP), start and stop, and the
// channel's price callback. The channel's threads, its socket and its sender live in
// transport/UdpChannel.
#include "session/HalPriceQuenSession.h"

#include "support/CallOutScope.h"
#include "support/HalLogger.h"

#include <korvane/UDPLogOnPacket.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace Korvane {
void HalPriceQuenSession::StartUDPPricingProtocol()
{
    HalLogger* logger = Logger();
    const int32_t port = m_udpPort.load();
    if (logger != nullptr) logger->LogInfo("StartUDPPricingProtocol Port(" + std::to_string(port) + ")");
    std::unique_ptr<UdpChannel> previous;
    {
        std::lock_guard<std::mutex> guard(m_udpLock);
        // The last logon's channel is taken out and the new one made under the same lock, so
        // a stop on another thread never meets a half-built channel.
        previous = TakeUdpChannelLocked();
        auto channel = std::make_unique<UdpChannel>(GetServerHost(), port, logger, m_timings);
        channel->m_priceCallback = &HalPriceQuenSession::OnUDPPrice;
        channel->m_caller = this;
        channel->StartThreads();

        int length = 0;
        std::unique_ptr<unsigned char[]> encoded(UDPLogOnPacket(m_gateKeeperSessionID, UDPPacketLogOn).Encode(&length));
        std::vector<unsigned char> logon(encoded.get(), encoded.get() + std::max(length, 0));
        // The first UDP logon leaves at once, the next ones every interval until acknowledged.
        channel->StartRepeating(std::move(logon), std::chrono::milliseconds(m_timings.udpLogonIntervalMs));
        m_udpChannel = std::move(channel);
    }
    previous.reset();
    if (logger != nullptr) logger->LogInfo("StartUDPPricingProtocol Exit");
}

void HalPriceQuenSession::StopHolePunch()
{
    std::lock_guard<std::mutex> guard(m_udpLock);
    StopHolePunchLocked();
}

void HalPriceQuenSession::StopHolePunchLocked()
{
    if (m_udpChannel == nullptr) return;
    const int32_t bound = m_timings.udpLogonStopWaitMs;
    m_udpChannel->StopRepeating(std::chrono::milliseconds(bound), [this, bound] {
        if (HalLogger* logger = Logger()) {
            logger->LogWarning("HalPriceQuenSession::StopHolePunch UDP Logon Sender Still Running After " +
                               std::to_string(bound) + " ms. Waiting For It.");
        }
    });
}

void HalPriceQuenSession::StopUDPPricingProtocol()
{
    std::unique_ptr<UdpChannel> channel;
    {
        std::lock_guard<std::mutex> guard(m_udpLock);
        channel = TakeUdpChannelLocked();
    }
    // Closed and destroyed here, on whichever thread stops it: the channel's reader too, when a
    // price callback logs off or destroys the engine.
    channel.reset();
}

std::unique_ptr<UdpChannel> HalPriceQuenSession::TakeUdpChannelLocked()
{
    // The UDP logon goes first, with its own bound and line.
    StopHolePunchLocked();
    return std::move(m_udpChannel);
}

void HalPriceQuenSession::SetUdpKeepAliveInterval(int32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_udpLock);
    // Without a channel the interval has no effect.
    if (m_udpChannel != nullptr) m_udpChannel->SetKeepAliveInterval(milliseconds);
}

bool HalPriceQuenSession::HasUdpChannel() const
{
    std::lock_guard<std::mutex> guard(m_udpLock);
    return m_udpChannel != nullptr;
}

void HalPriceQuenSession::OnUDPPrice(void* caller, UdpChannel*, const unsigned char* record, int32_t length,
                                     int64_t receivedNs)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session == nullptr) return;
    // The client may log off or destroy the engine, and with it this session, in the call.
    CallOutScope scope(session);
    try {
        // A datagram shorter than a record is padded with zeros there, as on the TCP path.
        session->DeliverPrice(record, length, receivedNs);
    } catch (...) {
    }
    if (scope.ObjectDestroyed()) return;  // nothing of the session is touched once it is gone
}

} // namespace Korvane

// The session's side of the UDP price channel: start and stop, the UDP logon sender that
// repeats until the server acknowledges over TCP, and the channel's price callback.
#include "session/HalPriceQuenSession.h"

#include "transport/UdpChannel.h"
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
    {
        std::lock_guard<std::mutex> guard(m_udpLock);
        // The last logon's channel ends first, under the same lock, so a stop on another
        // thread never meets a half-built channel.
        StopUDPPricingProtocolLocked();
        m_udpChannel = new UdpChannel(GetServerHost(), port, logger, m_timings);
        m_udpChannel->m_priceCallback = &HalPriceQuenSession::OnUDPPrice;
        m_udpChannel->m_caller = this;
        m_udpChannel->StartThreads();

        m_holePunchStopEvent = std::make_unique<platform::Event>(platform::Event::Mode::AutoReset);
        m_holePunchEndedEvent = std::make_unique<platform::Event>(platform::Event::Mode::ManualReset);
        int length = 0;
        std::unique_ptr<unsigned char[]> encoded(UDPLogOnPacket(m_gateKeeperSessionID, UDPPacketLogOn).Encode(&length));
        std::vector<unsigned char> logon(encoded.get(), encoded.get() + std::max(length, 0));
        m_holePunchThread = std::thread(&HalPriceQuenSession::HolePunchThreadProc, m_udpChannel, std::move(logon),
                                        std::chrono::milliseconds(m_timings.udpLogonIntervalMs),
                                        m_holePunchStopEvent.get(), m_holePunchEndedEvent.get());
    }
    if (logger != nullptr) logger->LogInfo("StartUDPPricingProtocol Exit");
}

void HalPriceQuenSession::HolePunchThreadProc(UdpChannel* channel, std::vector<unsigned char> logon,
                                              std::chrono::milliseconds interval, platform::Event* stop,
                                              platform::Event* ended)
{
    // Everything the sender uses is handed over at its start, so it reads no session field
    // that a later logon replaces; the stop joins it before any of it is freed.
    try {
        do {
            // A failed send is followed by the next one on schedule.
            channel->Send(logon.data(), static_cast<int32_t>(logon.size()));
        } while (!stop->Wait(interval));
    } catch (...) {
    }
    ended->Set();
}

void HalPriceQuenSession::StopHolePunch()
{
    std::lock_guard<std::mutex> guard(m_udpLock);
    StopHolePunchLocked();
}

void HalPriceQuenSession::StopHolePunchLocked()
{
    if (m_holePunchStopEvent) m_holePunchStopEvent->Set();
    if (m_holePunchThread.joinable()) {
        const int32_t bound = m_timings.udpLogonStopWaitMs;
        if (!m_holePunchEndedEvent->Wait(std::chrono::milliseconds(bound))) {
            if (HalLogger* logger = Logger()) {
                logger->LogWarning("HalPriceQuenSession::StopHolePunch UDP Logon Sender Still Running After " +
                                   std::to_string(bound) + " ms. Waiting For It.");
            }
        }
        m_holePunchThread.join();
    }
    m_holePunchStopEvent.reset();
    m_holePunchEndedEvent.reset();
}

void HalPriceQuenSession::StopUDPPricingProtocol()
{
    std::lock_guard<std::mutex> guard(m_udpLock);
    StopUDPPricingProtocolLocked();
}

void HalPriceQuenSession::StopUDPPricingProtocolLocked()
{
    // The sender goes first: it uses the channel.
    StopHolePunchLocked();
    if (m_udpChannel != nullptr) {
        m_udpChannel->Close();
        delete m_udpChannel;
        m_udpChannel = nullptr;
    }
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

void HalPriceQuenSession::OnUDPPrice(void* caller, UdpChannel*, const unsigned char* record, int32_t length)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session == nullptr) return;
    try {
        // A datagram shorter than a record is padded with zeros there, as on the TCP path.
        session->DeliverPrice(record, length);
    } catch (...) {
    }
}

} // namespace Korvane

// The UDP price channel's entry points. The channel is opened by the UDP pricing protocol;
// until it runs, these keep the session's state consistent and do nothing else.
#include "session/HalPriceQuenSession.h"

#include "session/UdpPriceSocket.h"

namespace Korvane {

void HalPriceQuenSession::StartUDPPricingProtocol()
{
}

void HalPriceQuenSession::StopHolePunch()
{
    if (m_holePunchStopEvent) m_holePunchStopEvent->Set();
    if (m_holePunchThread.joinable() && m_holePunchThread.get_id() != std::this_thread::get_id()) m_holePunchThread.join();
}

void HalPriceQuenSession::StopUDPPricingProtocol()
{
    StopHolePunch();
    if (m_udpChannel != nullptr) {
        delete m_udpChannel;
        m_udpChannel = nullptr;
    }
}

} // namespace Korvane

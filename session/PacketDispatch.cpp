// Routing of every frame the price server sends: greeting, logon answers, prices and
// batches, admin and risk messages, host and pricing changes, system kill, invalid traffic.
#include "session/HalPriceQuenSession.h"

#include "session/PricePacketType.h"
#include "session/PriceSessionOwner.h"
#include "support/CallOutScope.h"
#include "support/HalLogger.h"
#include "transport/QuenTcpSession.h"
#include "transport/TcpRawPacket.h"

#include <korvane/CWirePrice.h>
#include <korvane/WireAccountDataPacket.h>
#include <korvane/WireHolePunchDelayPacket.h>
#include <korvane/WirePriceProtocolPacket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

namespace Korvane {
namespace {

// A text carried by a body: its bytes up to the end of the body or a zero byte.
std::string BodyText(const unsigned char* bytes, size_t length)
{
    if (bytes == nullptr || length == 0) return std::string();
    const void* zero = std::memchr(bytes, 0, length);
    size_t end = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - bytes) : length;
    return std::string(reinterpret_cast<const char*>(bytes), end);
}

bool IsIgnoredServerFrame(uint8_t type)
{
    return std::find(std::begin(kIgnoredServerFrames), std::end(kIgnoredServerFrames), type) != std::end(kIgnoredServerFrames);
}

} // namespace

void HalPriceQuenSession::OnNewPacket(void* caller, QuenTcpSession* transport, const TcpFrameView& frame)
{
    auto* session = static_cast<HalPriceQuenSession*>(caller);
    if (session == nullptr) return;
    try {
        session->HandlePacket(transport, frame);
    } catch (...) {
        // A failing handler or client callback must not end the reader.
    }
}

void HalPriceQuenSession::HandlePacket(QuenTcpSession* transport, const TcpFrameView& frame)
{
    const uint8_t type = frame.header[0];
    const uint16_t length = static_cast<uint16_t>(frame.header[1] | (frame.header[2] << 8));
    const unsigned char* body = frame.body;
    // The body holds what arrived; never read further than that.
    const size_t available = std::min<size_t>(length, frame.bodySize);

    switch (type) {
    case SessionConnected:
        m_sessionConnected = true;
        SignalResponse();
        if (transport != nullptr && transport->IsInReconnect()) {
            Trace("HalPriceQuenSession::OnNewPacket Packet(SessionConnected) Reconnected");
            handleReconnect();
        } else {
            Trace("HalPriceQuenSession::OnNewPacket Packet(SessionConnected) Connected");
            SendLogonPacket(LogonPacket);
        }
        return;
    case logonResponsePacket:
        Trace("HalPriceQuenSession::OnNewPacket Packet(logonResponsePacket)");
        OnLogonResponse(body, static_cast<int32_t>(available), false);
        return;
    case SessionReconnected:
        Trace("HalPriceQuenSession::OnNewPacket Packet(SessionReconnected)");
        OnLogonResponse(body, static_cast<int32_t>(available), true);
        return;
    case SystemKillMessage:
        Trace("HalPriceQuenSession::OnNewPacket Packet(SystemKillMessage)");
        StartSystemKill();
        return;
    case PriceUpdate:
        DeliverPrice(body, static_cast<int32_t>(available), frame.receivedNs);
        return;
    case PriceBatch:
        OnPriceBatch(body, static_cast<uint16_t>(available), frame.receivedNs);
        return;
    case AdminMessage:
        if (m_engine != nullptr) m_engine->OnAdminMessage(BodyText(body, available));
        return;
    case ServerHostChange:
        if (available < 4) {
            Trace("HalPriceQuenSession::OnNewPacket Packet(ServerHostChange) Carries No Host. Ignored.");
            return;
        }
        SetServerHost(BodyText(body + 4, available - 4));
        return;
    case PriceLevelChange:
        if (available < 1) {
            Trace("HalPriceQuenSession::OnNewPacket Packet(PriceLevelChange) Carries No Level. Ignored.");
            return;
        }
        if (m_engine != nullptr) m_engine->OnPriceLevelChange(body[0]);
        return;
    case UDPConnectionAck:
        Trace("HalPriceQuenSession::OnNewPacket Packet(UDPConnectionAck)");
        StopHolePunch();
        return;
    case PriceProtocolChange: {
        WirePriceProtocolPacket change(body, static_cast<int>(available));
        if (m_engine != nullptr) m_engine->OnPricingProtocolChange(change.GetPriceProtocol());
        return;
    }
    case HolePunchDelay: {
        WireHolePunchDelayPacket delay(body, static_cast<int>(available));
        SetUdpKeepAliveInterval(delay.GetDelay());
        return;
    }
    case riskAssessment: {
        Trace("HalPriceQuenSession::OnNewPacket Packet(riskAssessment)");
        WireAccountDataPacket data(body, static_cast<int>(available));
        const double value = data.GetAccountInfo(AccountDataRiskValue);
        const int32_t account = data.GetAccountNumber();
        std::ostringstream line;
        line << "HalPriceQuenSession::OnNewPacket riskAssessment Acct(" << account << " Value(" << value << ")";
        Trace(line.str());
        if (m_engine != nullptr) m_engine->OnRiskLevel(account, value);
        return;
    }
    case TransportPacketType::PacketDetectionTripped:  // marked by the transport, never on the wire
        Warn("HalPriceQuenSession::OnNewPacket Packet(" + std::to_string(type) + ") Packet Detection Tripped");
        m_badPacketCount = 0;
        OnInvalidTraffic(transport);
        return;
    default:
        break;
    }

    if (IsIgnoredServerFrame(type)) return;
    Trace("HalPriceQuenSession::OnNewPacket Packet(" + std::to_string(type) + ")");
    const int32_t count = ++m_badPacketCount;
    if (count > m_badPacketLimit) {
        Warn("HalPriceQuenSession::OnNewPacket Invalid Packets Detected. PacketSize(" + std::to_string(length) +
                           ") NumBadPackets(" + std::to_string(count) + ")");
        m_badPacketCount = 0;
        OnInvalidTraffic(transport);
    }
}

void HalPriceQuenSession::OnInvalidTraffic(QuenTcpSession* transport)
{
    // The next logon or reconnect asks for prices over UDP, and this connection ends.
    if (m_engine != nullptr) m_engine->OnPricingProtocolChange(kPricingProtocolUdp);
    if (transport != nullptr) transport->BreakConnection();
}

int32_t HalPriceQuenSession::DeliverPrice(const unsigned char* record, int32_t length, int64_t receivedNs)
{
    if (m_engine == nullptr || !m_sessionConnected) return 1;
    try {
        if (length >= m_priceRecordSize) {
            m_engine->OnPrice(record, receivedNs);
        } else {
            // A short record is handed on padded with zeros, so no reader goes past what arrived.
            unsigned char padded[kPriceRecordSize] = {};
            if (length > 0) std::memcpy(padded, record, static_cast<size_t>(length));
            m_engine->OnPrice(padded, receivedNs);
        }
    } catch (...) {
    }
    return 1;
}

int32_t HalPriceQuenSession::OnPriceBatch(const unsigned char* body, uint16_t length, int64_t receivedNs)
{
    if (m_engine == nullptr || !m_sessionConnected) return 1;
    const size_t count = length / m_priceRecordSize;
    // Each whole record is handed on where it lies in the frame. A callback that throws ends
    // the batch; the dispatcher catches it. One that deletes the engine ends it too.
    CallOutScope session(this);
    for (size_t i = 0; i < count && !session.ObjectDestroyed(); ++i) {
        const unsigned char* record = body + i * m_priceRecordSize;
        if (m_priceRecordSize >= kPriceRecordSize) {
            m_engine->OnPrice(record, receivedNs);
        } else {
            unsigned char padded[kPriceRecordSize] = {};
            std::memcpy(padded, record, m_priceRecordSize);
            m_engine->OnPrice(padded, receivedNs);
        }
    }
    return 1;
}

} // namespace Korvane

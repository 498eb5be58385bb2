// Frame type codes of the price server protocol, in both directions.
#pragma once

#include <cstdint>

namespace Korvane {

enum PricePacketType : uint8_t {
    LogonPacket = 1,
    LogoffPacket = 2,
    SubscribePacket = 3,
    UnsubscribePacket = 4,
    PriceUpdate = 17,
    logonResponsePacket = 27,
    ReconnectPacket = 34,
    PriceBatch = 40,
    SystemKillMessage = 50,
    SessionReconnected = 51,
    AdminMessage = 54,
    ServerHostChange = 58,
    PriceLevelChange = 60,
    UDPConnectionAck = 73,
    PriceProtocolChange = 74,
    HolePunchDelay = 75,
    riskAssessment = 76,
    SessionConnected = 99,
};

// Frames the server sends that carry nothing for the client; dropped without a trace.
inline constexpr uint8_t kIgnoredServerFrames[] = {18, 19, 35};

// The body of a logoff frame: the value 4, signed 32-bit little-endian.
inline constexpr int32_t kLogoffReason = 4;

} // namespace Korvane

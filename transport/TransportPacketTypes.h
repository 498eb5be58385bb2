// Frame type codes that the transport produces or consumes itself; every other code passes
// through to the packet sink untouched.
#pragma once

#include <cstdint>

namespace Korvane {

namespace TransportPacketType {
// Never on the wire: an inbound frame whose declared length reached the packet size limit.
inline constexpr uint8_t PacketDetectionTripped = 0xFC;
// Client to server: answer to a server keep-alive, body = client clock (UNIX seconds, low 32 bits).
inline constexpr uint8_t KeepAliveAnswer = 0xFD;
// Both ways: keep-alive; from the client the body is a sequence number counting from 1.
inline constexpr uint8_t KeepAlive = 0xFE;
// Server to client: consumed by the transport, never delivered.
inline constexpr uint8_t TransportControl = 0xFF;
} // namespace TransportPacketType

// Frame layout: type byte, 16-bit little-endian body length, body.
inline constexpr int32_t FrameHeaderSize = 3;
inline constexpr int32_t MaxFrameBodyLength = 0xFFFF;

} // namespace Korvane

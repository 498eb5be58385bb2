/*
 * Builds frames from a reader's current state, copied or merely pointed at, or from a type and
 * body, deriving the header.
 */
#include "transport/TcpRawPacket.h"

#include "transport/TcpRawPacketReader.h"

#include <cstddef>

namespace Korvane {

TcpRawPacket::TcpRawPacket(const TcpRawPacketReader& reader)
    : header(reader.Header()), body(reader.Body(), reader.Body() + reader.BodyCount())
{
}

TcpFrameView::TcpFrameView(const TcpRawPacketReader& reader)
    : header(reader.Header()), body(reader.Body()), bodySize(static_cast<std::size_t>(reader.BodyCount()))
{
}

TcpRawPacket::TcpRawPacket(uint8_t type, std::vector<unsigned char> bodyBytes) : body(std::move(bodyBytes))
{
    // The header has two bytes for the length, so a 70000-byte body is cut to 65535.
    const std::size_t length = body.size() > 0xFFFF ? 0xFFFF : body.size();
    body.resize(length);
    header[0] = type;
    // Low byte first: a length of 300 is stored as 0x2C, 0x01.
    header[1] = static_cast<unsigned char>(length & 0xFF);
    header[2] = static_cast<unsigned char>((length >> 8) & 0xFF);
}

} // namespace Korvane

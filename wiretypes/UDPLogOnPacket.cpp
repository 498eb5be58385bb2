/*
 * Carries a datagram as packet type and then session ID; decoding reads them in that order and
 * checks completeness once both are read.
 */
#include <korvane/UDPLogOnPacket.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

UDPLogOnPacket::UDPLogOnPacket(const std::string& sessionID, UDPPacketTypes type)
    : m_type(type), m_sessionID(sessionID)
{
}

UDPLogOnPacket::UDPLogOnPacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    // The type is not checked here, so callers may see a value the enum does not name.
    m_type = static_cast<UDPPacketTypes>(reader.GetInt32());
    m_sessionID = reader.GetText();
    m_complete = reader.Ok();
}

unsigned char* UDPLogOnPacket::Encode(int* length) const
{
    wire::ByteWriter writer;
    writer.PutInt32(m_type);
    writer.PutText(m_sessionID);
    return writer.Release(length);
}

} // namespace Korvane

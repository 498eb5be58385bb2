/*
 * Carries the logon answer as two 32-bit integers, the error code and then the port, encoded and
 * decoded in that order.
 */
#include <korvane/LogonResponsePacket.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

LogonResponsePacket::LogonResponsePacket(int32_t errorCode, int32_t udpPort)
    : m_errorCode(errorCode), m_port(udpPort)
{
}

LogonResponsePacket::LogonResponsePacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    m_errorCode = reader.GetInt32();
    m_port = reader.GetInt32();
    // Read last, so a body that ends before the port is reported as incomplete.
    m_complete = reader.Ok();
}

unsigned char* LogonResponsePacket::Encode(int* length) const
{
    wire::ByteWriter writer;
    writer.PutInt32(m_errorCode);
    writer.PutInt32(m_port);
    return writer.Release(length);
}

} // namespace Korvane

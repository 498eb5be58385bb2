/*
 * Converts a delay to and from a body of one 32-bit little-endian integer, four bytes long.
 */
#include <korvane/WireHolePunchDelayPacket.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

WireHolePunchDelayPacket::WireHolePunchDelayPacket(int32_t delayMs) : m_delayMs(delayMs) {}

WireHolePunchDelayPacket::WireHolePunchDelayPacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    m_delayMs = reader.GetInt32();
    // Must follow the read, which is what can fail the reader; bytes after the fourth are ignored.
    m_complete = reader.Ok();
}

unsigned char* WireHolePunchDelayPacket::Encode(int* length) const
{
    wire::ByteWriter writer;
    writer.PutInt32(m_delayMs);
    return writer.Release(length);
}

} // namespace Korvane

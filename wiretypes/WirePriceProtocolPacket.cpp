/*
 * Converts a protocol number to and from a four-byte body, least significant byte first.
 */
#include <korvane/WirePriceProtocolPacket.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

WirePriceProtocolPacket::WirePriceProtocolPacket(int32_t priceProtocol) : m_priceProtocol(priceProtocol) {}

WirePriceProtocolPacket::WirePriceProtocolPacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    m_priceProtocol = reader.GetInt32();
    // Tells a short body from a real 0: three bytes give protocol 0 and false here.
    m_complete = reader.Ok();
}

unsigned char* WirePriceProtocolPacket::Encode(int* length) const
{
    wire::ByteWriter writer;
    writer.PutInt32(m_priceProtocol);
    return writer.Release(length);
}

} // namespace Korvane

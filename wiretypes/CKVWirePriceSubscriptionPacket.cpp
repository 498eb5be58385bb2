/*
 * Writes and reads the body as exchange ID, contract ID and name. Encode and the decoding
 * constructor must keep the same order, since fields are taken purely in sequence.
 */
#include <korvane/CKVWirePriceSubscriptionPacket.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

CKVWirePriceSubscriptionPacket::CKVWirePriceSubscriptionPacket(int32_t exchangeID, int32_t contractID,
                                                               const std::string& name)
    : m_exchangeID(exchangeID), m_contractID(contractID), m_name(name)
{
}

CKVWirePriceSubscriptionPacket::CKVWirePriceSubscriptionPacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    m_exchangeID = reader.GetInt32();
    m_contractID = reader.GetInt32();
    m_name = reader.GetText();
    // Asked after the last read, so the one flag covers all three fields.
    m_complete = reader.Ok();
}

unsigned char* CKVWirePriceSubscriptionPacket::Encode(int* length) const
{
    wire::ByteWriter writer;
    writer.PutInt32(m_exchangeID);
    writer.PutInt32(m_contractID);
    writer.PutText(m_name);
    return writer.Release(length);
}

} // namespace Korvane

/*
 * Puts four integers first and four texts after them, and the decoding constructor takes them back
 * in that sequence. A field added or moved in one must change in the other too.
 */
#include <korvane/TCPLogonReconnectPacket.h>

#include "wiretypes/WireBytes.h"

namespace Korvane {

TCPLogonReconnectPacket::TCPLogonReconnectPacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    m_accountNumber = reader.GetInt32();
    m_priceProtocol = reader.GetInt32();
    // The enum has a fixed 32-bit underlying type, so casting a number it does not name is well
    // defined and keeps the value.
    m_sessionType = static_cast<SessionType>(reader.GetInt32());
    m_priceLevel = reader.GetInt32();
    m_apiName = reader.GetText();
    m_apiVersion = reader.GetText();
    m_gateKeeperSessionID = reader.GetText();
    m_userID = reader.GetText();
    m_complete = reader.Ok();
}

unsigned char* TCPLogonReconnectPacket::Encode(int* length) const
{
    wire::ByteWriter writer;
    writer.PutInt32(m_accountNumber);
    writer.PutInt32(m_priceProtocol);
    writer.PutInt32(m_sessionType);
    writer.PutInt32(m_priceLevel);
    writer.PutText(m_apiName);
    writer.PutText(m_apiVersion);
    writer.PutText(m_gateKeeperSessionID);
    writer.PutText(m_userID);
    return writer.Release(length);
}

} // namespace Korvane

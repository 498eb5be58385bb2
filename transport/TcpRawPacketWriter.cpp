/*
 * Checks and copies a payload once, at construction, together with its three header bytes, so that
 * building the frame is only a concatenation into a buffer the writer keeps.
 */
#include "transport/TcpRawPacketWriter.h"

#include "transport/TransportPacketTypes.h"

namespace Korvane {

TcpRawPacketWriter::TcpRawPacketWriter(uint8_t type, const unsigned char* data, int32_t offset, int32_t length)
{
    if (length < 0 || length > MaxFrameBodyLength || offset < 0 || (length > 0 && data == nullptr)) return;
    m_valid = true;
    if (length > 0) m_body.assign(data + offset, data + offset + length);
    m_header[0] = type;
    // Low byte first: a length of 300 (0x012C) is stored as 0x2C, 0x01.
    m_header[1] = static_cast<unsigned char>(length & 0xFF);
    m_header[2] = static_cast<unsigned char>((length >> 8) & 0xFF);
}

const std::vector<unsigned char>& TcpRawPacketWriter::BuildFrame()
{
    if (!m_valid) return m_frame;
    m_frame.clear();
    m_frame.reserve(m_header.size() + m_body.size());
    m_frame.insert(m_frame.end(), m_header.begin(), m_header.end());
    m_frame.insert(m_frame.end(), m_body.begin(), m_body.end());
    return m_frame;
}

} // namespace Korvane

// Builds the bytes of one outbound frame from a type code and a payload.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Korvane {

class TcpRawPacketWriter {
public:
    // Copies length bytes from data + offset. length must lie in 0..65535 (MaxFrameBodyLength);
    // IsValid() is false otherwise and the frame is empty.
    TcpRawPacketWriter(uint8_t type, const unsigned char* data, int32_t offset, int32_t length);
    virtual ~TcpRawPacketWriter() = default;

    bool IsValid() const { return m_valid; }
    // Header then body, 3 + length bytes, owned by the writer.
    const std::vector<unsigned char>& BuildFrame();

private:
    std::vector<unsigned char> m_body;
    std::array<unsigned char, 3> m_header{};
    std::vector<unsigned char> m_frame;
    bool m_valid = false;
};

} // namespace Korvane

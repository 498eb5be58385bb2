// One received frame: its three header bytes and its body. The sink it is handed to owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Korvane {

class TcpRawPacketReader;

class TcpRawPacket {
public:
    // Copies the reader's header and the body bytes collected so far: the whole body of a
    // complete frame, what had arrived of a frame marked PacketDetectionTripped.
    explicit TcpRawPacket(const TcpRawPacketReader& reader);
    TcpRawPacket(uint8_t type, std::vector<unsigned char> bodyBytes);
    virtual ~TcpRawPacket() = default;

    uint8_t Type() const { return header[0]; }
    // The length the header declares. body.size() is the number of bytes present, which is
    // smaller only for a PacketDetectionTripped frame.
    int32_t Length() const { return header[1] | (header[2] << 8); }

    std::array<unsigned char, 3> header{};
    std::vector<unsigned char> body;
};

// One received frame where it lies, valid only during the call it is handed to: its three
// header bytes and the body bytes present, the same ones a TcpRawPacket would copy. The
// reader hands frames on this way, so the price path neither allocates nor copies a frame.
struct TcpFrameView {
    TcpFrameView() = default;
    explicit TcpFrameView(const TcpRawPacketReader& reader);
    explicit TcpFrameView(const TcpRawPacket& packet)
        : header(packet.header), body(packet.body.data()), bodySize(packet.body.size())
    {
    }

    uint8_t Type() const { return header[0]; }
    int32_t Length() const { return header[1] | (header[2] << 8); }

    std::array<unsigned char, 3> header{};
    const unsigned char* body = nullptr;
    std::size_t bodySize = 0;
    // When the chunk that completed the frame arrived, nanoseconds since the epoch (0: not known).
    int64_t receivedNs = 0;
};

} // namespace Korvane

// A price server connection with no library in between: one socket, one receive buffer, frames
// cut in place. The baseline client of the benchmarks: it logs on as the engine does and
// hands every whole frame it reads to the caller.
#pragma once

#include "platform/TcpSocket.h"

#include <korvane/TCPLogonReconnectPacket.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Korvane::bench {

// A frame as it goes on the wire: type, 16-bit little-endian length, body.
template <typename Packet>
void AppendFrame(std::vector<unsigned char>& bytes, uint8_t type, const Packet& packet)
{
    int length = 0;
    unsigned char* body = packet.Encode(&length);
    bytes.push_back(type);
    bytes.push_back(static_cast<unsigned char>(length & 0xFF));
    bytes.push_back(static_cast<unsigned char>((length >> 8) & 0xFF));
    bytes.insert(bytes.end(), body, body + length);
    delete[] body;
}

class PlainPriceConnection {
public:
    using FrameSink = std::function<void(uint8_t type, const unsigned char* body, size_t length)>;

    // Connects, waits for the greeting, logs on with the pricing protocol and waits for the
    // logon answer; Ready() tells whether all of it went through. socketBufferBytes > 0 sets
    // the socket's receive and send buffers as the TCP session sets its own; each receive asks
    // for up to readBytes.
    PlainPriceConnection(const std::string& address, int32_t pricingProtocol, int socketBufferBytes = 0,
                         size_t readBytes = 65536)
        : m_readBytes(readBytes), m_buffer(readBytes + 65535 + 3)
    {
        m_socket = platform::TcpSocket::Create();
        if (socketBufferBytes > 0) {
            m_socket.SetReceiveBufferSize(socketBufferBytes);
            m_socket.SetSendBufferSize(socketBufferBytes);
        }
        const auto resolved = platform::ResolveIpv4(address);
        if (!resolved || !m_socket.Connect(*resolved, 1869, 5000)) return;
        m_socket.SetNoDelay(true);
        if (!ReadUntil(99)) return;  // the greeting
        TCPLogonReconnectPacket logon;
        logon.SetAccountNumber(1);
        logon.SetAPIName("plain");
        logon.SetGateKeeperSessionID("BENCH-SESSION");
        logon.SetPriceProtocol(pricingProtocol);
        logon.SetSessionType(SessionTypePriceClient);
        logon.SetUserID("bench");
        std::vector<unsigned char> frame;
        AppendFrame(frame, 1, logon);
        m_ready = Send(frame) && ReadUntil(27);
    }
    bool Ready() const { return m_ready; }

    // Every whole frame read from now on goes to sink (null: none).
    void SetFrameSink(FrameSink sink) { m_sink = std::move(sink); }

    // One send of all bytes; false unless all of them went.
    bool Send(const std::vector<unsigned char>& bytes)
    {
        return m_socket.Send(bytes.data(), bytes.size()) == static_cast<int64_t>(bytes.size());
    }

    // Reads once and handles every whole frame; false when the connection ended.
    bool ReadSome()
    {
        const int64_t received = m_socket.Receive(m_buffer.data() + m_filled, std::min(m_readBytes, m_buffer.size() - m_filled));
        if (received <= 0) return false;
        m_filled += static_cast<size_t>(received);
        size_t offset = 0;
        while (m_filled - offset >= 3) {
            const size_t length = m_buffer[offset + 1] | (m_buffer[offset + 2] << 8);
            if (m_filled - offset < 3 + length) break;
            const uint8_t type = m_buffer[offset];
            if (m_sink) m_sink(type, m_buffer.data() + offset + 3, length);
            m_sawType[type] = true;
            offset += 3 + length;
        }
        std::memmove(m_buffer.data(), m_buffer.data() + offset, m_filled - offset);
        m_filled -= offset;
        return true;
    }

    // Reads and drops count bytes, cutting nothing: the ceiling a receiver of this stream has.
    bool DrainBytes(uint64_t count)
    {
        if (m_filled != 0) return false;  // a partial frame read earlier would be miscounted
        while (count > 0) {
            const int64_t received = m_socket.Receive(m_buffer.data(), m_readBytes);
            if (received <= 0 || static_cast<uint64_t>(received) > count) return false;
            count -= static_cast<uint64_t>(received);
        }
        return true;
    }

    // Reads until a frame of the type arrives; false when the connection ended first.
    bool ReadUntil(uint8_t type)
    {
        m_sawType[type] = false;
        while (!m_sawType[type]) {
            if (!ReadSome()) return false;
        }
        return true;
    }

private:
    platform::TcpSocket m_socket;
    size_t m_readBytes;
    std::vector<unsigned char> m_buffer;  // room for a read behind the largest partial frame
    size_t m_filled = 0;
    bool m_sawType[256] = {};
    bool m_ready = false;
    FrameSink m_sink;
};

} // namespace Korvane::bench

// A stand-in price server for the benchmarks: it greets every connection, accepts every logon,
// answers keep-alives, and on command floods one connection with a block of pre-built frames,
// sent whole again and again. Nothing is built per frame, so the sender is not what limits a
// receiver (the benchmarks print the rate of a receiver that only drains to show it).
#pragma once

#include "bench/PlainPriceConnection.h"
#include "session/PricePacketType.h"
#include "sim/LoopbackPeer.h"
#include "transport/TransportPacketTypes.h"

#include <korvane/LogonResponsePacket.h>

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::bench {

class FloodPriceServer {
public:
    explicit FloodPriceServer(const std::string& address)
        : m_peer(address, sim::LoopbackPeerOptions{.listenAtOnce = false})
    {
        m_peer.SetConnectionHandler([this](sim::LoopbackPeer& peer, size_t connection) {
            std::lock_guard<std::mutex> sending(m_sendLock);
            peer.SendFrameOn(connection, PricePacketType::SessionConnected, {});
        });
        m_peer.SetFrameHandler([this](sim::LoopbackPeer& peer, const sim::PeerFrame& frame) { Answer(peer, frame); });
        m_peer.Listen();
    }

    bool IsListening() const { return m_peer.IsListening(); }
    const std::string& Address() const { return m_peer.Address(); }

    // Sends block on connection (1 for the first accepted) times times; false if a send failed.
    bool Flood(size_t connection, const std::vector<unsigned char>& block, uint64_t times)
    {
        for (uint64_t i = 0; i < times; ++i) {
            std::lock_guard<std::mutex> sending(m_sendLock);  // a keep-alive answer goes between blocks
            if (!m_peer.SendBytesOn(connection, block)) return false;
        }
        return true;
    }

private:
    void Answer(sim::LoopbackPeer& peer, const sim::PeerFrame& frame)
    {
        std::vector<unsigned char> answer;
        if (frame.type == PricePacketType::LogonPacket) {
            AppendFrame(answer, PricePacketType::logonResponsePacket, LogonResponsePacket(0, 0));
        } else if (frame.type == TransportPacketType::KeepAlive) {
            const auto now = static_cast<uint32_t>(std::time(nullptr));
            answer = sim::LoopbackPeer::EncodeFrame(
                TransportPacketType::KeepAliveAnswer,
                {static_cast<unsigned char>(now), static_cast<unsigned char>(now >> 8),
                 static_cast<unsigned char>(now >> 16), static_cast<unsigned char>(now >> 24)});
        } else {
            return;  // subscriptions and the rest need no answer: every connection gets the flood
        }
        std::lock_guard<std::mutex> sending(m_sendLock);
        peer.SendBytesOn(frame.connection, answer);
    }

    std::mutex m_sendLock;  // one sender at a time per stream, so frames never interleave
    sim::LoopbackPeer m_peer;
};

} // namespace Korvane::bench

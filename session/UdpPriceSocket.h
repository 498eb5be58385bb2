// The UDP price channel of a price session. The channel itself is opened by the UDP pricing
// protocol; until a channel runs, the session only keeps the settings the server sends.
#pragma once

#include <atomic>
#include <cstdint>

namespace Korvane {

class UdpPriceSocket {
public:
    UdpPriceSocket() = default;
    UdpPriceSocket(const UdpPriceSocket&) = delete;
    UdpPriceSocket& operator=(const UdpPriceSocket&) = delete;
    virtual ~UdpPriceSocket() = default;

    // The interval of the hole-punch keep-alives, from the server's HolePunchDelay frame.
    void SetKeepAliveInterval(int32_t intervalMs) { m_keepAliveIntervalMs = intervalMs; }
    int32_t GetKeepAliveInterval() const { return m_keepAliveIntervalMs; }

private:
    std::atomic<int32_t> m_keepAliveIntervalMs{0};
};

} // namespace Korvane

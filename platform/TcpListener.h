// A listening TCP socket on one IPv4 address and port, for the simulator's servers.
// Accept blocks; Stop, from another thread, makes a blocked Accept return without a socket.
// Close only once no thread is in Accept any more.
#pragma once

#include "platform/TcpSocket.h"

#include <atomic>
#include <cstdint>

namespace Korvane::platform {

class TcpListener {
public:
    TcpListener() = default;
    virtual ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds address:port with SO_REUSEADDR and listens. False (and LastSocketErrorNumber set)
    // when either fails. receiveBufferBytes > 0 sets the receive buffer that accepted sockets
    // inherit.
    bool Listen(Ipv4Address address, uint16_t port, int backlog = 16, int receiveBufferBytes = 0);
    bool IsListening() const { return m_descriptor.load(std::memory_order_acquire) >= 0; }

    // The next connection; a socket that is not open once the listener is stopped or failed.
    TcpSocket Accept();
    // True when a connection waits to be accepted, within waitMs (0: no bound); leaves it
    // waiting.
    bool WaitForPendingConnection(int waitMs) const;
    // Wakes a thread blocked in Accept; later Accepts fail at once.
    void Stop();
    void Close();

private:
    std::atomic<int> m_descriptor{-1};
    std::atomic<bool> m_stopped{false};
};

} // namespace Korvane::platform

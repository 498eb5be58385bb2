/*
 * Opens a listening IPv4 socket and hands accepted connections on as TcpSocket objects that own
 * their descriptors. The descriptor and the stop flag are atomics, so Stop can run on another
 * thread while Accept blocks. Stop leaves the descriptor open; Close releases it, and Listen
 * begins with Close, so a listener can be used again.
 */
#include "platform/TcpListener.h"

#include "platform/DescriptorWait.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Korvane::platform {

TcpListener::~TcpListener()
{
    Close();
}

bool TcpListener::Listen(Ipv4Address address, uint16_t port, int backlog, int receiveBufferBytes)
{
    Close();
    m_stopped = false;
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    const int on = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Set before listen, so that connections queued from the start already get this size.
    if (receiveBufferBytes > 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof(receiveBufferBytes));
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(address.value);
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0 ||
        ::listen(descriptor, backlog) != 0) {
        const int error = errno;  // the caller reads why; close must not replace it
        ::close(descriptor);
        errno = error;
        return false;
    }
    // Stored only after bind and listen have succeeded, so IsListening stays false while the
    // socket is being set up.
    m_descriptor.store(descriptor, std::memory_order_release);
    return true;
}

TcpSocket TcpListener::Accept()
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0 || m_stopped.load()) return TcpSocket();
    int accepted;
    do {
        accepted = ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    } while (accepted < 0 && errno == EINTR && !m_stopped.load());
    if (accepted < 0) return TcpSocket();
    // A connection can be accepted just as Stop runs; it is closed here instead of being handed to
    // a caller that is shutting down.
    if (m_stopped.load()) {
        ::close(accepted);
        return TcpSocket();
    }
    return TcpSocket::Adopt(accepted);
}

bool TcpListener::WaitForPendingConnection(int waitMs) const
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0) return false;
    // A listening socket polls readable while its accept queue holds a connection.
    return WaitForDescriptor(descriptor, WaitFor::Readable, waitMs, nullptr) == WaitOutcome::Ready;
}

void TcpListener::Stop()
{
    // The flag goes up before the shutdown, so an Accept woken by it finds the flag set.
    m_stopped = true;
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    // On Linux, shutting a listening socket down wakes every thread blocked in accept.
    if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

void TcpListener::Close()
{
    // The exchange leaves -1 behind, so the destructor after an explicit Close does nothing.
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace Korvane::platform

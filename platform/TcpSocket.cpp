#include "platform/TcpSocket.h"

#include "platform/Process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Korvane::platform {
namespace {

thread_local int t_lastSocketError = 0;

void RememberError()
{
    t_lastSocketError = errno;
}

bool SetIntOption(int descriptor, int level, int name, int value)
{
    if (descriptor < 0) return false;
    if (::setsockopt(descriptor, level, name, &value, sizeof(value)) != 0) {
        RememberError();
        return false;
    }
    return true;
}

sockaddr_in MakeAddress(Ipv4Address address, uint16_t port)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr.s_addr = htonl(address.value);
    return socketAddress;
}

bool SetBlocking(int descriptor, bool blocking)
{
    const int flags = ::fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(descriptor, F_SETFL, wanted) == 0;
}

} // namespace

std::string Ipv4Address::ToString() const
{
    return std::to_string((value >> 24) & 0xFF) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::optional<Ipv4Address> ParseIpv4(const std::string& text)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
    return Ipv4Address{ntohl(parsed.s_addr)};
}

std::optional<Ipv4Address> ResolveIpv4(const std::string& host)
{
    if (host.empty()) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return std::nullopt;
    std::optional<Ipv4Address> found;
    for (addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* inet = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            found = Ipv4Address{ntohl(inet->sin_addr.s_addr)};
            break;
        }
    }
    ::freeaddrinfo(results);
    return found;
}

int LastSocketErrorNumber()
{
    return t_lastSocketError;
}

std::string LastSocketErrorText()
{
    return ErrorText(t_lastSocketError);
}

TcpSocket::~TcpSocket()
{
    Close();
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : m_descriptor(other.m_descriptor.exchange(-1)), m_shutdownRequested(other.m_shutdownRequested.exchange(false))
{
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_descriptor.store(other.m_descriptor.exchange(-1));
        m_shutdownRequested.store(other.m_shutdownRequested.exchange(false));
    }
    return *this;
}

TcpSocket TcpSocket::Create()
{
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) RememberError();
    return TcpSocket(descriptor);
}

TcpSocket TcpSocket::Adopt(int descriptor)
{
    return TcpSocket(descriptor);
}

bool TcpSocket::SetNoDelay(bool on)
{
    return SetIntOption(m_descriptor.load(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0);
}

bool TcpSocket::SetReceiveBufferSize(int bytes)
{
    return SetIntOption(m_descriptor.load(), SOL_SOCKET, SO_RCVBUF, bytes);
}

bool TcpSocket::SetSendBufferSize(int bytes)
{
    return SetIntOption(m_descriptor.load(), SOL_SOCKET, SO_SNDBUF, bytes);
}

bool TcpSocket::Connect(Ipv4Address address, uint16_t port, int timeoutMs)
{
    const int descriptor = m_descriptor.load();
    if (descriptor < 0) {
        t_lastSocketError = EBADF;
        return false;
    }
    const sockaddr_in target = MakeAddress(address, port);
    const auto* generic = reinterpret_cast<const sockaddr*>(&target);

    // Always started without blocking, so that Shutdown from another thread ends the attempt
    // however far it has come: before the connect began (the flag, read after the connect
    // call) or while it waits (a socket that is connecting is disconnected by shutdown, which
    // wakes the poll).
    if (!SetBlocking(descriptor, false)) {
        RememberError();
        return false;
    }
    bool connected = ::connect(descriptor, generic, sizeof(target)) == 0;
    int error = connected ? 0 : errno;
    if (!connected && error == EINPROGRESS) {
        if (m_shutdownRequested.load()) {
            error = ECONNABORTED;
        } else {
            pollfd waitFor{descriptor, POLLOUT, 0};
            int ready;
            do {
                ready = ::poll(&waitFor, 1, timeoutMs > 0 ? timeoutMs : -1);
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            } else {
                int soError = 0;
                socklen_t length = sizeof(soError);
                if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
                error = soError;
                connected = soError == 0;
                if (connected && m_shutdownRequested.load()) {
                    connected = false;
                    error = ECONNABORTED;
                }
            }
        }
    }
    SetBlocking(descriptor, true);
    if (!connected) t_lastSocketError = error;
    return connected;
}

int64_t TcpSocket::Send(const void* data, size_t count)
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0) {
        t_lastSocketError = EBADF;
        return -1;
    }
    ssize_t sent;
    do {
        sent = ::send(descriptor, data, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) RememberError();
    return sent;
}

int64_t TcpSocket::Receive(void* buffer, size_t capacity)
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0) {
        t_lastSocketError = EBADF;
        return -1;
    }
    ssize_t received;
    do {
        received = ::recv(descriptor, buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) RememberError();
    return received;
}

int64_t TcpSocket::PendingBytes() const
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    int pending = 0;
    if (descriptor < 0 || ::ioctl(descriptor, FIONREAD, &pending) != 0) return -1;
    return pending;
}

void TcpSocket::Shutdown()
{
    m_shutdownRequested.store(true);  // before the call: a Connect that has not begun sees it
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

void TcpSocket::Close()
{
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace Korvane::platform

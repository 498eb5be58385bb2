#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Korvane::platform {
namespace {

sockaddr_in MakeAddress(Ipv4Endpoint endpoint)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(endpoint.port);
    socketAddress.sin_addr.s_addr = htonl(endpoint.address.value);
    return socketAddress;
}

Ipv4Endpoint FromAddress(const sockaddr_in& socketAddress)
{
    return Ipv4Endpoint{Ipv4Address{ntohl(socketAddress.sin_addr.s_addr)}, ntohs(socketAddress.sin_port)};
}

bool SetIntOption(int descriptor, int name, int value)
{
    return descriptor >= 0 && ::setsockopt(descriptor, SOL_SOCKET, name, &value, sizeof(value)) == 0;
}

} // namespace

UdpSocket::~UdpSocket()
{
    Close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_descriptor(other.m_descriptor.exchange(-1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        m_descriptor.store(other.m_descriptor.exchange(-1));
    }
    return *this;
}

UdpSocket UdpSocket::Create()
{
    return UdpSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

bool UdpSocket::SetReuseAddress(bool on)
{
    return SetIntOption(Descriptor(), SO_REUSEADDR, on ? 1 : 0);
}

bool UdpSocket::SetReceiveBufferSize(int bytes)
{
    return SetIntOption(Descriptor(), SO_RCVBUF, bytes);
}

bool UdpSocket::SetSendBufferSize(int bytes)
{
    return SetIntOption(Descriptor(), SO_SNDBUF, bytes);
}

bool UdpSocket::Bind(Ipv4Endpoint local)
{
    const sockaddr_in target = MakeAddress(local);
    return Descriptor() >= 0 && ::bind(Descriptor(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
}

Ipv4Endpoint UdpSocket::LocalEndpoint() const
{
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    if (Descriptor() < 0 || ::getsockname(Descriptor(), reinterpret_cast<sockaddr*>(&local), &length) != 0) return {};
    return FromAddress(local);
}

bool UdpSocket::Connect(Ipv4Endpoint peer)
{
    const sockaddr_in target = MakeAddress(peer);
    return Descriptor() >= 0 && ::connect(Descriptor(), reinterpret_cast<const sockaddr*>(&target), sizeof(target)) == 0;
}

int64_t UdpSocket::Send(const void* data, size_t count)
{
    const int descriptor = Descriptor();
    if (descriptor < 0) return -1;
    ssize_t sent;
    do {
        sent = ::send(descriptor, data, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

int64_t UdpSocket::SendTo(const void* data, size_t count, Ipv4Endpoint peer)
{
    const int descriptor = Descriptor();
    if (descriptor < 0) return -1;
    const sockaddr_in target = MakeAddress(peer);
    ssize_t sent;
    do {
        sent = ::sendto(descriptor, data, count, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    } while (sent < 0 && errno == EINTR);
    return sent;
}

Datagram UdpSocket::Receive(void* buffer, size_t capacity)
{
    Datagram datagram;
    const int descriptor = Descriptor();
    if (descriptor < 0) return datagram;
    sockaddr_in from{};
    socklen_t fromLength = sizeof(from);
    ssize_t length;
    // MSG_TRUNC: the result is the datagram's full length even when it was cut to the buffer.
    do {
        length = ::recvfrom(descriptor, buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromLength);
    } while (length < 0 && errno == EINTR);
    if (length < 0) return datagram;
    datagram.length = length;
    datagram.received = std::min<int64_t>(length, static_cast<int64_t>(capacity));
    datagram.sender = FromAddress(from);
    return datagram;
}

void UdpSocket::Shutdown()
{
    const int descriptor = Descriptor();
    if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

void UdpSocket::Close()
{
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace Korvane::platform

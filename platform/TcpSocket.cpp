/*
 * Owns a TCP descriptor and connects, sends and receives on it. A socket comes from Create, Adopt
 * or a move, and a negative descriptor marks one that holds nothing. The calls load the descriptor
 * atomically, so Shutdown on another thread can end a blocked call while the number stays valid;
 * Close then takes the number out and releases it. Connect, Send and Receive put their failures in
 * the calling thread's error record before they return.
 */
#include "platform/TcpSocket.h"

#include "platform/CancelSignal.h"
#include "platform/DescriptorWait.h"
#include "platform/SocketError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Korvane::platform {
namespace {

void RememberError()
{
    SetSocketError(errno);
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
    // Only O_NONBLOCK changes; F_SETFL replaces the status flags as a whole, so the others are
    // carried over from the value just read.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(descriptor, F_SETFL, wanted) == 0;
}

} // namespace

std::string Ipv4Address::ToString() const
{
    // The top byte comes first: 0x01020304 gives 1, 2, 3 and 4 with dots between.
    return std::to_string((value >> 24) & 0xFF) + "." + std::to_string((value >> 16) & 0xFF) + "." +
           std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
}

std::optional<Ipv4Address> ParseIpv4(const std::string& text)
{
    in_addr parsed{};
    // inet_pton returns 1 only for a well-formed dotted address. Its result is in network byte
    // order, hence the ntohl below.
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
    return Ipv4Address{ntohl(parsed.s_addr)};
}

TcpSocket::~TcpSocket()
{
    Close();
}

// The exchange leaves other with -1, so its destructor closes nothing, and a shutdown already
// asked for travels with the descriptor.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept
    : m_descriptor(other.m_descriptor.exchange(-1)), m_shutdownRequested(other.m_shutdownRequested.exchange(false))
{
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed first; the store below would overwrite the only
        // record of it and leak it.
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
    // On failure this passes on the system's -1, so IsOpen reports false.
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

bool TcpSocket::Connect(Ipv4Address address, uint16_t port, int timeoutMs, const CancelSignal* cancel)
{
    const int descriptor = m_descriptor.load();
    if (descriptor < 0) {
        SetSocketError(EBADF);
        return false;
    }
    if (cancel != nullptr && cancel->IsRaised()) {
        SetSocketError(ECANCELED);
        return false;
    }
    const sockaddr_in target = MakeAddress(address, port);
    const auto* generic = reinterpret_cast<const sockaddr*>(&target);

    // Always started without blocking, so that the wait can watch the cancel signal and
    // Shutdown from another thread ends the attempt however far it has come: before the
    // connect began (the flag, read after the connect call) or while it waits (a socket that
    // is connecting is disconnected by shutdown, which wakes the poll).
    if (!SetBlocking(descriptor, false)) {
        RememberError();
        return false;
    }
    bool connected = ::connect(descriptor, generic, sizeof(target)) == 0;
    int error = connected ? 0 : errno;
    // EINPROGRESS is the usual answer of a connect that does not block; another error skips the
    // wait and is reported as it is.
    if (!connected && error == EINPROGRESS) {
        if (m_shutdownRequested.load()) {
            error = ECONNABORTED;
        } else {
            switch (WaitForDescriptor(descriptor, WaitFor::Writable, timeoutMs, cancel)) {
            case WaitOutcome::Ready: {
                int soError = 0;
                socklen_t length = sizeof(soError);
                // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for a
                // connection, or for example ECONNREFUSED when the peer turned it down.
                if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) soError = errno;
                error = soError;
                connected = soError == 0;
                break;
            }
            case WaitOutcome::Cancelled: error = ECANCELED; break;
            case WaitOutcome::TimedOut: error = ETIMEDOUT; break;
            case WaitOutcome::Failed: error = errno; break;
            }
        }
    }
    // A stop asked for while the connection came up still ends the attempt.
    if (connected && cancel != nullptr && cancel->IsRaised()) {
        // The cancel signal is tested before the shutdown flag, so ECANCELED is reported when both
        // are set by now.
        connected = false;
        error = ECANCELED;
    } else if (connected && m_shutdownRequested.load()) {
        connected = false;
        error = ECONNABORTED;
    }
    // Send and Receive count on a blocking descriptor. The failure is already held in error, so an
    // errno changed by these fcntl calls does no harm.
    SetBlocking(descriptor, true);
    if (!connected) SetSocketError(error);
    return connected;
}

int64_t TcpSocket::Send(const void* data, size_t count)
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0) {
        SetSocketError(EBADF);
        return -1;
    }
    ssize_t sent;
    // send gives EINTR only when no byte was taken, so the repeat cannot send data twice.
    do {
        // The system may take fewer bytes than asked: if 600 of 1000 are taken, 600 is returned
        // and the caller must send the other 400.
        sent = ::send(descriptor, data, count, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) RememberError();
    return sent;
}

int64_t TcpSocket::Receive(void* buffer, size_t capacity)
{
    const int descriptor = m_descriptor.load(std::memory_order_acquire);
    if (descriptor < 0) {
        SetSocketError(EBADF);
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
    // FIONREAD only reports the count; the bytes stay queued for Receive.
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
    // Only the call whose exchange obtains the descriptor closes it. A repeated Close, or the
    // destructor after it, gets -1 and so cannot close a number the system has since given to
    // something else.
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace Korvane::platform

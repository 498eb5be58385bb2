// TCP sockets over IPv4: a connected stream socket that owns its descriptor, name resolution,
// and the error of the last failed socket call of the calling thread.
//
// Thread use: Send, Receive and Shutdown may run on different threads at the same time (the
// descriptor is read atomically). Close must run only when no other thread can still use the
// socket; Shutdown is the way to wake a thread that is blocked in it. A connect and a bounded
// name lookup are also ended by a CancelSignal that any thread raises.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::platform {

class CancelSignal;

// An IPv4 address, host byte order (127.0.0.1 is 0x7F000001).
struct Ipv4Address {
    uint32_t value = 0;
    std::string ToString() const;
};

// A dotted IPv4 address ("127.0.0.1"); nothing for any other text, host names included.
std::optional<Ipv4Address> ParseIpv4(const std::string& text);

// The first IPv4 address of a host name; a dotted address gives itself at once, without a
// lookup. Empty when the host cannot be found. This form waits as long as the system's lookup.
std::optional<Ipv4Address> ResolveIpv4(const std::string& host);

// The same, bounded: timeoutMs > 0 limits the wait (0 or less: as long as the system's
// lookup), and a raised cancel signal (may be null) ends it at once, whether raised before
// the call or, from another thread, during it. On failure LastSocketErrorNumber says why:
//   ENOENT      the host is not known or has no IPv4 address (an empty name too)
//   EAGAIN      the name service gave no answer for now (worth another attempt)
//   ECANCELED   the cancel signal is raised (checked first, dotted addresses included)
//   ETIMEDOUT   timeoutMs ran out
//   other       a system failure (ENOMEM, EIO, ...)
// and LastSocketErrorText gives the name service's own text for ENOENT and EAGAIN. A lookup
// given up on runs to its end in the background and frees what it holds then; the caller
// does not wait for it. The system runs a bounded number of lookups at once (glibc: 20 per
// process) and queues the rest, so many lookups left to a name server that never answers
// can hold later ones until their time-outs.
std::optional<Ipv4Address> ResolveIpv4(const std::string& host, int timeoutMs, const CancelSignal* cancel);

// errno of the last socket call of this module that failed on the calling thread (0: none),
// and its text as the system gives it.
int LastSocketErrorNumber();
std::string LastSocketErrorText();

class TcpSocket {
public:
    TcpSocket() = default;  // no socket
    virtual ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // A new IPv4 stream socket; IsOpen() is false when the system refuses one.
    static TcpSocket Create();
    // Takes ownership of a descriptor (from an accepting listener).
    static TcpSocket Adopt(int descriptor);

    bool IsOpen() const { return m_descriptor.load(std::memory_order_acquire) >= 0; }

    bool SetNoDelay(bool on);
    bool SetReceiveBufferSize(int bytes);
    bool SetSendBufferSize(int bytes);

    // Connects to address:port. timeoutMs 0 waits as long as the system does; a positive value
    // bounds the wait and fails with ETIMEDOUT when it runs out. Shutdown, from another thread,
    // before or during the attempt makes it fail with ECONNABORTED or the system's error. A
    // cancel signal (may be null) raised before the call or during it, from any thread, fails
    // the attempt at once with ECANCELED, even one that has just connected. After a failed
    // attempt the socket is only good for Close.
    bool Connect(Ipv4Address address, uint16_t port, int timeoutMs, const CancelSignal* cancel = nullptr);

    // Bytes written (at least 1), or -1 on an error. Never raises SIGPIPE.
    int64_t Send(const void* data, size_t count);
    // Bytes read (at least 1), 0 when the peer closed, -1 on an error.
    int64_t Receive(void* buffer, size_t capacity);
    // Bytes that have arrived and not been read yet; -1 on an error.
    int64_t PendingBytes() const;

    // Ends both directions; threads blocked in Send or Receive return. The descriptor stays
    // open (and so is not reused) until Close.
    void Shutdown();
    void Close();

private:
    explicit TcpSocket(int descriptor) : m_descriptor(descriptor) {}
    std::atomic<int> m_descriptor{-1};
    std::atomic<bool> m_shutdownRequested{false};
};

} // namespace Korvane::platform

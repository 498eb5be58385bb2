// UDP sockets over IPv4: a datagram socket that owns its descriptor. The price channel's
// client connects it to the server; the simulator binds it and answers each sender.
//
// Thread use: Send, Receive, ReceiveBatch and Shutdown may run on different threads at the
// same time (the descriptor is read atomically); a DatagramBatch belongs to one thread. Close
// must run only when no other thread can still use the socket; Shutdown is the way to wake a
// thread that is blocked in a receive.
#pragma once

#include "platform/TcpSocket.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Korvane::platform {

// The sender or receiver of a datagram.
struct Ipv4Endpoint {
    Ipv4Address address;
    uint16_t port = 0;
    bool operator==(const Ipv4Endpoint& other) const { return address.value == other.address.value && port == other.port; }
    bool operator!=(const Ipv4Endpoint& other) const { return !(*this == other); }
};

// The outcome of one receive.
struct Datagram {
    // Bytes of the datagram that are in the buffer (at most its capacity); -1 on an error.
    int64_t received = -1;
    // The datagram's full length, which is larger than received when it did not fit.
    int64_t length = -1;
    Ipv4Endpoint sender;
    // When the kernel received it, nanoseconds since the epoch (real-time clock), on a socket
    // with SetReceiveTimestamps on; 0 otherwise.
    int64_t receivedNs = 0;
    bool Failed() const { return received < 0; }
    bool Truncated() const { return !Failed() && length > received; }
};

// Slots for UdpSocket::ReceiveBatch: a number of buffers of one size laid end to end, and
// the system's description of each, set up once so that a batch costs one call and no
// allocation.
class DatagramBatch {
public:
    DatagramBatch(size_t slots, size_t slotSize);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    size_t Slots() const { return m_slots; }
    size_t SlotSize() const { return m_slotSize; }
    // Datagrams that the last ReceiveBatch put into slots 0 to Count() - 1, in arrival order.
    size_t Count() const { return m_count; }
    // The bytes of a slot (SlotSize() of them) and what the last receive put there.
    const unsigned char* Bytes(size_t slot) const { return m_bytes.data() + slot * m_slotSize; }
    Datagram At(size_t slot) const;

private:
    friend class UdpSocket;
    struct SystemRecords;

    const size_t m_slots;
    const size_t m_slotSize;
    size_t m_count = 0;
    std::vector<unsigned char> m_bytes;
    std::unique_ptr<SystemRecords> m_system;
};

class UdpSocket {
public:
    UdpSocket() = default;  // no socket
    virtual ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new IPv4 datagram socket; IsOpen() is false when the system refuses one.
    static UdpSocket Create();

    bool IsOpen() const { return m_descriptor.load(std::memory_order_acquire) >= 0; }
    int Descriptor() const { return m_descriptor.load(std::memory_order_acquire); }

    bool SetReuseAddress(bool on);
    // The kernel's receive time on every datagram that ReceiveBatch takes (Datagram::receivedNs).
    bool SetReceiveTimestamps(bool on);
    bool SetReceiveBufferSize(int bytes);
    bool SetSendBufferSize(int bytes);

    bool Bind(Ipv4Endpoint local);
    // The address and port the socket is bound to (port 0 when it cannot be read).
    Ipv4Endpoint LocalEndpoint() const;
    // Sends go to the peer by default, and only its datagrams are received.
    bool Connect(Ipv4Endpoint peer);

    // Bytes sent, or -1 on an error: to the connected peer, or to the given one.
    int64_t Send(const void* data, size_t count);
    int64_t SendTo(const void* data, size_t count, Ipv4Endpoint peer);
    // Sends count bytes to the connected peer as datagrams of segmentSize bytes each (the last
    // may be shorter) in one call, cut by the system (UDP segmentation offload). Bytes sent, or
    // -1 on an error (also where the system cannot cut datagrams).
    int64_t SendSegments(const void* data, size_t count, uint16_t segmentSize);
    // One datagram into buffer; a datagram larger than capacity is cut to it and reported by
    // Datagram::Truncated, with its full length.
    Datagram Receive(void* buffer, size_t capacity);
    // Waits for one datagram, then takes those already queued behind it, up to one per slot;
    // each is cut to its slot and reported by DatagramBatch::At like Receive reports it.
    // Returns how many arrived (0 once shut down), or -1 on an error.
    int64_t ReceiveBatch(DatagramBatch& batch);

    // Wakes threads blocked in Receive or ReceiveBatch, which then fail or find nothing; the
    // descriptor stays open (and so is not reused) until Close.
    void Shutdown();
    void Close();

private:
    explicit UdpSocket(int descriptor) : m_descriptor(descriptor) {}
    std::atomic<int> m_descriptor{-1};
};

} // namespace Korvane::platform

/*
 * Sends and receives IPv4 datagrams through one owned descriptor, where -1 stands for no socket.
 * Endpoints are converted between host and network byte order on the way in and out, and sends and
 * receives that a signal interrupts are repeated. For batches, DatagramBatch builds the kernel's
 * message headers once, ReceiveBatch restores the lengths the kernel changed and fills the slots,
 * and At then translates one slot into a Datagram. A slot's contents hold until the next
 * ReceiveBatch on the same batch.
 */
#include "platform/UdpSocket.h"

#include <arpa/inet.h>
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <sys/uio.h>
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

// The system's view of the slots: one message header, one buffer description and one sender
// address per slot, pointing into the batch's bytes.
struct DatagramBatch::SystemRecords {
    // Room for one receive-time message per slot.
    static constexpr size_t kControlBytes = CMSG_SPACE(sizeof(timespec));
    std::vector<mmsghdr> messages;
    std::vector<iovec> buffers;
    std::vector<sockaddr_in> senders;
    std::vector<unsigned char> control;
};

// Asking for zero slots gives one. The vectors get their final size before the loop takes pointers
// into them; resizing one later could move its storage and leave the headers pointing at freed
// memory. With 4 slots of 1500 bytes, slot 2 starts at byte 3000.
DatagramBatch::DatagramBatch(size_t slots, size_t slotSize)
    : m_slots(std::max<size_t>(slots, 1)), m_slotSize(slotSize), m_bytes(m_slots * slotSize),
      m_system(std::make_unique<SystemRecords>())
{
    m_system->messages.resize(m_slots);
    m_system->buffers.resize(m_slots);
    m_system->senders.resize(m_slots);
    m_system->control.resize(m_slots * SystemRecords::kControlBytes);
    for (size_t i = 0; i < m_slots; ++i) {
        m_system->buffers[i] = iovec{m_bytes.data() + i * m_slotSize, m_slotSize};
        msghdr& header = m_system->messages[i].msg_hdr;
        header.msg_name = &m_system->senders[i];
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_iov = &m_system->buffers[i];
        header.msg_iovlen = 1;
        header.msg_control = m_system->control.data() + i * SystemRecords::kControlBytes;
        header.msg_controllen = SystemRecords::kControlBytes;
    }
}

DatagramBatch::~DatagramBatch() = default;

Datagram DatagramBatch::At(size_t slot) const
{
    Datagram datagram;
    // A slot beyond the last batch gives a default Datagram, whose Failed() is true, rather than
    // leftovers of an earlier batch.
    if (slot >= m_count) return datagram;
    mmsghdr& message = m_system->messages[slot];
    // The batch is received with MSG_TRUNC, so each length is the datagram's full length; the
    // message's own flag says whether it was cut to the slot.
    datagram.length = message.msg_len;
    // A 2000-byte datagram in a 1500-byte slot has msg_len 2000 and the flag set, so received is
    // 1500, length is 2000 and Truncated() is true.
    datagram.received = (message.msg_hdr.msg_flags & MSG_TRUNC) != 0
                            ? static_cast<int64_t>(m_slotSize)
                            : std::min<int64_t>(message.msg_len, static_cast<int64_t>(m_slotSize));
    datagram.sender = FromAddress(m_system->senders[slot]);
    // The receive time, when the socket asks for it; the kernel wrote what fitted its room.
    msghdr& header = message.msg_hdr;
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr; control = CMSG_NXTHDR(&header, control)) {
        // Other control messages are passed over, and so is a timestamp too short to hold a whole
        // timespec, which leaves receivedNs at 0.
        if (control->cmsg_level != SOL_SOCKET || control->cmsg_type != SCM_TIMESTAMPNS ||
            control->cmsg_len < CMSG_LEN(sizeof(timespec))) {
            continue;
        }
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(control), sizeof(stamp));
        datagram.receivedNs = static_cast<int64_t>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
    }
    return datagram;
}

UdpSocket::~UdpSocket()
{
    Close();
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : m_descriptor(other.m_descriptor.exchange(-1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept
{
    // Without this test a self-move would close the socket it is meant to keep.
    if (this != &other) {
        Close();
        m_descriptor.store(other.m_descriptor.exchange(-1));
    }
    return *this;
}

UdpSocket UdpSocket::Create()
{
    // A refused socket returns -1, which is the same state as a default-constructed UdpSocket.
    return UdpSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

bool UdpSocket::SetReuseAddress(bool on)
{
    return SetIntOption(Descriptor(), SO_REUSEADDR, on ? 1 : 0);
}

bool UdpSocket::SetReceiveTimestamps(bool on)
{
    const int value = on ? 1 : 0;
    return ::setsockopt(Descriptor(), SOL_SOCKET, SO_TIMESTAMPNS, &value, sizeof(value)) == 0;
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
    // A signal that interrupts the call before anything is sent is no error for the caller, so the
    // send is repeated.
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

int64_t UdpSocket::SendSegments(const void* data, size_t count, uint16_t segmentSize)
{
    const int descriptor = Descriptor();
    if (descriptor < 0 || segmentSize == 0) return -1;
    iovec part{const_cast<void*>(data), count};
    // CMSG_SPACE counts the padding after the value and sizes the buffer, while CMSG_LEN below
    // leaves it out; the alignment lets the bytes be used as a cmsghdr.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    // With count 3000 and segmentSize 1200 the kernel sends datagrams of 1200, 1200 and 600 bytes.
    std::memcpy(CMSG_DATA(header), &segmentSize, sizeof(segmentSize));
    ssize_t sent;
    do {
        sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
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

int64_t UdpSocket::ReceiveBatch(DatagramBatch& batch)
{
    DatagramBatch::SystemRecords& system = *batch.m_system;
    // The system wrote the address and control lengths of each slot that the last receive filled.
    for (size_t i = 0; i < batch.m_count; ++i) {
        // Both fields state the room on the way in and the used length on the way out. A slot that
        // got no timestamp is left with a control length of 0, and without this reset its next
        // datagram could not carry one. Slots from m_count on were not filled and keep their full
        // lengths.
        system.messages[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        system.messages[i].msg_hdr.msg_controllen = DatagramBatch::SystemRecords::kControlBytes;
    }
    // Cleared before the descriptor test and the call, so a failed receive leaves no slot of the
    // earlier batch readable through At.
    batch.m_count = 0;
    const int descriptor = Descriptor();
    if (descriptor < 0) return -1;
    int received;
    // MSG_WAITFORONE: block for the first datagram only, then take what is already queued.
    do {
        received = ::recvmmsg(descriptor, system.messages.data(), static_cast<unsigned>(batch.m_slots),
                              MSG_TRUNC | MSG_WAITFORONE, nullptr);
    } while (received < 0 && errno == EINTR);
    if (received < 0) return -1;
    batch.m_count = static_cast<size_t>(received);
    return received;
}

void UdpSocket::Shutdown()
{
    const int descriptor = Descriptor();
    if (descriptor >= 0) ::shutdown(descriptor, SHUT_RDWR);
}

void UdpSocket::Close()
{
    // The exchange hands the descriptor to one caller, so a Close followed by the destructor
    // closes it once and cannot hit a number the system has since reused.
    const int descriptor = m_descriptor.exchange(-1);
    if (descriptor >= 0) ::close(descriptor);
}

} // namespace Korvane::platform

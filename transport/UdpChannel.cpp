#include "transport/UdpChannel.h"

#include "support/HalLogger.h"

#include <algorithm>

namespace Korvane {

UdpChannel::UdpChannel(const std::string& host, int32_t port, HalLogger* logger, const Timings& timings)
    : m_host(host), m_port(port), m_logger(logger), m_timings(timings),
      m_keepAliveInterval(m_timings.udpKeepAliveIntervalMs)
{
    Open();
}

UdpChannel::~UdpChannel()
{
    Close();
}

void UdpChannel::Open()
{
    const auto address = platform::ResolveIpv4(m_host);
    if (address) m_serverAddress = platform::Ipv4Endpoint{*address, static_cast<uint16_t>(m_port)};
    m_socket = platform::UdpSocket::Create();
    if (!m_socket.IsOpen()) return;
    m_socket.SetReuseAddress(true);
    m_socket.SetReceiveBufferSize(m_receiveSize.load() * kSocketBufferRecords);
    // A host that cannot be resolved leaves the socket unconnected: the channel still runs,
    // its sends fail and nothing arrives. (Connecting to the zero address would send the
    // session identifier to this machine's own port instead.)
    if (address) m_socket.Connect(m_serverAddress);
}

void UdpChannel::StartThreads()
{
    if (m_readerThread.joinable() || !m_socket.IsOpen()) return;
    m_stopEvent = std::make_unique<platform::Event>(platform::Event::Mode::ManualReset);
    // Set before the reader starts, so a Close that comes first is never undone by it.
    m_running = true;
    m_readerThread = std::thread(&UdpChannel::UdpReaderThreadProc, this);
    m_keepAliveThread = std::thread(&UdpChannel::UdpKeepAliveThreadProc, this);
}

bool UdpChannel::Send(const unsigned char* data, int32_t length)
{
    if (data == nullptr || length < 0) return false;
    return m_socket.Send(data, static_cast<size_t>(length)) >= 0;
}

void UdpChannel::SetKeepAliveInterval(int32_t milliseconds)
{
    m_keepAliveInterval = std::max(milliseconds, m_timings.udpKeepAliveIntervalMs);
}

void UdpChannel::Close()
{
    if (!m_socket.IsOpen()) return;
    m_running = false;
    m_closing.Set();
    // Shutdown ends a receive that is blocked; the descriptor stays until the reader is gone.
    m_socket.Shutdown();
    if (m_readerThread.joinable()) {
        if (!m_stopEvent->Wait(std::chrono::milliseconds(m_timings.udpReaderStopWaitMs))) {
            Warn("UdpChannel::Close Reader Still Running After " + std::to_string(m_timings.udpReaderStopWaitMs) +
                 " ms. Waiting For It.");
        }
        m_readerThread.join();
    }
    if (m_keepAliveThread.joinable()) m_keepAliveThread.join();
    m_socket.Close();
    m_stopEvent.reset();
}

std::unique_ptr<platform::DatagramBatch> UdpChannel::MakeBatch(int32_t receiveSize)
{
    // Large slots (after many oversized datagrams) come in fewer numbers.
    const size_t slotSize = static_cast<size_t>(receiveSize) * kSlotHeadroom;
    const size_t slots = std::clamp<size_t>(kBatchBytes / slotSize, 1, kBatchSlots);
    return std::make_unique<platform::DatagramBatch>(slots, slotSize);
}

void UdpChannel::UdpReaderThreadProc()
{
    std::unique_ptr<platform::DatagramBatch> batch = MakeBatch(m_receiveSize.load());
    bool failedBefore = false;
    while (m_running) {
        try {
            if (m_socket.ReceiveBatch(*batch) < 0) {
                // A failure that repeats (a server whose UDP side is down answers every
                // datagram with port-unreachable) must not spin: pause until closing.
                if (failedBefore) m_closing.Wait(std::chrono::milliseconds(m_timings.udpReceiveRetryPauseMs));
                failedBefore = true;
                continue;
            }
            failedBefore = false;
            if (HandBatchOn(*batch)) batch = MakeBatch(m_receiveSize.load());
        } catch (...) {
            // Nothing that fails here may end the reader.
        }
    }
    m_stopEvent->Set();
}

bool UdpChannel::HandBatchOn(const platform::DatagramBatch& batch)
{
    const int32_t slotsMadeFor = m_receiveSize.load();
    int32_t receiveSize = slotsMadeFor;
    for (size_t i = 0; i < batch.Count(); ++i) {
        const platform::Datagram datagram = batch.At(i);
        if (datagram.length > receiveSize) {
            // The datagram is lost; the next ones of its size fit. The new size shows before
            // any datagram behind it is handed on.
            receiveSize *= 2;
            m_receiveSize = receiveSize;
            continue;
        }
        // One that fits the grown size but not its slot (only after more oversized datagrams
        // in one batch than the slots' headroom covers) arrived cut: lost as well.
        if (datagram.Truncated() || datagram.received == 0 || m_priceCallback == nullptr) continue;
        try {
            // Handed on where it lies in its slot.
            m_priceCallback(m_caller, this, batch.Bytes(i), static_cast<int32_t>(datagram.received));
        } catch (...) {
            // A failing callback loses neither the reader nor the datagrams behind it.
        }
    }
    return receiveSize != slotsMadeFor;
}

void UdpChannel::UdpKeepAliveThreadProc()
{
    const unsigned char keepAlive[4] = {1, 0, 0, 0};
    // The interval is read anew for every wait, so a HolePunchDelay counts from the next one.
    while (!m_stopEvent->Wait(std::chrono::milliseconds(m_keepAliveInterval.load()))) {
        Send(keepAlive, sizeof(keepAlive));
    }
}

void UdpChannel::Warn(const std::string& line) const
{
    if (m_logger != nullptr) m_logger->LogWarning(line);
}

} // namespace Korvane

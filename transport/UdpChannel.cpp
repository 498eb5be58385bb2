#include "transport/UdpChannel.h"

#include "support/CallOutScope.h"
#include "support/HalLogger.h"
#include "support/SocketBufferSettings.h"

#include <korvane/LibrarySettings.h>

#include <algorithm>
#include <array>

namespace Korvane {

UdpChannel::UdpChannel(const std::string& host, int32_t port, HalLogger* logger, const Timings& timings)
    : m_host(host), m_port(port), m_logger(logger), m_timings(timings),
      m_core(std::chrono::milliseconds(timings.udpKeepAliveIntervalMs))
{
    Open();
}

UdpChannel::~UdpChannel()
{
    // First: a reader that runs this destructor from inside the price callback learns, as the
    // callback returns, that the channel is gone.
    CallOutScope::MarkDestroyed(this);
    Close();
}

void UdpChannel::Open()
{
    const auto address = platform::ResolveIpv4(m_host);
    if (address) m_serverAddress = platform::Ipv4Endpoint{*address, static_cast<uint16_t>(m_port)};
    m_socket = platform::UdpSocket::Create();
    if (!m_socket.IsOpen()) return;
    m_socket.SetReuseAddress(true);
    // 300 price records unless the settings say otherwise; 0 leaves the size to the system.
    const int32_t receiveBuffer = SocketBufferSetting(SettingName::UdpReceiveBufferBytes, m_core.SocketBufferBytes());
    if (receiveBuffer > 0) m_socket.SetReceiveBufferSize(receiveBuffer);
    // Every price carries the kernel's receive time of its datagram.
    m_socket.SetReceiveTimestamps(true);
    // A host that cannot be resolved leaves the socket unconnected: the channel still runs,
    // its sends fail and nothing arrives. (Connecting to the zero address would send the
    // session identifier to this machine's own port instead.)
    if (address) m_socket.Connect(m_serverAddress);
}

void UdpChannel::StartThreads()
{
    if (m_readerThread || !m_socket.IsOpen()) return;
    // Set before the reader starts, so a Close that comes first is never undone by it.
    m_running.store(true, std::memory_order_release);
    // Held while the threads are made: each takes the lock first, so a reader that closes the
    // channel from its first callback finds its own thread's handle in place.
    std::lock_guard<std::mutex> guard(m_coreLock);
    m_readerThread = std::make_unique<OwnedThread>([this] { UdpReaderThreadProc(); });
    m_keepAliveThread = std::make_unique<OwnedThread>([this](std::stop_token stop) { UdpKeepAliveThreadProc(stop); });
}

bool UdpChannel::Send(const unsigned char* data, int32_t length)
{
    if (data == nullptr || length < 0) return false;
    return m_socket.Send(data, static_cast<size_t>(length)) >= 0;
}

void UdpChannel::SetKeepAliveInterval(int32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    m_core.SetKeepAliveInterval(milliseconds);
}

int32_t UdpChannel::GetKeepAliveInterval() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.KeepAliveInterval();
}

int32_t UdpChannel::GetReceiveSize() const
{
    std::lock_guard<std::mutex> guard(m_coreLock);
    return m_core.ReceiveSize();
}

void UdpChannel::StartRepeating(std::vector<unsigned char> datagram, std::chrono::milliseconds interval)
{
    StopRepeating(std::chrono::milliseconds(m_timings.udpLogonStopWaitMs));
    if (!m_socket.IsOpen()) return;
    m_repeatThread = std::make_unique<OwnedThread>(
        [this, datagram = std::move(datagram), interval](std::stop_token stop) { RepeatThreadProc(stop, datagram, interval); });
}

void UdpChannel::StopRepeating(std::chrono::milliseconds bound, const std::function<void()>& whenLate)
{
    if (!m_repeatThread) return;
    m_repeatThread->RequestStop();
    if (!m_repeatThread->WaitFinished(bound) && whenLate) whenLate();
    m_repeatThread.reset();
}

void UdpChannel::Close()
{
    if (!m_socket.IsOpen()) return;
    m_running.store(false, std::memory_order_release);
    m_closing.Set();
    // Shutdown ends a receive that is blocked; the descriptor stays until the reader is gone.
    m_socket.Shutdown();
    // Neither calls out, so neither can be the calling thread: each is stopped and joined.
    StopRepeating(std::chrono::milliseconds(m_timings.udpLogonStopWaitMs));
    m_keepAliveThread.reset();
    if (m_readerThread && !m_readerThread->IsCurrentThread()) {
        if (!m_readerThread->WaitFinished(std::chrono::milliseconds(m_timings.udpReaderStopWaitMs))) {
            Warn("UdpPriceSocket::Close Reader Still Running After " + std::to_string(m_timings.udpReaderStopWaitMs) +
                 " ms. Waiting For It.");
        }
        m_readerThread.reset();
    }
    // A reader that closes its own channel is inside the price callback, not in a receive, and
    // sees the cleared flag before it would receive again: the descriptor can go now.
    m_socket.Close();
}

void UdpChannel::UdpReaderThreadProc()
{
    // The slots belong to this thread, not to the channel: when the channel is destroyed from
    // inside the price callback, the batch the callback was handed still lives until the
    // reader has returned.
    std::unique_ptr<platform::DatagramBatch> batch;
    auto shapeBatch = [this, &batch] {
        std::lock_guard<std::mutex> guard(m_coreLock);
        const UdpChannelCore::BatchShape shape = m_core.ShapeBatch();
        batch = std::make_unique<platform::DatagramBatch>(shape.slots, shape.slotSize);
    };
    shapeBatch();
    bool failedBefore = false;
    while (m_running.load(std::memory_order_acquire)) {
        try {
            if (m_socket.ReceiveBatch(*batch) < 0) {
                // A failure that repeats (a server whose UDP side is down answers every
                // datagram with port-unreachable) must not spin: pause until closing.
                if (failedBefore) m_closing.Wait(std::chrono::milliseconds(m_timings.udpReceiveRetryPauseMs));
                failedBefore = true;
                continue;
            }
            failedBefore = false;
            switch (HandBatchOn(*batch)) {
            case BatchEnd::ChannelDestroyed: return;  // nothing of the channel is touched again
            case BatchEnd::Outgrown: shapeBatch(); break;
            case BatchEnd::Done:
            case BatchEnd::Stopped: break;
            }
        } catch (...) {
            // Nothing that fails here may end the reader.
        }
    }
}

UdpChannel::BatchEnd UdpChannel::HandBatchOn(const platform::DatagramBatch& batch)
{
    const size_t count = std::min(batch.Count(), kBatchSlots);
    // The verdicts of the whole batch first, under the lock; the callbacks after it. Beside
    // each verdict: the bytes to hand on, or for an oversized datagram its length and the
    // receive size it grew to.
    std::array<UdpChannelCore::Verdict, kBatchSlots> verdicts;
    std::array<int32_t, kBatchSlots> bytes;
    std::array<int32_t, kBatchSlots> grownTo;
    std::array<int64_t, kBatchSlots> receivedNs;
    bool outgrown;
    {
        std::lock_guard<std::mutex> guard(m_coreLock);
        for (size_t i = 0; i < count; ++i) {
            const platform::Datagram datagram = batch.At(i);
            receivedNs[i] = datagram.receivedNs;
            verdicts[i] = m_core.OnDatagram(datagram.length);
            if (verdicts[i] == UdpChannelCore::Verdict::Oversized) {
                bytes[i] = static_cast<int32_t>(datagram.length);
                grownTo[i] = m_core.ReceiveSize();
            } else {
                bytes[i] = static_cast<int32_t>(datagram.received);
            }
        }
        outgrown = m_core.BatchOutgrown();
    }
    for (size_t i = 0; i < count; ++i) {
        if (verdicts[i] == UdpChannelCore::Verdict::Oversized) {
            // One line per doubling of the receive size, never one per datagram of a stream.
            Warn("UdpReaderThreadProc Oversized Datagram(" + std::to_string(bytes[i]) + " bytes) Dropped. Receive Size Now(" +
                 std::to_string(grownTo[i]) + " bytes)");
            continue;
        }
        if (verdicts[i] != UdpChannelCore::Verdict::HandOn || m_priceCallback == nullptr) continue;
        CallOutScope scope(this);
        try {
            // Handed on where it lies in its slot.
            m_priceCallback(m_caller, this, batch.Bytes(i), bytes[i], receivedNs[i]);
        } catch (...) {
            // A failing callback loses neither the reader nor the datagrams behind it.
        }
        if (scope.ObjectDestroyed()) return BatchEnd::ChannelDestroyed;
        // Closed from inside the callback: nothing more is handed on.
        if (!m_running.load(std::memory_order_acquire)) return BatchEnd::Stopped;
    }
    return outgrown ? BatchEnd::Outgrown : BatchEnd::Done;
}

void UdpChannel::UdpKeepAliveThreadProc(std::stop_token stop)
{
    const unsigned char keepAlive[4] = {1, 0, 0, 0};
    std::unique_lock<std::mutex> lock(m_coreLock);
    m_core.StartKeepAlives(std::chrono::steady_clock::now());
    while (!stop.stop_requested()) {
        // The deadline is read anew for every wait, so a HolePunchDelay counts from the next one.
        m_wake.wait_until(lock, stop, m_core.NextKeepAlive(), [] { return false; });
        if (stop.stop_requested()) return;
        if (!m_core.KeepAliveDue(std::chrono::steady_clock::now())) continue;
        lock.unlock();
        // A failed send is followed by the next one on schedule.
        Send(keepAlive, sizeof(keepAlive));
        lock.lock();
    }
}

void UdpChannel::RepeatThreadProc(std::stop_token stop, const std::vector<unsigned char>& datagram,
                                  std::chrono::milliseconds interval)
{
    do {
        // A failed send is followed by the next one on schedule.
        Send(datagram.data(), static_cast<int32_t>(datagram.size()));
        std::unique_lock<std::mutex> lock(m_coreLock);
        m_wake.wait_for(lock, stop, interval, [] { return false; });
    } while (!stop.stop_requested());
}

void UdpChannel::Warn(const std::string& line) const
{
    if (m_logger != nullptr) m_logger->LogWarning(line);
}

} // namespace Korvane

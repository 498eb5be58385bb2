// The UDP price channel of a price session: a datagram socket connected to the price
// server's UDP port, a reader thread that hands every datagram to the session as one price
// record, and a keep-alive thread that keeps the path through address translators open.
//
// Threads: the reader and the keep-alive thread are started by StartThreads and joined by
// Close (or the destructor); neither outlives the channel.
#pragma once

#include "platform/Event.h"
#include "platform/UdpSocket.h"
#include "support/Timings.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Korvane {

class HalLogger;

class UdpChannel {
public:
    // Called on the reader thread for every datagram of one byte or more: record points at the
    // datagram's bytes, length says how many arrived. The bytes are valid during the call.
    using PriceCallback = void (*)(void* caller, UdpChannel* channel, const unsigned char* record, int32_t length);

    static constexpr int32_t kInitialReceiveSize = 86;  // one price record
    static constexpr int32_t kSocketBufferRecords = 300;
    // One receive takes up to this many datagrams that are waiting, in at most kBatchBytes.
    static constexpr size_t kBatchSlots = 16;
    static constexpr size_t kBatchBytes = 256 * 1024;
    // Each slot holds this many times the receive size, so that the datagrams behind an
    // oversized one in the same batch are judged by the grown size, as if each came alone.
    static constexpr size_t kSlotHeadroom = 4;

    // Opens the socket at once (Open); logger may be null. The waits and intervals come from
    // timings, as the owner hands them down.
    UdpChannel(const std::string& host, int32_t port, HalLogger* logger = nullptr, const Timings& timings = Timings{});
    UdpChannel(const UdpChannel&) = delete;
    UdpChannel& operator=(const UdpChannel&) = delete;
    virtual ~UdpChannel();

    // Starts the reader and the keep-alive thread, once, and only with a socket. The callback
    // and the caller are set before.
    void StartThreads();
    // True unless the system refused the datagram.
    bool Send(const unsigned char* data, int32_t length);
    // From the server's HolePunchDelay; never below the first interval.
    void SetKeepAliveInterval(int32_t milliseconds);
    int32_t GetKeepAliveInterval() const { return m_keepAliveInterval.load(); }
    // Stops the reader and the keep-alive thread and closes the socket. Not from the reader.
    void Close();

    // The receive buffer's size: one record at first, doubled by each oversized datagram.
    int32_t GetReceiveSize() const { return m_receiveSize.load(); }

    PriceCallback m_priceCallback = nullptr;
    void* m_caller = nullptr;

private:
    void Open();
    void UdpReaderThreadProc();
    static std::unique_ptr<platform::DatagramBatch> MakeBatch(int32_t receiveSize);
    // Every datagram of the batch to the price callback, in order; true when oversized ones
    // grew the receive size, so the batch must be made anew.
    bool HandBatchOn(const platform::DatagramBatch& batch);
    void UdpKeepAliveThreadProc();
    void Warn(const std::string& line) const;

    const std::string m_host;
    const int32_t m_port;
    HalLogger* const m_logger;
    const Timings m_timings;
    std::atomic<bool> m_running{false};
    std::atomic<int32_t> m_receiveSize{kInitialReceiveSize};
    platform::UdpSocket m_socket;
    platform::Ipv4Endpoint m_serverAddress;
    std::thread m_readerThread;
    std::thread m_keepAliveThread;
    // Signalled by the reader when it ends; the keep-alive thread ends with it.
    std::unique_ptr<platform::Event> m_stopEvent;
    // Signalled by Close: a reader pausing after repeated receive errors wakes at once.
    platform::Event m_closing{platform::Event::Mode::ManualReset};
    std::atomic<int32_t> m_keepAliveInterval;
};

} // namespace Korvane

// The UDP price channel: a datagram socket connected to the price server's UDP port, a reader
// thread that hands every datagram to its owner as one price record, a keep-alive thread that
// keeps the path through address translators open, and a sender that repeats one datagram
// (the owner's UDP logon) until it is stopped. What becomes of each datagram and when a
// keep-alive is due is decided by UdpChannelCore; the threads only wait, ask the core under
// the channel's lock, and act after releasing it.
//
// Threads: all three are owned threads of the channel and end in Close (or the destructor).
// Start, repeat, stop and close come from the owner, which orders them (never two at once);
// Send, the keep-alive interval and the receive size may be used from any thread.
// The price callback may close or destroy the channel from inside (a client that logs off or
// deletes the engine in its price callback): the reader then returns without touching the
// channel again, and its thread is joined by the process's reaper instead of itself.
#pragma once

#include "platform/Event.h"
#include "platform/UdpSocket.h"
#include "support/Timings.h"
#include "transport/OwnedThreads.h"
#include "transport/UdpChannelCore.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace Korvane {

class HalLogger;

class UdpChannel {
public:
    // Called on the reader thread for every datagram of one byte or more: record points at the
    // datagram's bytes, length says how many arrived. The bytes are valid during the call.
    // receivedNs: the kernel's receive time of the datagram, nanoseconds since the epoch.
    using PriceCallback = void (*)(void* caller, UdpChannel* channel, const unsigned char* record, int32_t length,
                                   int64_t receivedNs);

    static constexpr int32_t kInitialReceiveSize = UdpChannelCore::kInitialReceiveSize;
    static constexpr int32_t kSocketBufferRecords = UdpChannelCore::kSocketBufferRecords;
    static constexpr size_t kBatchSlots = UdpChannelCore::kBatchSlots;

    // Opens the socket at once; logger may be null. The waits and intervals come from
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
    int32_t GetKeepAliveInterval() const;
    // Sends datagram at once and then every interval, on a thread of its own, until
    // StopRepeating (or Close). Only with a socket; a repeat that runs is stopped first.
    void StartRepeating(std::vector<unsigned char> datagram, std::chrono::milliseconds interval);
    // Stops the repeating sender and joins it; whenLate runs (before the join) when it has not
    // ended within bound.
    void StopRepeating(std::chrono::milliseconds bound, const std::function<void()>& whenLate = {});
    // Stops every thread of the channel and closes the socket. On the reader itself (from the
    // price callback) the reader is not waited for: it ends as the callback returns.
    void Close();

    // The receive buffer's size: one record at first, doubled by each oversized datagram.
    int32_t GetReceiveSize() const;

    PriceCallback m_priceCallback = nullptr;
    void* m_caller = nullptr;

private:
    enum class BatchEnd { Done, Outgrown, Stopped, ChannelDestroyed };

    void Open();
    void UdpReaderThreadProc();
    // Every datagram of the batch that the core lets through to the price callback, in order.
    BatchEnd HandBatchOn(const platform::DatagramBatch& batch);
    void UdpKeepAliveThreadProc(std::stop_token stop);
    void RepeatThreadProc(std::stop_token stop, const std::vector<unsigned char>& datagram,
                          std::chrono::milliseconds interval);
    void Warn(const std::string& line) const;

    const std::string m_host;
    const int32_t m_port;
    HalLogger* const m_logger;
    const Timings m_timings;
    platform::UdpSocket m_socket;
    platform::Ipv4Endpoint m_serverAddress;
    // The reader loops while it is set; Close clears it.
    std::atomic<bool> m_running{false};

    mutable std::mutex m_coreLock;  // m_core, and the timed waits of the keep-alive and repeat threads
    UdpChannelCore m_core;
    std::condition_variable_any m_wake;  // on m_coreLock; woken by the stop of a waiting thread
    // Signalled by Close: a reader pausing after repeated receive errors wakes at once.
    platform::Event m_closing{platform::Event::Mode::ManualReset};

    std::unique_ptr<OwnedThread> m_repeatThread;
    std::unique_ptr<OwnedThread> m_keepAliveThread;
    // Last: destroyed first. On the reader itself its destructor hands it to the reaper.
    std::unique_ptr<OwnedThread> m_readerThread;
};

} // namespace Korvane

// Helpers of the transport tests: a log watcher that waits for lines, a recorder of the
// session's callbacks, and counts of the process's descriptors and threads.
#pragma once

#include "common/LoopbackAddress.h"
#include "common/TestTimings.h"
#include "support/HalLogger.h"
#include "support/Timings.h"
#include "transport/QuenTcpSession.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::testing {

using namespace std::chrono_literals;

// Every line of the shared log while it lives; lets a test wait for a line, or act on one the
// moment it is logged (on the logging thread).
class LogWatcher {
public:
    LogWatcher()
    {
        HalLogger::SetLineTapForTesting([this](const std::string& line) { HandleLine(line); });
    }
    ~LogWatcher() { HalLogger::SetLineTapForTesting(nullptr); }

    bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = 10s, size_t occurrences = 1)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return CountLocked(text) >= occurrences; });
    }
    size_t Count(const std::string& text) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return CountLocked(text);
    }
    // Runs action (on the logging thread) each time a line containing text is logged.
    void OnLine(const std::string& text, std::function<void()> action)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_actions.emplace_back(text, std::move(action));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }

private:
    void HandleLine(const std::string& line)
    {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back(line);
            for (auto& [text, action] : m_actions) {
                if (line.find(text) != std::string::npos) due.push_back(action);
            }
        }
        m_changed.notify_all();
        for (auto& action : due) action();
    }
    size_t CountLocked(const std::string& text) const
    {
        size_t count = 0;
        for (const auto& line : m_lines) count += line.find(text) != std::string::npos ? 1 : 0;
        return count;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::vector<std::pair<std::string, std::function<void()>>> m_actions;
};

struct ReceivedPacket {
    uint8_t type = 0;
    int32_t declaredLength = 0;
    std::vector<unsigned char> body;
    bool inReconnect = false;  // the session's IsInReconnect while the packet was handled
};

// Fills a session's callback slots and records every call.
class SessionRecorder {
public:
    void Attach(QuenTcpSession& session)
    {
        session.SetCaller(this);
        session.OnConnectedCallback = [](void* caller, QuenTcpSession*) {
            static_cast<SessionRecorder*>(caller)->Record([](SessionRecorder& r) { r.m_events.push_back("connected"); });
        };
        session.OnDisconnectedCallback = [](void* caller, QuenTcpSession*, std::string reason) {
            static_cast<SessionRecorder*>(caller)->Record([&](SessionRecorder& r) {
                r.m_events.push_back("disconnected");
                r.m_disconnectReasons.push_back(reason);
            });
        };
        session.OnReconnectedCallback = [](void* caller, QuenTcpSession*, std::string reason) {
            auto* self = static_cast<SessionRecorder*>(caller);
            self->Record([&](SessionRecorder& r) { r.m_events.push_back("reconnected:" + reason); });
            if (const auto hook = self->Locked(self->m_onReconnected)) hook();
        };
        session.OnPacketCallback = [](void* caller, QuenTcpSession* session, const TcpFrameView& frame) {
            auto* self = static_cast<SessionRecorder*>(caller);
            ReceivedPacket received{frame.Type(), frame.Length(),
                                    std::vector<unsigned char>(frame.body, frame.body + frame.bodySize),
                                    session->IsInReconnect()};
            self->Record([&](SessionRecorder& r) { r.m_packets.push_back(received); });
            if (const auto hook = self->Locked(self->m_onPacket)) hook(*session, received);
        };
    }

    using PacketHook = std::function<void(QuenTcpSession&, const ReceivedPacket&)>;
    // Runs on the reader thread after a packet is recorded; may throw.
    void OnPacket(PacketHook hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onPacket = std::move(hook);
    }
    // Runs on the reconnect thread after a reconnection is recorded.
    void OnReconnected(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_onReconnected = std::move(hook);
    }

    bool WaitForPackets(size_t count, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_packets.size() >= count; });
    }
    bool WaitForEvent(const std::string& event, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            for (const auto& e : m_events) {
                if (e == event) return true;
            }
            return false;
        });
    }
    std::vector<ReceivedPacket> Packets() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_packets;
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    std::vector<std::string> DisconnectReasons() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_disconnectReasons;
    }

private:
    template <typename T>
    T Locked(const T& value) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return value;
    }
    template <typename F>
    void Record(F&& change)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            change(*this);
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ReceivedPacket> m_packets;
    std::vector<std::string> m_events;
    std::vector<std::string> m_disconnectReasons;
    PacketHook m_onPacket;
    std::function<void()> m_onReconnected;
};

inline size_t CountEntries(const char* folder)
{
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}
// Open descriptors and running threads of this process.
inline size_t OpenDescriptorCount() { return CountEntries("/proc/self/fd"); }
inline size_t RunningThreadCount() { return CountEntries("/proc/self/task"); }

// The kernel's id of the calling thread, and whether a thread is asleep in the kernel (blocked
// in a send, a receive or on a lock). A test uses the two to know that a thread it started is
// stuck in a send that cannot complete.
inline std::string CurrentTaskId()
{
    return std::filesystem::read_symlink("/proc/thread-self").filename().string();
}
inline std::vector<std::string> TaskIds()
{
    std::vector<std::string> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ids.push_back(entry.path().filename().string());
    }
    return ids;
}
inline bool IsTaskSleeping(const std::string& taskId)
{
    std::ifstream stat("/proc/self/task/" + taskId + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');  // the state follows the parenthesised name
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

// Waits, with a bound, for a condition that no event announces (a thread falling asleep, a
// count returning to its old value once a joined thread's resources are gone).
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The shortened timings of the test kit. The peers of these tests mostly only listen: no
// silence limit unless a test asks for one.
inline Timings ListeningPeerTimings()
{
    Timings t = ShortTimings();
    t.serverSilenceIntervals = 0;
    return t;
}

// Logs into the test's temporary folder and holds a logger reference for the whole suite, so
// its file and writer thread do not come and go between the counts of a test.
class TransportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const auto folder = std::filesystem::temp_directory_path() / ("kv-transport-logs-" + std::to_string(platform::ProcessId()));
        LibrarySettings::Set(SettingName::LogFolder, folder.string());
        HalLogger::Instance("KVSocketLayer", "./KorvaneLogs");
    }
    static void TearDownTestSuite() { HalLogger::Release(); }

    // Changes the timings that the sessions the test makes from now on are handed.
    void SetTimings(const std::function<void(Timings&)>& change) { change(timings); }

    Timings timings = ListeningPeerTimings();
};

inline std::vector<unsigned char> Bytes(std::initializer_list<int> values)
{
    std::vector<unsigned char> bytes;
    for (int v : values) bytes.push_back(static_cast<unsigned char>(v));
    return bytes;
}

inline uint32_t LittleEndian32At(const std::vector<unsigned char>& bytes, size_t offset = 0)
{
    return static_cast<uint32_t>(bytes.at(offset)) | (static_cast<uint32_t>(bytes.at(offset + 1)) << 8) |
           (static_cast<uint32_t>(bytes.at(offset + 2)) << 16) | (static_cast<uint32_t>(bytes.at(offset + 3)) << 24);
}

} // namespace Korvane::testing

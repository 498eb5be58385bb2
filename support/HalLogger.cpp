#include "support/HalLogger.h"

#include "platform/PrivateFiles.h"
#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

namespace Korvane {
namespace {

std::mutex& InstanceLock()
{
    static std::mutex lock;
    return lock;
}

HalLogger*& SharedInstance()
{
    static HalLogger* instance = nullptr;
    return instance;
}

std::mutex& HookLock()
{
    static std::mutex lock;
    return lock;
}

// Shared, so a reading of the clock runs outside the hook lock: a test clock may hold up the
// thread that reads it without holding up the others.
std::shared_ptr<const HalLogger::Clock>& ClockHook()
{
    static std::shared_ptr<const HalLogger::Clock> clock;
    return clock;
}

HalLogger::LineTap& TapHook()
{
    static HalLogger::LineTap tap;
    return tap;
}

std::optional<Timings>& TimingsHook()
{
    static std::optional<Timings> timings;
    return timings;
}

Timings TimingsOfNewLogger()
{
    std::lock_guard<std::mutex> guard(HookLock());
    return TimingsHook().value_or(Timings{});
}

std::atomic<bool> g_tapInstalled{false};
std::atomic<bool> g_clockInstalled{false};
std::atomic<uint64_t> g_loggerGenerations{0};

// Each of the two buffers (the callers' and the writer's) starts with this room, so the lines
// of a steady log never make it grow.
constexpr size_t kReservedBytes = 64 * 1024;
// A caller whose line takes the buffer past this wakes the writer rather than leaving the
// lines to its next poll: once per batch, so the wake-up's cost does not fall on every line.
constexpr size_t kWakeBytes = 32 * 1024;
// A buffer that grew past this in a burst is given back instead of kept at the burst's size.
constexpr size_t kKeptBytes = 1024 * 1024;

// "%Y%m%d-%H:%M:%S" of one second, formatted once per second and calling thread: the local
// time conversion takes the C library's time-zone lock, so it stays off the common path.
struct SecondStamp {
    uint64_t generation = 0;
    std::time_t second = 0;
    size_t length = 0;
    char text[32] = {};
};

const SecondStamp& StampOfSecond(uint64_t generation, std::time_t second)
{
    thread_local SecondStamp cached;
    if (cached.generation != generation || cached.second != second || cached.length == 0) {
        std::tm local = platform::LocalTime(second);
        cached.length = std::strftime(cached.text, sizeof(cached.text), "%Y%m%d-%H:%M:%S", &local);
        cached.generation = generation;
        cached.second = second;
    }
    return cached;
}

std::string JoinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

} // namespace

HalLogger* HalLogger::Instance(const std::string& name, const std::string& folder)
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    HalLogger*& instance = SharedInstance();
    if (instance == nullptr) {
        std::string override = LibrarySettings::Get(SettingName::LogFolder);
        instance = new HalLogger(name, override.empty() ? folder : override);
    }
    ++instance->m_referenceCount;
    return instance;
}

void HalLogger::Release()
{
    std::lock_guard<std::mutex> guard(InstanceLock());
    HalLogger*& instance = SharedInstance();
    if (instance == nullptr) return;
    if (--instance->m_referenceCount != 0) return;
    instance->LogAppTrace("All Instances of Logger have been Disposed");
    delete instance;
    instance = nullptr;
}

HalLogger::HalLogger(std::string name, std::string folder)
    : m_name(std::move(name)), m_folder(std::move(folder)), m_processId(platform::ProcessId()),
      m_computerName(platform::HostName()), m_generation(++g_loggerGenerations),
      m_lineMiddle("|" + m_computerName + "|" + m_name + "|"), m_timings(TimingsOfNewLogger())
{
    std::error_code ignored;
    // A folder the logger makes is the user's alone: the log names users and accounts.
    if (!m_folder.empty() && !std::filesystem::exists(m_folder, ignored)) platform::CreateOwnerOnlyFolder(m_folder);
    OpenFileOfDay(Now());
    if (!m_file.is_open()) FallBackToUserFolder();
    m_lines.reserve(kReservedBytes);
    m_writing.reserve(kReservedBytes);
    m_writer = std::jthread([this](std::stop_token stop) { WriterThreadProc(std::move(stop)); });
}

void HalLogger::FallBackToUserFolder()
{
    const std::string unwritable = m_folder.empty() ? std::string(".") : m_folder;
    const std::string stateFolder = platform::UserStateDirectory();
    if (!stateFolder.empty()) {
        m_folder = JoinPath(stateFolder, "korvane");
        platform::CreateOwnerOnlyFolder(m_folder);
        OpenFileOfDay(Now());
    }
    if (m_file.is_open()) {
        std::cerr << "korvane: the log folder " << unwritable << " cannot be written; the log goes to "
                  << GetLogFilePath() << std::endl;
    } else {
        std::cerr << "korvane: neither the log folder " << unwritable << " nor the user's state folder ";
        if (!stateFolder.empty()) std::cerr << JoinPath(stateFolder, "korvane") << ' ';
        std::cerr << "can be written; no log is kept" << std::endl;
    }
}

HalLogger::~HalLogger()
{
    m_writer.request_stop();
    // The writer writes what is queued once more and ends. Only the disk can hold it up, and
    // for a log that is never a reason to end a thread: past the bound the wait goes on, and
    // says so. Standard error says it at once; the log line is written when the writer is
    // back, since the writer is what writes the log.
    const int32_t bound = m_timings.logStopWaitMs;
    std::unique_lock<std::mutex> lock(m_lock);
    const bool ended = m_written.wait_for(lock, std::chrono::milliseconds(bound), [this] { return m_writerEnded; });
    lock.unlock();
    if (!ended) {
        std::cerr << "korvane: the log writer has not ended after " << bound << " ms; still waiting for it" << std::endl;
        LogWarning("HalLogger::~HalLogger Log Writer Still Running After " + std::to_string(bound) +
                   " ms. Waiting For It.");
    }
    m_writer.join();
    // Lines queued after the writer's last look (the warning above) are written here, the
    // writer being gone.
    lock.lock();
    while (!m_lines.empty()) WriteBatch(lock);
}

void HalLogger::Log(int32_t level, const std::string& message)
{
    if (level > m_threshold) return;
    const auto now = Now();
    const auto second = std::chrono::floor<std::chrono::seconds>(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - second).count();
    const SecondStamp& stamp = StampOfSecond(m_generation, std::chrono::system_clock::to_time_t(second));
    const char milliText[4] = {'.', static_cast<char>('0' + millis / 100), static_cast<char>('0' + millis / 10 % 10),
                               static_cast<char>('0' + millis % 10)};
    const char* levelName = LevelName(level);
    const size_t levelLength = std::strlen(levelName);
    const size_t length =
        stamp.length + sizeof(milliText) + m_lineMiddle.size() + levelLength + 1 + message.size() + 2;
    const bool tapInstalled = g_tapInstalled.load(std::memory_order_acquire);

    std::string tapped;
    bool wakeWriter = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The line: time stamp, computer name, log name, level name and message joined by "|",
        // built straight into the buffer. A failed growth leaves the buffer as it was and
        // goes to the caller.
        const size_t start = m_lines.size();
        m_lines.resize(start + length);
        char* out = m_lines.data() + start;
        auto append = [&out](const char* part, size_t size) {
            std::memcpy(out, part, size);
            out += size;
        };
        append(stamp.text, stamp.length);
        append(milliText, sizeof(milliText));
        append(m_lineMiddle.data(), m_lineMiddle.size());
        append(levelName, levelLength);
        append("|", 1);
        append(message.data(), message.size());
        append("\r\n", 2);
        wakeWriter = start < kWakeBytes && start + length >= kWakeBytes;
        // Copied before the writer may take the line.
        if (tapInstalled) tapped.assign(m_lines.data() + start, length);
    }
    if (wakeWriter) m_wake.notify_one();
    if (tapInstalled) {
        std::lock_guard<std::mutex> guard(HookLock());
        if (TapHook()) TapHook()(tapped);
    }
}

std::string HalLogger::GetLogFilePath() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_currentFilePath;
}

void HalLogger::Flush()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t queued = m_takenBytes + m_lines.size();
    if (m_writtenBytes >= queued) return;
    m_flushAsked = true;
    m_wake.notify_one();
    m_written.wait_for(lock, std::chrono::milliseconds(m_timings.logStopWaitMs),
                       [&] { return m_writtenBytes >= queued; });
}

void HalLogger::WriterThreadProc(std::stop_token stop)
{
    const auto poll = std::chrono::milliseconds(m_timings.logWriterPollMs);
    std::unique_lock<std::mutex> lock(m_lock);
    while (!stop.stop_requested()) {
        // One batch per wake: under a steady log the callers fill a whole batch between two,
        // rather than meet the writer at the lock and in the buffer's memory on every few lines.
        m_wake.wait_for(lock, stop, poll, [this] { return m_flushAsked || m_lines.size() >= kWakeBytes; });
        WriteBatch(lock);
    }
    // The farewell line and everything queued before it.
    while (!m_lines.empty()) WriteBatch(lock);
    m_writerEnded = true;
    m_written.notify_all();
}

void HalLogger::WriteBatch(std::unique_lock<std::mutex>& lock)
{
    m_flushAsked = false;
    if (m_lines.empty()) return;
    // The callers go on into the buffer the writer emptied last, which keeps its room.
    m_writing.swap(m_lines);
    m_takenBytes += m_writing.size();
    const uint64_t taken = m_takenBytes;
    lock.unlock();
    // The file is chosen when a batch is written, so a change of day moves the lines written
    // from then on to the new day's file.
    const auto now = Now();
    const std::time_t second = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
    if (second < m_dayStart || second >= m_nextDayStart) OpenFileOfDay(now);
    if (m_file.is_open()) {
        m_file.write(m_writing.data(), static_cast<std::streamsize>(m_writing.size()));
        m_file.flush();
    }
    m_writing.clear();
    if (m_writing.capacity() > kKeptBytes) {
        std::vector<char>().swap(m_writing);
        m_writing.reserve(kReservedBytes);
    }
    lock.lock();
    m_writtenBytes = taken;
    m_written.notify_all();
}

void HalLogger::OpenFileOfDay(std::chrono::system_clock::time_point moment)
{
    if (m_file.is_open()) m_file.close();
    const platform::LocalDay day =
        platform::LocalDayOf(std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(moment)));
    m_dayStart = day.start;
    m_nextDayStart = day.nextStart;
    const std::string fileName = FileNameFor(m_name, m_processId, moment);
    std::string path = JoinPath(m_folder, fileName);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_currentFilePath = path;
    }
    m_file.clear();
    // Readable by the user who runs the program only.
    platform::CreateOwnerOnlyFile(path);
    m_file.open(path, std::ios::binary | std::ios::app);
}

const char* HalLogger::LevelName(int32_t level)
{
    switch (level) {
    case 0: return "FATAL";
    case 1: return "WARNING";
    case 2: return "INFO";
    case 3: return "APPTRACE";
    case 4: return "DEBUG";
    default: return "Unknown";
    }
}

std::string HalLogger::FileNameFor(const std::string& name, uint32_t processId, std::chrono::system_clock::time_point when)
{
    std::tm local = platform::LocalTime(std::chrono::system_clock::to_time_t(when));
    char date[16] = {};
    std::strftime(date, sizeof(date), "%Y%m%d", &local);
    return name + "_" + std::to_string(processId) + "_" + date + ".log";
}

void HalLogger::SetClockForTesting(Clock clock)
{
    std::lock_guard<std::mutex> guard(HookLock());
    g_clockInstalled.store(static_cast<bool>(clock), std::memory_order_release);
    ClockHook() = clock ? std::make_shared<const Clock>(std::move(clock)) : nullptr;
}

void HalLogger::SetLineTapForTesting(LineTap tap)
{
    std::lock_guard<std::mutex> guard(HookLock());
    g_tapInstalled.store(static_cast<bool>(tap), std::memory_order_release);
    TapHook() = std::move(tap);
}

void HalLogger::SetTimingsForTesting(std::optional<Timings> timings)
{
    std::lock_guard<std::mutex> guard(HookLock());
    TimingsHook() = timings;
}

std::chrono::system_clock::time_point HalLogger::Now()
{
    if (g_clockInstalled.load(std::memory_order_acquire)) {
        std::shared_ptr<const Clock> clock;
        {
            std::lock_guard<std::mutex> guard(HookLock());
            clock = ClockHook();
        }
        if (clock) return (*clock)();
    }
    return std::chrono::system_clock::now();
}

} // namespace Korvane

#include "support/HalLogger.h"

#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>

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

HalLogger::Clock& ClockHook()
{
    static HalLogger::Clock clock;
    return clock;
}

HalLogger::LineTap& TapHook()
{
    static HalLogger::LineTap tap;
    return tap;
}

std::atomic<bool> g_tapInstalled{false};
std::atomic<bool> g_clockInstalled{false};
std::atomic<uint64_t> g_loggerGenerations{0};

// The queue's memory that the writer keeps between batches.
constexpr size_t kKeptQueueBytes = 1 << 20;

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
        instance->m_writer = std::thread(&HalLogger::WriterThreadProc, instance);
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
      m_computerName(platform::HostName()), m_generation(++g_loggerGenerations)
{
    std::error_code ignored;
    if (!m_folder.empty() && !std::filesystem::exists(m_folder, ignored)) {
        std::filesystem::create_directory(m_folder, ignored);
    }
    OpenFileOfDay(Now());
    if (!m_file.is_open()) FallBackToUserFolder();
}

void HalLogger::FallBackToUserFolder()
{
    const std::string unwritable = m_folder.empty() ? std::string(".") : m_folder;
    const std::string stateFolder = platform::UserStateDirectory();
    if (!stateFolder.empty()) {
        m_folder = JoinPath(stateFolder, "korvane");
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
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
    m_stopping = true;
    m_wakeEvent.Set();
    // The writer drains the queue once more and ends; it never blocks on anything else, so
    // the join is bounded by the disk.
    if (m_writer.joinable()) m_writer.join();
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

    // The line: time stamp, computer name, log name, level name and message joined by "|".
    auto appendLine = [&](std::string& out) {
        out.append(stamp.text, stamp.length);
        out.append(milliText, sizeof(milliText));
        out += '|';
        out += m_computerName;
        out += '|';
        out += m_name;
        out += '|';
        out += levelName;
        out += '|';
        out += message;
        out += "\r\n";
    };

    if (g_tapInstalled.load(std::memory_order_acquire)) {
        std::string line;
        appendLine(line);
        std::lock_guard<std::mutex> guard(HookLock());
        if (TapHook()) TapHook()(line);
    }

    // Built straight into the queue: no allocation of its own, only the queue's growth.
    std::lock_guard<std::mutex> guard(m_queueLock);
    const size_t queuedBytes = m_pending.bytes.size();
    try {
        appendLine(m_pending.bytes);
        m_pending.ends.push_back(m_pending.bytes.size());
    } catch (...) {
        // Out of memory: the caller gets the allocation failure, the queue no half line.
        m_pending.bytes.resize(queuedBytes);
        throw;
    }
    ++m_queuedCount;
}

std::string HalLogger::GetLogFilePath() const
{
    std::lock_guard<std::mutex> guard(m_queueLock);
    return m_currentFilePath;
}

void HalLogger::Flush()
{
    std::unique_lock<std::mutex> lock(m_queueLock);
    const uint64_t target = m_queuedCount;
    lock.unlock();
    m_wakeEvent.Set();
    lock.lock();
    m_written.wait_for(lock, std::chrono::milliseconds(m_timings.logStopWaitMs),
                       [&] { return m_writtenCount >= target; });
}

void HalLogger::WriterThreadProc()
{
    const auto poll = std::chrono::milliseconds(m_timings.logWriterPollMs);
    while (!m_stopping.load()) {
        m_wakeEvent.Wait(poll);
        Drain();
    }
    // The farewell line and everything queued before it.
    Drain();
}

void HalLogger::Drain()
{
    uint64_t written = 0;
    for (;;) {
        {
            // One lock takes every queued line; the callers go on pushing into the emptied
            // queue, which keeps the capacity of the last batch.
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_pending.ends.empty()) break;
            std::swap(m_writing, m_pending);
        }
        // Lines go out in runs that share a file; the file is chosen when a line is written,
        // so a change of day moves the rest of the batch to the new day's file.
        size_t runStart = 0;
        size_t lineStart = 0;
        for (size_t lineEnd : m_writing.ends) {
            const auto now = Now();
            const std::time_t second = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
            if (second < m_dayStart || second >= m_nextDayStart) {
                WriteRun(runStart, lineStart);
                OpenFileOfDay(now);
                runStart = lineStart;
            }
            lineStart = lineEnd;
        }
        WriteRun(runStart, lineStart);
        written += m_writing.ends.size();
        m_writing.bytes.clear();
        m_writing.ends.clear();
        // After a burst, give the memory back instead of keeping the burst's size for good.
        if (m_writing.bytes.capacity() > kKeptQueueBytes) m_writing = QueuedLines{};
    }
    if (written == 0) return;
    if (m_file.is_open()) m_file.flush();
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_writtenCount += written;
    }
    m_written.notify_all();
}

void HalLogger::WriteRun(size_t begin, size_t end)
{
    if (end > begin && m_file.is_open()) {
        m_file.write(m_writing.bytes.data() + begin, static_cast<std::streamsize>(end - begin));
    }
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
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_currentFilePath = path;
    }
    m_file.clear();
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
    ClockHook() = std::move(clock);
}

void HalLogger::SetLineTapForTesting(LineTap tap)
{
    std::lock_guard<std::mutex> guard(HookLock());
    g_tapInstalled.store(static_cast<bool>(tap), std::memory_order_release);
    TapHook() = std::move(tap);
}

std::chrono::system_clock::time_point HalLogger::Now()
{
    if (g_clockInstalled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(HookLock());
        if (ClockHook()) return ClockHook()();
    }
    return std::chrono::system_clock::now();
}

} // namespace Korvane

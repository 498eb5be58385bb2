#include "support/HalLogger.h"

#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <cstdio>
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
      m_computerName(platform::HostName())
{
    std::error_code ignored;
    if (!m_folder.empty() && !std::filesystem::exists(m_folder, ignored)) {
        std::filesystem::create_directory(m_folder, ignored);
    }
    OpenFile(FileNameFor(m_name, m_processId, Now()));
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
        OpenFile(FileNameFor(m_name, m_processId, Now()));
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
    std::string line = FormatTimeStamp(Now());
    line.reserve(line.size() + m_computerName.size() + m_name.size() + message.size() + 16);
    line += '|';
    line += m_computerName;
    line += '|';
    line += m_name;
    line += '|';
    line += LevelName(level);
    line += '|';
    line += message;
    line += "\r\n";

    if (g_tapInstalled.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> guard(HookLock());
        if (TapHook()) TapHook()(line);
    }

    std::lock_guard<std::mutex> guard(m_queueLock);
    m_pending.push_back(std::move(line));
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
        std::string line;
        {
            std::lock_guard<std::mutex> guard(m_queueLock);
            if (m_pending.empty()) break;
            line = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // The file is chosen when the line is written, so a change of day moves to a new file.
        std::string fileName = FileNameFor(m_name, m_processId, Now());
        if (fileName != m_currentFileName) OpenFile(fileName);
        if (m_file.is_open()) m_file.write(line.data(), static_cast<std::streamsize>(line.size()));
        ++written;
    }
    if (written == 0) return;
    if (m_file.is_open()) m_file.flush();
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_writtenCount += written;
    }
    m_written.notify_all();
}

void HalLogger::OpenFile(const std::string& fileName)
{
    if (m_file.is_open()) m_file.close();
    m_currentFileName = fileName;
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

std::string HalLogger::FormatTimeStamp(std::chrono::system_clock::time_point when)
{
    std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // to_time_t may round; take the milliseconds from the truncated second.
    auto truncated = std::chrono::system_clock::from_time_t(seconds);
    if (truncated > when) {
        --seconds;
        truncated -= std::chrono::seconds(1);
    }
    long millis = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(when - truncated).count());
    std::tm local = platform::LocalTime(seconds);
    char text[32] = {};
    std::strftime(text, sizeof(text), "%Y%m%d-%H:%M:%S", &local);
    char stamped[40] = {};
    std::snprintf(stamped, sizeof(stamped), "%s.%03ld", text, millis);
    return stamped;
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

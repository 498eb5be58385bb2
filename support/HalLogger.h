// The library's diagnostic log: one per process, shared by reference count. Callers hand it
// finished messages; a writer thread appends the stamped lines to one file per process and
// local day, so callers never wait for the disk.
#pragma once

#include "platform/Event.h"
#include "support/Timings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Korvane {

enum class LogLevel : int32_t { Fatal = 0, Warning = 1, Info = 2, AppTrace = 3, Debug = 4 };

class HalLogger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using LineTap = std::function<void(const std::string& line)>;

    // Takes one reference; the first call creates the logger with its name and folder, later
    // calls return it and ignore their arguments. A LOG_FOLDER setting replaces the folder.
    static HalLogger* Instance(const std::string& name, const std::string& folder);
    // Gives one reference back; the last one writes the farewell line and closes the file.
    static void Release();

    void LogFatal(const std::string& message) { Log(static_cast<int32_t>(LogLevel::Fatal), message); }
    void LogWarning(const std::string& message) { Log(static_cast<int32_t>(LogLevel::Warning), message); }
    void LogInfo(const std::string& message) { Log(static_cast<int32_t>(LogLevel::Info), message); }
    void LogAppTrace(const std::string& message) { Log(static_cast<int32_t>(LogLevel::AppTrace), message); }
    void Log(int32_t level, const std::string& message);

    std::string GetLogFilePath() const;
    // Blocks until every line queued before the call is in the file (bounded by the
    // logger's stop wait). For tools and tests that read the file.
    void Flush();

    // Replaces the clock that stamps lines and names files (null: the system clock).
    static void SetClockForTesting(Clock clock);
    // Receives every line that passes the level filter, on the logging thread, before it is
    // queued (null: none). Lets tests wait for a line instead of polling the file.
    static void SetLineTapForTesting(LineTap tap);

    HalLogger(const HalLogger&) = delete;
    HalLogger& operator=(const HalLogger&) = delete;
    virtual ~HalLogger();

    // The level names and the file naming rule, shared with the tests.
    static const char* LevelName(int32_t level);
    static std::string FileNameFor(const std::string& name, uint32_t processId, std::chrono::system_clock::time_point when);
    static std::string FormatTimeStamp(std::chrono::system_clock::time_point when);

private:
    HalLogger(std::string name, std::string folder);
    void WriterThreadProc();
    void Drain();
    void OpenFile(const std::string& fileName);
    // When the log cannot be written in m_folder, moves it to the user's own state folder and
    // says so on standard error; a log that cannot be written anywhere is reported the same way.
    void FallBackToUserFolder();
    static std::chrono::system_clock::time_point Now();

    const std::string m_name;
    std::string m_folder;  // fixed once the constructor has found a folder it can write
    const int32_t m_threshold = static_cast<int32_t>(LogLevel::AppTrace);
    const uint32_t m_processId;
    const std::string m_computerName;

    platform::Event m_wakeEvent{platform::Event::Mode::AutoReset};  // stop or flush request
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_queueLock;  // guards the queue, the counters and the file path
    std::deque<std::string> m_pending;
    uint64_t m_queuedCount = 0;
    uint64_t m_writtenCount = 0;
    // The process's one logger keeps the protocol's default writer timings.
    const Timings m_timings;
    std::condition_variable m_written;
    std::string m_currentFilePath;

    std::ofstream m_file;           // writer thread only, after construction
    std::string m_currentFileName;  // writer thread only, after construction
    int32_t m_referenceCount = 0;   // under the process-wide instance lock
    std::thread m_writer;
};

} // namespace Korvane

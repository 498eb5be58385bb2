// The library's diagnostic log: one per process, shared by reference count. Callers hand it
// finished messages; a writer thread appends the stamped lines to one file per process and
// local day, so callers never wait for the disk, the writer or each other.
#pragma once

#include "platform/Event.h"
#include "support/Timings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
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
    // Blocks until every line published before the call is in the file (bounded by the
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

    // The level names and the file naming rule.
    static const char* LevelName(int32_t level);
    static std::string FileNameFor(const std::string& name, uint32_t processId, std::chrono::system_clock::time_point when);

private:
    // One queued line: the node and its text in one allocation, the text right after the node.
    struct QueuedLine {
        QueuedLine* next;
        size_t length;
        char* Text() { return reinterpret_cast<char*>(this + 1); }
    };

    HalLogger(std::string name, std::string folder);
    void WriterThreadProc();
    void Drain();
    // Writes the lines of a list taken from m_published, oldest first, and frees them.
    void WriteAndFree(QueuedLine* oldestFirst);
    // Opens the file of the local day that holds `moment` and remembers that day's bounds.
    void OpenFileOfDay(std::chrono::system_clock::time_point moment);
    // When the log cannot be written in m_folder, moves it to the user's own state folder and
    // says so on standard error; a log that cannot be written anywhere is reported the same way.
    void FallBackToUserFolder();
    static std::chrono::system_clock::time_point Now();

    const std::string m_name;
    std::string m_folder;  // fixed once the constructor has found a folder it can write
    const int32_t m_threshold = static_cast<int32_t>(LogLevel::AppTrace);
    const uint32_t m_processId;
    const std::string m_computerName;
    // Tells the callers' cached second stamps of an earlier logger (perhaps in another time
    // zone) from this one's.
    const uint64_t m_generation;

    platform::Event m_wakeEvent{platform::Event::Mode::AutoReset};  // stop or flush request
    std::atomic<bool> m_stopping{false};
    // The process's one logger keeps the protocol's default writer timings.
    const Timings m_timings;
    // "|computer|name|": the part of every line between the time stamp and the level.
    const std::string m_lineMiddle;

    // The lines callers have published and the writer has not taken yet, newest first. A
    // caller links its finished line in with one compare-and-swap and never waits for
    // another caller or the writer; the writer takes the whole list with one exchange. On a
    // cache line of its own: every caller writes it.
    alignas(64) std::atomic<QueuedLine*> m_published{nullptr};

    alignas(64) mutable std::mutex m_stateLock;  // guards the flush tickets and the file path
    uint64_t m_flushRequested = 0;  // the ticket of the latest Flush call
    uint64_t m_flushDone = 0;       // every line published before this ticket's Flush is written
    std::condition_variable m_flushed;
    std::string m_currentFilePath;

    // Writer thread only, after construction.
    std::ofstream m_file;
    std::time_t m_dayStart = 0;          // the local day of the open file: [start, next start)
    std::time_t m_nextDayStart = 0;
    int32_t m_referenceCount = 0;   // under the process-wide instance lock
    std::thread m_writer;
};

} // namespace Korvane

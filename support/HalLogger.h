// The library's diagnostic log: one per process, shared by reference count. Callers hand it
// finished messages; each line is stamped, then built straight into one buffer under the log's
// one lock, and a writer thread swaps the buffer out and appends it to one file per process and
// local day, so callers never wait for the disk.
#pragma once

#include "support/Timings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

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
    // Blocks until every line queued before the call is in the file (bounded by the logger's
    // stop wait). For tools and tests that read the file.
    void Flush();

    // Replaces the clock that stamps lines and names files (null: the system clock). The writer
    // reads it too, once per batch it writes, to choose the file of the day.
    static void SetClockForTesting(Clock clock);
    // Receives every line that passes the level filter, on the logging thread, as it is
    // queued (null: none). Lets tests wait for a line instead of polling the file.
    static void SetLineTapForTesting(LineTap tap);
    // The writer timings of loggers created from now on (none: the protocol's).
    static void SetTimingsForTesting(std::optional<Timings> timings);

    HalLogger(const HalLogger&) = delete;
    HalLogger& operator=(const HalLogger&) = delete;
    virtual ~HalLogger();

    // The level names and the file naming rule.
    static const char* LevelName(int32_t level);
    static std::string FileNameFor(const std::string& name, uint32_t processId, std::chrono::system_clock::time_point when);

private:
    HalLogger(std::string name, std::string folder);
    void WriterThreadProc(std::stop_token stop);
    // Writes what is queued as one batch. Called and returns with m_lock held; the lock is
    // let go while the batch goes to the file.
    void WriteBatch(std::unique_lock<std::mutex>& lock);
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
    // "|computer|name|": the part of every line between the time stamp and the level.
    const std::string m_lineMiddle;
    // The process's one logger keeps the protocol's writer timings (tests may shorten them).
    const Timings m_timings;

    // The log's one lock: the queued lines, the counts Flush waits on, the writer's end and
    // the file path.
    mutable std::mutex m_lock;
    std::vector<char> m_lines;       // finished lines back to back, in the order they were queued
    uint64_t m_takenBytes = 0;       // bytes the writer ever swapped out of m_lines
    uint64_t m_writtenBytes = 0;     // of those, bytes in the file
    bool m_flushAsked = false;       // a Flush waits: the writer goes now, not at its next poll
    bool m_writerEnded = false;
    std::condition_variable_any m_wake;  // the writer: a full buffer, a Flush or the stop
    std::condition_variable m_written;   // Flush and the last release: a batch written, the writer's end
    std::string m_currentFilePath;

    // The writer's, after construction; at the end, the last release's once the writer is gone.
    std::vector<char> m_writing;         // the batch swapped out of m_lines, being written
    std::ofstream m_file;
    std::time_t m_dayStart = 0;          // the local day of the open file: [start, next start)
    std::time_t m_nextDayStart = 0;
    int32_t m_referenceCount = 0;   // under the process-wide instance lock
    std::jthread m_writer;
};

} // namespace Korvane

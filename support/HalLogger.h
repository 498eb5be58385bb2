// The library's diagnostic log: one per process, shared by reference count. Callers hand it
// finished messages; each thread queues its stamped lines in a queue of its own, and a writer
// thread appends them to one file per process and local day, so callers never wait for the
// disk, the writer or each other.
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
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane {

class LogLineQueue;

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
    // Receives every line that passes the level filter, on the logging thread, as it is
    // queued (null: none). Lets tests wait for a line instead of polling the file.
    static void SetLineTapForTesting(LineTap tap);

    HalLogger(const HalLogger&) = delete;
    HalLogger& operator=(const HalLogger&) = delete;
    virtual ~HalLogger();

    // The level names and the file naming rule.
    static const char* LevelName(int32_t level);
    static std::string FileNameFor(const std::string& name, uint32_t processId, std::chrono::system_clock::time_point when);

private:
    HalLogger(std::string name, std::string folder);
    // The calling thread's queue of lines, lent by this logger on the thread's first line.
    LogLineQueue& QueueOfThisThread();
    LogLineQueue& LendQueue();
    // A thread that ends hands its queue back, if the logger that lent it still exists.
    static void TakeQueueBack(uint64_t generation, LogLineQueue* queue);
    void WriterThreadProc();
    // Writes what is published; `last`: everything, at the writer's end.
    void Drain(bool last = false);
    // One pass over the queues; false when there was nothing to write. `everything`: also the
    // lines whose calls began after the pass.
    bool WritePublishedLines(bool everything);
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
    // Tells the callers' cached second stamps and queues of an earlier logger from this one's.
    const uint64_t m_generation;
    // "|computer|name|": the part of every line between the time stamp and the level.
    const std::string m_lineMiddle;
    // The process's one logger keeps the protocol's default writer timings.
    const Timings m_timings;

    platform::Event m_wakeEvent{platform::Event::Mode::AutoReset};  // stop, flush or full segment
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_stateLock;  // guards the flush tickets and the file path
    uint64_t m_flushRequested = 0;   // the ticket of the latest Flush call
    uint64_t m_flushDone = 0;        // the lines published before this ticket's Flush are written
    std::condition_variable m_flushed;
    std::string m_currentFilePath;

    std::mutex m_queuesLock;  // guards the queues and the spare ones
    // One queue per thread that has logged, kept until the logger goes; a thread that ends
    // leaves its queue to the next thread that logs.
    std::vector<std::unique_ptr<LogLineQueue>> m_queues;
    std::vector<LogLineQueue*> m_spareQueues;

    // Writer thread only, after construction.
    std::vector<LogLineQueue*> m_drainedQueues;  // the queues of the pass being written
    std::ofstream m_file;
    std::time_t m_dayStart = 0;          // the local day of the open file: [start, next start)
    std::time_t m_nextDayStart = 0;
    int32_t m_referenceCount = 0;   // under the process-wide instance lock
    std::thread m_writer;
};

} // namespace Korvane

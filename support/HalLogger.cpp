#include "support/HalLogger.h"
#include "support/LogLineQueue.h"

#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>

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
      m_computerName(platform::HostName()), m_generation(++g_loggerGenerations),
      m_lineMiddle("|" + m_computerName + "|" + m_name + "|")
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
    // The writer drains the queues once more and ends; it never blocks on anything else, so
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
    const size_t levelLength = std::strlen(levelName);

    // The line: time stamp, computer name, log name, level name and message joined by "|",
    // built straight into the thread's queue (an allocation failure goes to the caller).
    const size_t length =
        stamp.length + sizeof(milliText) + m_lineMiddle.size() + levelLength + 1 + message.size() + 2;
    LogLineQueue& queue = QueueOfThisThread();
    bool segmentFilled = false;
    // The line's place among the lines of every thread: the moment of the call on the steady
    // clock, which every thread reads alike and which a test's clock does not move.
    const int64_t order = std::chrono::steady_clock::now().time_since_epoch().count();
    char* const text = queue.Prepare(order, length, segmentFilled);
    char* out = text;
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

    if (!g_tapInstalled.load(std::memory_order_acquire)) {
        queue.Publish();
    } else {
        // Copied before the writer may take the line; the tap may log again.
        const std::string line(text, length);
        queue.Publish();
        std::lock_guard<std::mutex> guard(HookLock());
        if (TapHook()) TapHook()(line);
    }
    // A full segment waits: it is written now rather than at the writer's next poll. Once per
    // segment, so the wake-up's cost does not fall on every line.
    if (segmentFilled) m_wakeEvent.Set();
}

LogLineQueue& HalLogger::QueueOfThisThread()
{
    // The queue this thread holds and the logger that lent it: a queue of an earlier logger
    // went with that logger.
    struct HeldQueue {
        uint64_t generation = 0;
        LogLineQueue* queue = nullptr;
        ~HeldQueue()
        {
            if (queue != nullptr) TakeQueueBack(generation, queue);
            // A line logged later in the thread's end (by another thread-local object's
            // destructor) borrows a queue of its own instead of the one handed back.
            queue = nullptr;
            generation = 0;
        }
    };
    thread_local HeldQueue held;
    if (held.generation != m_generation) {
        held.queue = &LendQueue();
        held.generation = m_generation;
    }
    return *held.queue;
}

LogLineQueue& HalLogger::LendQueue()
{
    std::lock_guard<std::mutex> guard(m_queuesLock);
    if (!m_spareQueues.empty()) {
        LogLineQueue* queue = m_spareQueues.back();
        m_spareQueues.pop_back();
        return *queue;
    }
    m_queues.push_back(std::make_unique<LogLineQueue>());
    return *m_queues.back();
}

void HalLogger::TakeQueueBack(uint64_t generation, LogLineQueue* queue)
{
    // The instance lock keeps the logger from going away meanwhile. Lines still in the queue
    // are written in their turn, before the lines of the thread that takes it next.
    std::lock_guard<std::mutex> instanceGuard(InstanceLock());
    HalLogger* logger = SharedInstance();
    if (logger == nullptr || logger->m_generation != generation) return;
    std::lock_guard<std::mutex> guard(logger->m_queuesLock);
    logger->m_spareQueues.push_back(queue);
}

std::string HalLogger::GetLogFilePath() const
{
    std::lock_guard<std::mutex> guard(m_stateLock);
    return m_currentFilePath;
}

void HalLogger::Flush()
{
    std::unique_lock<std::mutex> lock(m_stateLock);
    const uint64_t ticket = ++m_flushRequested;
    lock.unlock();
    m_wakeEvent.Set();
    lock.lock();
    m_flushed.wait_for(lock, std::chrono::milliseconds(m_timings.logStopWaitMs), [&] { return m_flushDone >= ticket; });
}

void HalLogger::WriterThreadProc()
{
    const auto poll = std::chrono::milliseconds(m_timings.logWriterPollMs);
    while (!m_stopping.load()) {
        m_wakeEvent.Wait(poll);
        Drain();
    }
    // The farewell line and everything queued before it.
    Drain(true);
}

void HalLogger::Drain(bool last)
{
    // A Flush whose ticket is read here was called before the queues are read below, so the
    // lines its caller queued before it are written in this pass (or were in an earlier one).
    uint64_t requested = 0;
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        requested = m_flushRequested;
    }
    bool wrote = false;
    while (WritePublishedLines(last)) wrote = true;
    if (wrote && m_file.is_open()) m_file.flush();
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        if (m_flushDone >= requested) return;
        m_flushDone = requested;
    }
    m_flushed.notify_all();
}

bool HalLogger::WritePublishedLines(bool everything)
{
    // A pass writes, in the order of their calls, the lines whose calls began before it did.
    // A line that began later waits for the next pass: it may follow (and have been caused by)
    // a line of another thread that is published only after that thread's queue is read here.
    // Two calls that began before the pass and are written out of order ran at the same time,
    // so neither followed from the other.
    const int64_t passBegan = everything ? std::numeric_limits<int64_t>::max()
                                         : std::chrono::steady_clock::now().time_since_epoch().count();
    {
        std::lock_guard<std::mutex> guard(m_queuesLock);
        m_drainedQueues.clear();
        for (const auto& queue : m_queues) m_drainedQueues.push_back(queue.get());
    }
    for (LogLineQueue* queue : m_drainedQueues) queue->TakeInPublished();
    bool wrote = false;
    for (;;) {
        LogLineQueue* earliestQueue = nullptr;
        const LogLineQueue::Slot* earliest = nullptr;
        for (LogLineQueue* queue : m_drainedQueues) {
            const LogLineQueue::Slot* front = queue->Front();
            if (front != nullptr && front->order <= passBegan &&
                (earliest == nullptr || front->order < earliest->order)) {
                earliest = front;
                earliestQueue = queue;
            }
        }
        if (earliest == nullptr) return wrote;
        // The file is chosen when a line is written, so a change of day moves the rest of the
        // lines to the new day's file.
        const auto now = Now();
        const std::time_t second = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
        if (second < m_dayStart || second >= m_nextDayStart) OpenFileOfDay(now);
        if (m_file.is_open()) m_file.write(earliest->Text(), static_cast<std::streamsize>(earliest->length));
        earliestQueue->Pop();
        wrote = true;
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
        std::lock_guard<std::mutex> guard(m_stateLock);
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

/*
 * Drains a feed subscription on a background thread into one recording file or a series of them.
 * The constructor subscribes and Start launches the loop; each pass takes a batch of events,
 * appends them to the current writer, then decides whether to rotate, end a chunk or leave. Once
 * that thread runs, the current writer, the header and the day's end are its own and need no lock,
 * while the status that the accessors copy out is shared under m_lock. A step that fails ends the
 * loop, and the first error is the one kept.
 */
#include "recording/Recorder.h"

#include "platform/Process.h"

#include <ctime>

namespace Korvane::recording {
namespace {

int64_t NowNs()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string RotatedPath(const std::string& path, unsigned n)
{
    if (n == 0) return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot counts as an extension only inside the last path component and not as its first
    // character after a slash. With n = 2, "logs.d/day" has its dot at 4 before the slash at 6 and
    // becomes "logs.d/day.2"; "/data/.kv" becomes "/data/.kv.2".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    std::string number = ".";
    number += std::to_string(n);
    return hasExtension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

// The subscription reads m_options, not the moved-from parameter, which works because m_options is
// declared before m_consumer.
Recorder::Recorder(PriceFeed& feed, RecorderOptions options)
    : m_options(std::move(options)),
      m_consumer(feed.Subscribe(m_options.contracts, {m_options.queueCapacity, OverflowPolicy::DropOldest, 0, 0}))
{
    if (!m_options.openSink) m_options.openSink = OpenFileSink;
}

Recorder::~Recorder() { Stop(); }

void Recorder::Start(RecordingHeader header)
{
    if (m_thread.joinable()) return;
    m_header = std::move(header);
    m_thread = std::jthread([this](std::stop_token stop) { WriterLoop(stop); });
}

bool Recorder::Stop()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        // The join must come before m_lock is taken: the writer thread needs that lock to finish,
        // so joining under it would deadlock.
        m_thread.join();
    }
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error.empty();
}

bool Recorder::Ended() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ended;
}

bool Recorder::WaitEnded(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_endedChange.wait_for(lock, timeout, [this] { return m_ended; });
}

std::string Recorder::Error() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_error;
}

RecorderCounts Recorder::Counts() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counts;
}

std::vector<std::string> Recorder::Files() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_files;
}

bool Recorder::OpenNext(int64_t dayOfNs)
{
    std::string path;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        path = RotatedPath(m_options.path, static_cast<unsigned>(m_files.size()));
    }
    std::string error;
    auto sink = m_options.openSink(path, error);
    if (!sink) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_error = error.empty() ? path + ": cannot be opened" : error;
        return false;
    }
    const int64_t now = NowNs();
    m_header.startTimeNs = now;
    // The day comes from the event that caused a daily rotation, since a queued event may be
    // written well after it was received. 1'700'000'000'500'000'000 ns is divided down to second
    // 1'700'000'000 before the local day is looked up.
    m_dayEnds = platform::LocalDayOf(static_cast<std::time_t>((dayOfNs != 0 ? dayOfNs : now) / 1'000'000'000)).nextStart;
    m_writer = std::make_unique<RecordingWriter>(std::move(sink), m_options.writer);
    const bool begun = m_writer->Begin(m_header);
    std::lock_guard<std::mutex> guard(m_lock);
    m_files.push_back(path);
    ++m_counts.files;
    m_counts.bytes = m_closedBytes + m_writer->FileBytes();
    if (!begun) m_error = m_writer->Error();
    return begun;
}

bool Recorder::CloseCurrent()
{
    // No writer is a normal case: WriterLoop closes once more on its way out, even after a failed
    // open or a close already made during rotation.
    if (!m_writer) return true;
    const bool finished = m_writer->Finish();
    std::lock_guard<std::mutex> guard(m_lock);
    m_closedBytes += m_writer->FileBytes();
    m_closedRecords += m_writer->Records();
    m_counts.bytes = m_closedBytes;
    m_counts.records = m_closedRecords;
    if (!finished && m_error.empty()) m_error = m_writer->Error();
    m_writer.reset();
    return finished;
}

bool Recorder::Write(const FeedEvent& event)
{
    // A file holds one local day of receive times: the first record of the next day begins a
    // new file.
    if (m_options.rotateDaily && event.receiveTimeNs > 0 && event.receiveTimeNs / 1'000'000'000 >= m_dayEnds &&
        m_writer->Records() != 0) {
        if (!CloseCurrent() || !OpenNext(event.receiveTimeNs)) return false;
    }
    if (!m_writer->Append(event)) return false;
    if (event.kind == FeedEventKind::Dropped) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_counts.dropped += event.count;
    }
    // A file grows by whole chunks: once one has made it big enough, the next file begins.
    const bool chunkWritten = m_writer->PendingBytes() == 0;
    if (chunkWritten && m_options.rotateBytes != 0 && m_writer->FileBytes() >= m_options.rotateBytes)
        return CloseCurrent() && OpenNext(0);
    return true;
}

void Recorder::WriterLoop(std::stop_token stop)
{
    using Clock = std::chrono::steady_clock;
    std::vector<FeedEvent> events;
    bool ok = OpenNext(0);
    auto chunkStarted = Clock::now();
    while (ok) {
        // Read once, before the batch is taken, so the loop leaves on a stop only after a batch
        // requested with stopping already set came back empty.
        const bool stopping = stop.stop_requested();
        // Once asked to stop, what the queue holds is written, without waiting for more.
        const size_t got = m_consumer.NextBatch(events, 4096, stopping ? std::chrono::milliseconds(0) : std::chrono::milliseconds(50));
        for (size_t i = 0; i < got && ok; ++i) ok = Write(events[i]);
        if (!ok) break;
        const auto now = Clock::now();
        // Pending bytes count too, so the limit is met before they reach the file: with a limit of
        // 1'000'000, 950'000 written and 60'000 pending rotate now.
        const bool rotate = m_options.rotateBytes != 0 && m_writer->FileBytes() + m_writer->PendingBytes() >= m_options.rotateBytes;
        if (rotate && m_writer->Records() != 0) {
            ok = CloseCurrent() && OpenNext(0);
            chunkStarted = now;
        } else if (now - chunkStarted >= m_options.chunkInterval && m_writer->PendingBytes() != 0) {
            // chunkStarted stays put while nothing is pending, so the first event after a quiet
            // spell longer than the interval is written out in the same pass.
            ok = m_writer->EndChunk();
            chunkStarted = now;
        }
        if (ok) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_counts.bytes = m_closedBytes + m_writer->FileBytes();
            m_counts.records = m_closedRecords + m_writer->Records();
        }
        if ((stopping && got == 0) || m_consumer.IsClosed()) break;
    }
    if (!ok && m_writer) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_error.empty()) m_error = m_writer->Error();
    }
    CloseCurrent();
    // A recorder that has ended takes no more of the feed.
    m_consumer = FeedConsumer();
    std::lock_guard<std::mutex> guard(m_lock);
    // Set last, so whoever wakes in WaitEnded finds the final counts, file list and error.
    m_ended = true;
    m_endedChange.notify_all();
}

} // namespace Korvane::recording

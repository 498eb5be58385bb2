// The recorder: a drop-oldest consumer of a price feed and a writer thread of its own that
// turns its events into a recording. A slow or failing disk never holds the session up: the
// queue loses its oldest events and the loss is written as a dropped record; a write that
// fails ends the recorder (Ended, Error) and leaves the session running.
#pragma once

#include "recording/RecordingFormat.h"
#include "recording/RecordingSink.h"
#include "recording/RecordingWriter.h"

#include <korvane/PriceFeed.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::recording {

using SinkOpener = std::function<std::unique_ptr<RecordingSink>(const std::string& path, std::string& error)>;

struct RecorderOptions {
    // The first file; later ones of a rotation are named by RotatedPath.
    std::string path;
    // Contracts recorded; empty: every contract.
    std::vector<int32_t> contracts;
    // The consumer's queue: events the writer may fall behind by before the oldest are lost.
    size_t queueCapacity = 65536;
    // A new file once this many bytes are written (0: no limit), and with rotateDaily at the
    // first record received on a new local day.
    uint64_t rotateBytes = 0;
    bool rotateDaily = false;
    // A chunk is written at least this often, so a crash loses no more than this.
    std::chrono::milliseconds chunkInterval{1000};
    WriterOptions writer;
    // Opens each file; empty: OpenFileSink.
    SinkOpener openSink;
};

// The name of a rotation's file number n (0: path itself): "day.kvrec", "day.1.kvrec", ...
std::string RotatedPath(const std::string& path, unsigned n);

struct RecorderCounts {
    uint64_t records = 0;   // written into chunks
    uint64_t dropped = 0;   // events the queue lost (each loss written as a dropped record)
    uint64_t bytes = 0;     // in every file
    unsigned files = 0;     // begun
};

class Recorder {
public:
    // Subscribes at once, so a recorder made before logon records the session from its start.
    Recorder(PriceFeed& feed, RecorderOptions options);
    ~Recorder();  // Stop
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Starts the writer with the file header (account and contracts are known after logon);
    // its start time is set here. Call once.
    void Start(RecordingHeader header);
    // Writes what the queue still holds, ends the last chunk and closes the file whole; joins
    // the writer. False when a write failed (Error says which).
    bool Stop();

    // The writer has ended: stopped, or a write failed.
    bool Ended() const;
    // Until Ended, or the timeout.
    bool WaitEnded(std::chrono::milliseconds timeout) const;
    std::string Error() const;
    RecorderCounts Counts() const;
    std::vector<std::string> Files() const;

private:
    void WriterLoop(std::stop_token stop);
    // The next file; its local day is that of dayOfNs (0: now).
    bool OpenNext(int64_t dayOfNs);
    bool CloseCurrent();
    bool Write(const FeedEvent& event);

    RecorderOptions m_options;
    FeedConsumer m_consumer;
    RecordingHeader m_header;
    // The writer thread's own.
    std::unique_ptr<RecordingWriter> m_writer;
    int64_t m_dayEnds = 0;  // seconds since the epoch: when the current file's local day ends

    mutable std::mutex m_lock;  // what follows
    mutable std::condition_variable m_endedChange;
    bool m_ended = false;
    std::string m_error;
    RecorderCounts m_counts;
    uint64_t m_closedBytes = 0;  // bytes and records of the files already closed
    uint64_t m_closedRecords = 0;
    std::vector<std::string> m_files;

    std::jthread m_thread;  // last: joined before the state above goes
};

} // namespace Korvane::recording

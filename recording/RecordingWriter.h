// Writes a recording: its header, then records gathered into chunks that are compressed with
// zstd one by one, each a whole frame of its own.
#pragma once

#include "recording/RecordingFormat.h"
#include "recording/RecordingSink.h"

#include <korvane/PriceFeed.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::recording {

struct WriterOptions {
    // Records gathered before a chunk is compressed and written (bytes of records).
    size_t chunkBytes = 1 << 20;
    // zstd's compression level.
    int level = 3;
};

class RecordingWriter {
public:
    RecordingWriter(std::unique_ptr<RecordingSink> sink, WriterOptions options = {});
    ~RecordingWriter();  // closes the sink without ending the pending chunk: call Finish first
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Writes the header; call once, first.
    bool Begin(const RecordingHeader& header);
    // Adds the event's record (events not recorded are skipped); a full chunk is written.
    bool Append(const FeedEvent& event);
    // Compresses and writes the records gathered so far as one chunk (none: nothing) and
    // flushes the sink.
    bool EndChunk();
    // Ends the chunk and closes the sink.
    bool Finish();

    bool Failed() const { return !m_error.empty(); }
    const std::string& Error() const { return m_error; }
    // Bytes handed to the sink so far; records appended; records waiting for their chunk.
    uint64_t FileBytes() const { return m_fileBytes; }
    uint64_t Records() const { return m_records; }
    size_t PendingBytes() const { return m_pending.size(); }

private:
    bool Write(const uint8_t* data, size_t size);
    bool Fail(const std::string& why);

    std::unique_ptr<RecordingSink> m_sink;
    WriterOptions m_options;
    struct Compressor;
    std::unique_ptr<Compressor> m_compressor;
    std::vector<uint8_t> m_pending;
    std::vector<uint8_t> m_compressed;
    ChunkHeader m_chunk;
    uint64_t m_fileBytes = 0;
    uint64_t m_records = 0;
    std::string m_error;
};

} // namespace Korvane::recording

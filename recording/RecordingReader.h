// Reads a recording back: its header, then its records in order, one chunk at a time. Every
// length is checked before it is trusted; a file cut short reads up to its last whole chunk,
// and the reader says where that ends.
#pragma once

#include "recording/RecordingFormat.h"

#include <korvane/PriceFeed.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::recording {

class ByteSource;

enum class ReadStatus : uint8_t {
    Record,     // the next record is in the event
    End,        // the file ended after a whole chunk
    Truncated,  // the file ends inside a chunk: everything before it was read (Message, WholeBytes)
    Error,      // not a recording, a version this reader does not read, or a damaged chunk (Message)
};

class RecordingReader {
public:
    RecordingReader();
    ~RecordingReader();
    RecordingReader(RecordingReader&&) noexcept;
    RecordingReader& operator=(RecordingReader&&) noexcept;

    // Opens a file and reads its header; false with the reason in Message.
    bool Open(const std::string& path);
    // The same over bytes in memory (the fuzz target, tests).
    bool OpenBytes(std::vector<uint8_t> bytes, const std::string& name = "recording");

    const RecordingHeader& Header() const { return m_header; }
    const std::string& Name() const { return m_name; }

    // The next record; Record until the end or a fault.
    ReadStatus Next(FeedEvent& event);

    // What ended the reading (Truncated, Error), with the byte offsets it concerns.
    const std::string& Message() const { return m_message; }
    // The header and the whole chunks read so far, in bytes: where a cut file's readable part ends.
    uint64_t WholeBytes() const { return m_wholeBytes; }
    uint64_t ChunksRead() const { return m_chunks; }
    // Records of kinds this reader does not know, stepped over.
    uint64_t UnknownRecords() const { return m_unknown; }

private:
    // Fills out with exactly size bytes; fewer when the source ends (how many came).
    size_t ReadFully(uint8_t* out, size_t size);
    bool ReadHeader();
    ReadStatus LoadChunk();
    ReadStatus Stop(ReadStatus status, const std::string& message);

    std::unique_ptr<ByteSource> m_source;
    std::string m_name;
    RecordingHeader m_header;
    struct Decompressor;
    std::unique_ptr<Decompressor> m_decompressor;
    std::vector<uint8_t> m_compressed;
    std::vector<uint8_t> m_chunk;  // the current chunk's records
    size_t m_at = 0;               // next record in m_chunk
    uint64_t m_chunkRecordsLeft = 0;
    uint64_t m_offset = 0;         // bytes taken from the source
    uint64_t m_wholeBytes = 0;
    uint64_t m_chunks = 0;
    uint64_t m_unknown = 0;
    bool m_done = false;
    ReadStatus m_final = ReadStatus::End;
    std::string m_message;
};

} // namespace Korvane::recording

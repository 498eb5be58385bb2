/*
 * Opens a recording from a file or memory, checks its header, then decompresses chunk after chunk
 * and hands out one event per Next call. Both openers set a ByteSource and go through ReadHeader;
 * Next decodes from m_chunk and calls LoadChunk when that is used up. Bytes enter through
 * ReadFully, which keeps m_offset, while m_wholeBytes moves only after the header or a chunk has
 * passed its checks. Stop sets m_done, so later Next calls repeat the same final status. An opener
 * must come before Next, since m_source is null until then.
 */
#include "recording/RecordingReader.h"

#include "recording/RecordCodec.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Korvane::recording {

// Where a reader's bytes come from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to size bytes into out; 0 at the end or on a read error (Error() then says which).
    virtual size_t Read(uint8_t* out, size_t size) = 0;
    virtual std::string Error() const { return {}; }
};

namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(std::FILE* file) : m_file(file) {}
    ~FileSource() override { std::fclose(m_file); }
    size_t Read(uint8_t* out, size_t size) override
    {
        const size_t got = std::fread(out, 1, size, m_file);
        // A short fread is either the end or a fault, and ferror tells them apart, so a plain end
        // leaves m_error empty.
        if (got < size && std::ferror(m_file)) m_error = std::strerror(errno);
        return got;
    }
    std::string Error() const override { return m_error; }

private:
    std::FILE* m_file;
    std::string m_error;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    size_t Read(uint8_t* out, size_t size) override
    {
        const size_t got = std::min(size, m_bytes.size() - m_at);
        if (got != 0) std::memcpy(out, m_bytes.data() + m_at, got);
        m_at += got;
        return got;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_at = 0;
};

} // namespace

// Ties the zstd context to the reader's lifetime and keeps zstd.h out of the header. Creation can
// fail and leave null, which ReadHeader checks.
struct RecordingReader::Decompressor {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~Decompressor() { ZSTD_freeDCtx(context); }
};

// Defaulted here and not in the header, because unique_ptr needs the complete ByteSource and
// Decompressor to destroy them.
RecordingReader::RecordingReader() = default;
RecordingReader::~RecordingReader() = default;
RecordingReader::RecordingReader(RecordingReader&&) noexcept = default;
RecordingReader& RecordingReader::operator=(RecordingReader&&) noexcept = default;

bool RecordingReader::Open(const std::string& path)
{
    m_name = path;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        Stop(ReadStatus::Error, path + ": " + std::strerror(errno));
        return false;
    }
    m_source = std::make_unique<FileSource>(file);
    return ReadHeader();
}

bool RecordingReader::OpenBytes(std::vector<uint8_t> bytes, const std::string& name)
{
    m_name = name;
    m_source = std::make_unique<MemorySource>(std::move(bytes));
    return ReadHeader();
}

ReadStatus RecordingReader::Stop(ReadStatus status, const std::string& message)
{
    m_done = true;
    m_final = status;
    m_message = message;
    return status;
}

// Repeats because a source may give fewer bytes than asked. m_offset also counts the bytes of a
// read that falls short, so messages name where the data really ends.
size_t RecordingReader::ReadFully(uint8_t* out, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const size_t now = m_source->Read(out + got, size - got);
        if (now == 0) break;
        got += now;
    }
    m_offset += got;
    return got;
}

bool RecordingReader::ReadHeader()
{
    uint8_t preamble[kFilePreambleSize];
    const size_t got = ReadFully(preamble, sizeof preamble);
    // Checked before the length, so a 10-byte file of another kind is reported as having a wrong
    // magic number rather than as too short.
    if (got >= sizeof kFileMagic && std::memcmp(preamble, kFileMagic, sizeof kFileMagic) != 0) {
        Stop(ReadStatus::Error, m_name + ": not a recording (wrong magic number)");
        return false;
    }
    if (got < sizeof preamble) {
        Stop(ReadStatus::Error, m_name + ": not a recording (" + std::to_string(got) + " bytes, shorter than a header)" +
                                    (m_source->Error().empty() ? "" : ": " + m_source->Error()));
        return false;
    }
    m_header.formatVersion = static_cast<uint16_t>(preamble[8] | preamble[9] << 8);
    if (m_header.formatVersion != kFormatVersion) {
        Stop(ReadStatus::Error, m_name + ": recording format version " + std::to_string(m_header.formatVersion) +
                                    ", this reader reads version " + std::to_string(kFormatVersion));
        return false;
    }
    const uint32_t length = static_cast<uint32_t>(preamble[10]) | static_cast<uint32_t>(preamble[11]) << 8 |
                            static_cast<uint32_t>(preamble[12]) << 16 | static_cast<uint32_t>(preamble[13]) << 24;
    if (length > kMaxHeaderBody) {
        Stop(ReadStatus::Error, m_name + ": the header claims " + std::to_string(length) + " bytes, beyond any recording's");
        return false;
    }
    std::vector<uint8_t> body(length);
    if (ReadFully(body.data(), length) < length) {
        Stop(ReadStatus::Error, m_name + ": the header is cut short");
        return false;
    }
    std::string error;
    if (!DecodeHeaderBody(body.data(), body.size(), m_header, error)) {
        Stop(ReadStatus::Error, m_name + ": " + error);
        return false;
    }
    m_wholeBytes = m_offset;
    m_decompressor = std::make_unique<Decompressor>();
    if (m_decompressor->context == nullptr) {
        Stop(ReadStatus::Error, "zstd has no memory for a decompressor");
        return false;
    }
    return true;
}

// Record here means that a chunk is ready in m_chunk, not that an event was read.
ReadStatus RecordingReader::LoadChunk()
{
    const uint64_t start = m_offset;
    const std::string where = m_name + ": chunk " + std::to_string(m_chunks + 1) + " at byte " + std::to_string(start);
    auto cutShort = [&] {
        return Stop(ReadStatus::Truncated, where + " is cut short (the file ends at byte " + std::to_string(m_offset) +
                                               "); read up to byte " + std::to_string(m_wholeBytes) + ", the end of the last whole chunk" +
                                               (m_source->Error().empty() ? "" : ": " + m_source->Error()));
    };
    uint8_t head[kChunkHeaderSize];
    const size_t got = ReadFully(head, sizeof head);
    // No bytes at a chunk border is the regular end, unless the source reports a fault; 1 to 31
    // bytes mean the data stops inside a chunk header.
    if (got == 0) {
        if (!m_source->Error().empty()) return Stop(ReadStatus::Error, m_name + ": " + m_source->Error());
        return Stop(ReadStatus::End, {});
    }
    if (got < sizeof head) return cutShort();
    ChunkHeader chunk;
    if (!DecodeChunkHeader(head, chunk))
        return Stop(ReadStatus::Error, where + ": no chunk marker or a length beyond any chunk's");
    // Read a step at a time, so a length that a cut file does not hold costs no more memory
    // than the bytes that are there.
    constexpr size_t kStep = 1 << 20;
    m_compressed.clear();
    // A length of 2.5 MiB is read as 1, 1 and 0.5 MiB; one that claims 64 MiB with 10 bytes left
    // stops after a single step.
    while (m_compressed.size() < chunk.compressedLength) {
        const size_t at = m_compressed.size();
        const size_t want = std::min<size_t>(kStep, chunk.compressedLength - at);
        m_compressed.resize(at + want);
        if (ReadFully(m_compressed.data() + at, want) < want) return cutShort();
    }
    // Compared before m_chunk is sized. zstd's values for an unknown size or a bad frame lie near
    // 2^64, so they never equal a 32-bit rawLength.
    const unsigned long long content = ZSTD_getFrameContentSize(m_compressed.data(), m_compressed.size());
    if (content != chunk.rawLength)
        return Stop(ReadStatus::Error, where + " does not decompress: its frame does not hold the " + std::to_string(chunk.rawLength) +
                                           " bytes the chunk names");
    m_chunk.resize(chunk.rawLength);
    // This also verifies the frame's checksum when it carries one, so damaged content comes back
    // as an error.
    const size_t raw = ZSTD_decompressDCtx(m_decompressor->context, m_chunk.data(), m_chunk.size(), m_compressed.data(),
                                           m_compressed.size());
    if (ZSTD_isError(raw)) return Stop(ReadStatus::Error, where + " does not decompress: " + ZSTD_getErrorName(raw));
    if (raw != chunk.rawLength)
        return Stop(ReadStatus::Error, where + " does not decompress to the " + std::to_string(chunk.rawLength) + " bytes it names");
    m_at = 0;
    m_chunkRecordsLeft = chunk.records;
    // Moved only once the chunk has decompressed in full, so m_wholeBytes does not cover a chunk
    // that failed.
    m_wholeBytes = m_offset;
    ++m_chunks;
    return ReadStatus::Record;
}

// event is meaningful only when Record is returned; it may have been written to before a fault is
// noticed.
ReadStatus RecordingReader::Next(FeedEvent& event)
{
    while (!m_done) {
        // Both are 0 at first, so the first call loads a chunk. The continue below repeats this
        // test, which lets a chunk with no bytes and no records be passed over.
        if (m_at == m_chunk.size()) {
            if (m_chunkRecordsLeft != 0)
                return Stop(ReadStatus::Error, m_name + ": chunk " + std::to_string(m_chunks) + " holds fewer records than it names");
            const ReadStatus loaded = LoadChunk();
            if (loaded != ReadStatus::Record) return loaded;
            continue;
        }
        size_t consumed = 0;
        const DecodeStatus status = DecodeRecord(m_chunk.data() + m_at, m_chunk.size() - m_at, event, consumed);
        if (status == DecodeStatus::Truncated || status == DecodeStatus::Malformed)
            return Stop(ReadStatus::Error, m_name + ": chunk " + std::to_string(m_chunks) + ": " + DecodeStatusName(status) +
                                               " at byte " + std::to_string(m_at) + " of its records");
        m_at += consumed;
        // A chunk that names 2 records but holds 3 fails here on the third, after the first two
        // were handled.
        if (m_chunkRecordsLeft == 0)
            return Stop(ReadStatus::Error, m_name + ": chunk " + std::to_string(m_chunks) + " holds more records than it names");
        --m_chunkRecordsLeft;
        // Unknown records still count against the chunk's total, and consumed leads past them, so
        // they do not stop the reading.
        if (status == DecodeStatus::UnknownKind) {
            ++m_unknown;
            continue;
        }
        return ReadStatus::Record;
    }
    return m_final;
}

} // namespace Korvane::recording

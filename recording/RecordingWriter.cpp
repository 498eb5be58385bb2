/*
 * Collects encoded records in m_pending and writes them as separately compressed zstd chunks.
 * Begin must come first, as the header opens the file; Append then adds records and ends a chunk
 * once it reaches chunkBytes, and Finish writes the rest and closes. Fail keeps the first reason,
 * and Write, Append and EndChunk return false at once when Failed() holds.
 */
#include "recording/RecordingWriter.h"

#include "recording/RecordCodec.h"

#include <zstd.h>

namespace Korvane::recording {

struct RecordingWriter::Compressor {
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ~Compressor() { ZSTD_freeCCtx(context); }
};

RecordingWriter::RecordingWriter(std::unique_ptr<RecordingSink> sink, WriterOptions options)
    : m_sink(std::move(sink)), m_options(options), m_compressor(std::make_unique<Compressor>())
{
    // Half the limit leaves room for the record that crosses chunkBytes and for data that zstd
    // cannot shrink. Zero or a larger value falls back to 1 MiB.
    if (m_options.chunkBytes == 0 || m_options.chunkBytes > kMaxChunkBytes / 2) m_options.chunkBytes = 1 << 20;
    m_pending.reserve(m_options.chunkBytes + kMaxRecordSize);
    if (m_compressor->context == nullptr) {
        Fail("zstd has no memory for a compressor");
        return;
    }
    ZSTD_CCtx_setParameter(m_compressor->context, ZSTD_c_compressionLevel, m_options.level);
    // Each frame carries its checksum, so a damaged chunk is found rather than read wrong.
    ZSTD_CCtx_setParameter(m_compressor->context, ZSTD_c_checksumFlag, 1);
}

// Only closes the sink; records still pending reach it through EndChunk, so call Finish first.
RecordingWriter::~RecordingWriter()
{
    if (m_sink) m_sink->Close();
}

bool RecordingWriter::Fail(const std::string& why)
{
    if (m_error.empty()) m_error = why;
    return false;
}

bool RecordingWriter::Write(const uint8_t* data, size_t size)
{
    if (Failed()) return false;
    if (!m_sink->Write(data, size)) return Fail(m_sink->Error());
    m_fileBytes += size;
    return true;
}

bool RecordingWriter::Begin(const RecordingHeader& header)
{
    const auto bytes = EncodeHeader(header);
    return Write(bytes.data(), bytes.size()) && (m_sink->Flush() || Fail(m_sink->Error()));
}

bool RecordingWriter::Append(const FeedEvent& event)
{
    if (Failed()) return false;
    // An event that EncodeRecord turns down is left out of the counts and is not a failure.
    if (!EncodeRecord(event, m_pending)) return true;
    const auto time = static_cast<uint64_t>(event.receiveTimeNs);
    if (m_chunk.records == 0) m_chunk.firstTimeNs = time;
    m_chunk.lastTimeNs = time;
    ++m_chunk.records;
    ++m_records;
    if (m_pending.size() >= m_options.chunkBytes) return EndChunk();
    return true;
}

bool RecordingWriter::EndChunk()
{
    if (Failed()) return false;
    if (m_pending.empty()) return m_sink->Flush() || Fail(m_sink->Error());
    // Room for the chunk header is left in front, so header and frame go out in one Write.
    m_compressed.resize(kChunkHeaderSize + ZSTD_compressBound(m_pending.size()));
    const size_t compressed = ZSTD_compress2(m_compressor->context, m_compressed.data() + kChunkHeaderSize,
                                             m_compressed.size() - kChunkHeaderSize, m_pending.data(), m_pending.size());
    if (ZSTD_isError(compressed)) return Fail(std::string("zstd could not compress a chunk: ") + ZSTD_getErrorName(compressed));
    m_chunk.compressedLength = static_cast<uint32_t>(compressed);
    m_chunk.rawLength = static_cast<uint32_t>(m_pending.size());
    EncodeChunkHeader(m_chunk, m_compressed.data());
    if (!Write(m_compressed.data(), kChunkHeaderSize + compressed)) return false;
    // Cleared only after a successful write; m_chunk is reset with it, so the record count and
    // first time start afresh.
    m_pending.clear();
    m_chunk = ChunkHeader{};
    return m_sink->Flush() || Fail(m_sink->Error());
}

bool RecordingWriter::Finish()
{
    const bool ended = EndChunk();
    // Closed even when the last chunk failed; the result is true only if both steps succeed.
    const bool closed = m_sink->Close();
    if (!closed) Fail(m_sink->Error());
    return ended && closed;
}

} // namespace Korvane::recording

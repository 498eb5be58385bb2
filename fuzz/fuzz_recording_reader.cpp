// The recording reader on untrusted bytes: as a whole file, and, so the records themselves are
// reached, as the records of one chunk of an otherwise well-made file. It never reads past the
// bytes, and what it says it read whole lies within them.
#include "recording/RecordCodec.h"
#include "recording/RecordingFormat.h"
#include "recording/RecordingInfo.h"
#include "recording/RecordingReader.h"

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Korvane;
using namespace Korvane::recording;

namespace {

std::vector<uint8_t> AsOneChunk(const uint8_t* data, size_t size)
{
    RecordingHeader header;
    header.libraryVersion = "1.0.0";
    header.contracts.push_back({488, 2, 3, 2027, static_cast<enumPriceFormatCode>(252), "ES", "ESH7"});
    std::vector<uint8_t> file = EncodeHeader(header);
    std::vector<uint8_t> compressed(ZSTD_compressBound(size));
    const size_t length = ZSTD_compress(compressed.data(), compressed.size(), data, size, 1);
    if (ZSTD_isError(length)) std::abort();
    ChunkHeader chunk;
    chunk.compressedLength = static_cast<uint32_t>(length);
    chunk.rawLength = static_cast<uint32_t>(size);
    chunk.records = UINT32_MAX;  // more than any: every record is read, then the count is found short
    uint8_t head[kChunkHeaderSize];
    EncodeChunkHeader(chunk, head);
    file.insert(file.end(), head, head + sizeof head);
    file.insert(file.end(), compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(length));
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const bool records = (data[0] & 1) != 0;
    std::vector<uint8_t> bytes = records ? AsOneChunk(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
    const size_t total = bytes.size();
    RecordingReader reader;
    if (reader.OpenBytes(std::move(bytes))) {
        const RecordingSummary summary = Summarize(reader, 1'000'000'000);
        if (reader.WholeBytes() > total) std::abort();
        if (summary.end == ReadStatus::Record) std::abort();
    }
    // The record decoder on its own, stepping the way a reader does.
    FeedEvent event;
    for (size_t at = 1, consumed = 0; at < size; at += consumed) {
        if (DecodeRecord(data + at, size - at, event, consumed) == DecodeStatus::Truncated) break;
        if (consumed < kRecordHeaderSize || consumed > size - at) std::abort();
    }
    return 0;
}

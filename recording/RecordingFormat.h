// The recording file: a header, then zstd chunks of records (RecordCodec.h). docs/recording.md
// gives every byte. Each chunk is compressed on its own, so a file cut short by a crash or a
// full disk reads up to its last whole chunk.
#pragma once

#include <korvane/KVWireEnums.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::recording {

// "KVRECORD": the first 8 bytes of every recording.
inline constexpr uint8_t kFileMagic[8] = {'K', 'V', 'R', 'E', 'C', 'O', 'R', 'D'};
inline constexpr uint16_t kFormatVersion = 1;
// Magic, version, header body length.
inline constexpr size_t kFilePreambleSize = 8 + 2 + 4;
// "KVCK", compressed length u32, raw length u32, records u32, first and last receive time u64.
inline constexpr uint8_t kChunkMagic[4] = {'K', 'V', 'C', 'K'};
inline constexpr size_t kChunkHeaderSize = 4 + 4 + 4 + 4 + 8 + 8;
// Bounds a reader holds a file to before it allocates: larger is not a recording of ours.
inline constexpr uint32_t kMaxHeaderBody = 16u << 20;
inline constexpr uint32_t kMaxChunkBytes = 64u << 20;

struct RecordedContract {
    int32_t id = 0;
    int16_t exchange = 0;
    int16_t month = 0;
    int16_t year = 0;
    enumPriceFormatCode priceFormat = PriceFormatDefault;
    std::string symbol;
    std::string name;
};

struct RecordingHeader {
    uint16_t formatVersion = kFormatVersion;
    std::string libraryVersion;
    // When recording began, nanoseconds since the epoch (real-time clock).
    int64_t startTimeNs = 0;
    int32_t account = 0;
    std::vector<RecordedContract> contracts;

    const RecordedContract* Contract(int32_t id) const;
};

// The preamble and header body of a file.
std::vector<uint8_t> EncodeHeader(const RecordingHeader& header);

// The header body (the bytes after the preamble) into header; false with the reason.
bool DecodeHeaderBody(const uint8_t* data, size_t size, RecordingHeader& header, std::string& error);

struct ChunkHeader {
    uint32_t compressedLength = 0;
    uint32_t rawLength = 0;
    uint32_t records = 0;
    uint64_t firstTimeNs = 0;
    uint64_t lastTimeNs = 0;
};

void EncodeChunkHeader(const ChunkHeader& chunk, uint8_t out[kChunkHeaderSize]);
// False when the marker is wrong or a length is beyond kMaxChunkBytes.
bool DecodeChunkHeader(const uint8_t in[kChunkHeaderSize], ChunkHeader& chunk);

} // namespace Korvane::recording

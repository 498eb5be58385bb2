/*
 * Tests the recording file as a whole: RecordingWriter puts a header and compressed chunks of
 * records into a memory sink, and RecordingReader opens the bytes and hands the records back.
 * MakeRecording notes where each chunk ends and how many records precede that point, which lets
 * the cut test work out what a shortened file must still yield. Other cases damage single bytes,
 * let the sink run out of room, and compare the compressed size with the raw one. A writer is used
 * in the order Begin, Append, Finish.
 */
#include "recording/RecordCodec.h"
#include "recording/RecordingReader.h"
#include "recording/RecordingWriter.h"

#include "recording/RecordingTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace Korvane::recording {
namespace {

using testing::Describe;
using testing::MemorySink;
using testing::PriceAt;
using testing::ReadAll;
using testing::SampleHeader;

// chunkEnds and recordsBefore run in parallel. Their first entry is the end of the header with 0
// records, so chunk n, counted from 1, lies between chunkEnds[n - 1] and chunkEnds[n].
struct Recording {
    std::vector<uint8_t> bytes;
    std::vector<std::string> records;  // described, in order
    std::vector<size_t> chunkEnds;     // byte offset after each chunk
    std::vector<size_t> recordsBefore;  // records in the chunks up to each end
};

// A recording of many small chunks: prices of two contracts with session markers among them.
Recording MakeRecording(size_t records, size_t chunkBytes)
{
    // Shared with the sink, which the writer owns, so the loop can watch the file grow.
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    RecordingWriter writer(std::make_unique<MemorySink>(bytes), {chunkBytes, 3});
    Recording made;
    EXPECT_TRUE(writer.Begin(SampleHeader()));
    made.chunkEnds.push_back(bytes->size());
    made.recordsBefore.push_back(0);
    for (size_t i = 0; i < records; ++i) {
        FeedEvent event = PriceAt(i % 3 == 0 ? 490 : 488, static_cast<int32_t>(400 + i % 17), 1'000'000'000 + static_cast<int64_t>(i) * 1000);
        // Records 39, 79, 119 and so on become session markers. The event is reset first so that
        // nothing of the price stays in it.
        if (i % 40 == 39) {
            event = FeedEvent{};
            event.kind = FeedEventKind::Disconnected;
            event.text = "Connection Lost";
            event.receiveTimeNs = 1'000'000'000 + static_cast<int64_t>(i) * 1000;
        }
        const size_t before = bytes->size();
        EXPECT_TRUE(writer.Append(event));
        made.records.push_back(Describe(event));
        // The bytes grow only when Append writes out a chunk. That chunk includes the record just
        // added, which is why the record is listed before its number is noted.
        if (bytes->size() != before) {
            made.chunkEnds.push_back(bytes->size());
            made.recordsBefore.push_back(made.records.size());
        }
    }
    EXPECT_TRUE(writer.Finish());
    // Finish writes the records still pending. With none left the file does not grow, and a second
    // entry for the same end would spoil the chunk count.
    if (made.chunkEnds.back() != bytes->size()) {
        made.chunkEnds.push_back(bytes->size());
        made.recordsBefore.push_back(made.records.size());
    }
    made.bytes = *bytes;
    return made;
}

TEST(RecordingFile, TheHeaderAndEveryRecordReadBackAcrossChunks)
{
    const Recording made = MakeRecording(500, 1024);
    ASSERT_GT(made.chunkEnds.size(), 10u);
    RecordingReader reader;
    ASSERT_TRUE(reader.OpenBytes(made.bytes)) << reader.Message();
    const RecordingHeader& header = reader.Header();
    EXPECT_EQ(kFormatVersion, header.formatVersion);
    EXPECT_EQ("1.0.0", header.libraryVersion);
    EXPECT_EQ(SampleHeader().startTimeNs, header.startTimeNs);
    EXPECT_EQ(5001, header.account);
    ASSERT_EQ(2u, header.contracts.size());
    EXPECT_EQ("ESH7", header.contracts[0].name);
    EXPECT_EQ("ES", header.contracts[0].symbol);
    EXPECT_EQ(252, header.contracts[0].priceFormat);
    EXPECT_EQ(2027, header.contracts[1].year);

    ReadStatus end;
    EXPECT_EQ(made.records, ReadAll(reader, &end));
    EXPECT_EQ(ReadStatus::End, end);
    EXPECT_EQ(made.bytes.size(), reader.WholeBytes());
    // One less, as the first entry is the end of the header and not of a chunk.
    EXPECT_EQ(made.chunkEnds.size() - 1, reader.ChunksRead());
}

TEST(RecordingFile, ACutFileReadsToItsLastWholeChunkAndSaysWhereItEnds)
{
    const Recording made = MakeRecording(300, 800);
    std::mt19937 random(20);
    // One byte into the first chunk, one byte short of its end, and five bytes into the third.
    std::vector<size_t> cuts{made.chunkEnds[0] + 1, made.chunkEnds[1] - 1, made.chunkEnds[2] + 5};
    // Starts beyond the header, since a cut inside it makes OpenBytes fail, and ends so that at
    // least one byte is missing.
    std::uniform_int_distribution<size_t> anywhere(made.chunkEnds[0] + 1, made.bytes.size() - 1);
    for (int i = 0; i < 40; ++i) cuts.push_back(anywhere(random));

    for (const size_t cut : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        RecordingReader reader;
        ASSERT_TRUE(reader.OpenBytes(std::vector<uint8_t>(made.bytes.begin(), made.bytes.begin() + static_cast<std::ptrdiff_t>(cut))));
        // The last chunk that ends at or before the cut.
        size_t whole = 0;
        while (whole + 1 < made.chunkEnds.size() && made.chunkEnds[whole + 1] <= cut) ++whole;
        ReadStatus end;
        const auto records = ReadAll(reader, &end);
        // With ends at 100, 500 and 900, a cut at 700 gives whole = 1: the records of the first
        // chunk are expected and reading ends at byte 500.
        const std::vector<std::string> expected(made.records.begin(), made.records.begin() + static_cast<std::ptrdiff_t>(made.recordsBefore[whole]));
        EXPECT_EQ(expected, records);
        EXPECT_EQ(made.chunkEnds[whole], reader.WholeBytes());
        // A cut exactly between two chunks leaves a file that looks complete, so the reader
        // reports a plain end.
        if (made.chunkEnds[whole] == cut) {
            EXPECT_EQ(ReadStatus::End, end);
        } else {
            EXPECT_EQ(ReadStatus::Truncated, end);
            EXPECT_NE(std::string::npos, reader.Message().find("is cut short")) << reader.Message();
            EXPECT_NE(std::string::npos, reader.Message().find("read up to byte " + std::to_string(made.chunkEnds[whole])))
                << reader.Message();
        }
    }
}

TEST(RecordingFile, NotARecordingAnotherVersionOrADamagedChunkIsAClearError)
{
    const Recording made = MakeRecording(200, 1024);
    const size_t firstChunk = made.chunkEnds[0];
    struct Case {
        const char* name;
        // Applied to a copy of the good recording, so the cases do not add up.
        std::function<void(std::vector<uint8_t>&)> damage;
        bool opens;  // the header reads, the fault shows at the chunk
        const char* message;
    };
    // Byte 8 holds the version and byte 13 the top byte of the header length. The sum 14 + 2 + 5 +
    // 8 + 4 = 33 skips the fixed part, the length and text of "1.0.0", the start time and the
    // account, to reach the contract count. In a chunk, byte 7 is the top of the compressed
    // length, 8 starts the raw length and 12 the record count. The xor cases change their byte
    // whatever it held.
    const Case cases[] = {
        {"wrong magic", [](auto& b) { b[0] = 'X'; }, false, "not a recording (wrong magic number)"},
        {"another version", [](auto& b) { b[8] = 2; }, false, "recording format version 2, this reader reads version 1"},
        {"a header longer than any", [](auto& b) { b[13] = 0x7F; }, false, "beyond any recording's"},
        {"a header cut short", [](auto& b) { b.resize(20); }, false, "the header is cut short"},
        {"a contract table that claims too much", [](auto& b) { b[14 + 2 + 5 + 8 + 4] = 0xFF; }, false, "more contracts than it holds"},
        {"a few bytes only", [](auto& b) { b.resize(5); }, false, "shorter than a header"},
        {"no chunk marker", [firstChunk](auto& b) { b[firstChunk] = 'Q'; }, true, "no chunk marker"},
        {"a chunk longer than any", [firstChunk](auto& b) { b[firstChunk + 7] = 0x7F; }, true, "no chunk marker or a length beyond"},
        {"a compressed byte changed", [firstChunk](auto& b) { b[firstChunk + kChunkHeaderSize + 20] ^= 0x5A; }, true, "does not decompress"},
        {"a raw length that does not match", [firstChunk](auto& b) { b[firstChunk + 8] ^= 0x01; }, true, "does not decompress"},
        {"a record count that does not match", [firstChunk](auto& b) { b[firstChunk + 12] ^= 0x01; }, true, "records than it names"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = made.bytes;
        c.damage(bytes);
        RecordingReader reader;
        const bool opened = reader.OpenBytes(bytes, "day.kvrec");
        EXPECT_EQ(c.opens, opened) << reader.Message();
        if (opened) {
            ReadStatus end;
            ReadAll(reader, &end);
            EXPECT_EQ(ReadStatus::Error, end);
        }
        EXPECT_NE(std::string::npos, reader.Message().find(c.message)) << reader.Message();
        // rfind from position 0 can match only at the very start, so 0 means that the message
        // begins with the path.
        EXPECT_EQ(0u, reader.Message().rfind("day.kvrec", 0)) << reader.Message();
    }
}

TEST(RecordingFile, AWriterWhoseSinkFailsSaysWhyAndWritesNothingMore)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    // The sink takes 200 bytes: enough for the header, too few for the first chunk.
    RecordingWriter writer(std::make_unique<MemorySink>(bytes, 200), {512, 3});
    ASSERT_TRUE(writer.Begin(SampleHeader()));
    bool failed = false;
    // Append succeeds while records gather in memory, and the failure shows when the first chunk
    // is written. The bound of 1000 stops the loop if it never does.
    for (int i = 0; i < 1000 && !failed; ++i) failed = !writer.Append(PriceAt(488, 100 + i % 50, i));
    ASSERT_TRUE(failed);
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ("No space left on device", writer.Error());
    const size_t kept = bytes->size();
    EXPECT_FALSE(writer.Append(PriceAt(488, 1, 1)));
    EXPECT_FALSE(writer.Finish());
    // Neither call after the failure may add a byte, or the file could end in part of a chunk.
    EXPECT_EQ(kept, bytes->size());
    // What reached the sink is the header alone: it reads, and has no records.
    RecordingReader reader;
    ASSERT_TRUE(reader.OpenBytes(*bytes));
    EXPECT_TRUE(ReadAll(reader).empty());
}

TEST(RecordingFile, SimulatorPricesCompressWellBelowTheirRawSize)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    RecordingWriter writer(std::make_unique<MemorySink>(bytes));
    ASSERT_TRUE(writer.Begin(SampleHeader()));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> step(-1, 1);
    int32_t last = 4000;
    size_t raw = 0;
    for (int i = 0; i < 20000; ++i) {
        // The price moves by at most one tick and the times step evenly by 250 microseconds, so
        // neighbouring records are much alike.
        last += step(random);
        FeedEvent price = PriceAt(488 + i % 4, last, 1'767'000'000'000'000'000 + i * 250'000LL);
        raw += kRecordHeaderSize + kPriceBodySize;
        ASSERT_TRUE(writer.Append(price));
    }
    ASSERT_TRUE(writer.Finish());
    // Less than half the raw size, with the file header and chunk headers counted against the
    // compressed side.
    EXPECT_LT(bytes->size() * 2, raw) << bytes->size() << " bytes for " << raw << " raw";
}

} // namespace
} // namespace Korvane::recording

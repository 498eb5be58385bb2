// The decode of one 86-byte price record into a CWirePrice, beside the baseline: a loop that
// reads the same record's bytes (a sum of its 32-bit words) with nothing decoded, in one run.
// Besides the exported constructor, the engine's price reader's own ways: the inline decode,
// and in top-of-book mode the inline decode with a call of the exported ShowTopBook, or the
// inline top-of-book read. Prints nanoseconds per record and each ratio to the baseline.
//
//   bench_wire_price [--records N] [--rounds R]
#include "bench/BenchStatistics.h"
#include "wiretypes/PriceRecordCodec.h"

#include <korvane/CWirePrice.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace Korvane;

// Distinct records, so neither loop reads one cached value over and over.
std::vector<unsigned char> MakeRecords(size_t count)
{
    std::vector<unsigned char> bytes(count * kPriceRecordSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 131 + 7);
    return bytes;
}

template <typename Body>
double NanosecondsPerRecord(size_t count, Body body)
{
    const auto start = Clock::now();
    body();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

} // namespace

int main(int argc, char** argv)
{
    size_t records = 4096;
    int rounds = 200;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--records") records = std::max<size_t>(1, std::strtoul(argv[i + 1], nullptr, 10));
        else if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    const std::vector<unsigned char> bytes = MakeRecords(records);
    int64_t checksum = 0;
    // Each price leaves the loop whole, as the engine hands it to OnPriceUpdate, so no way of
    // decoding can skip the fields that the checksum does not read.
    auto consume = [&checksum](CWirePrice& price) {
        benchmark::DoNotOptimize(price);
        checksum += price.GetLastPrice() + price.GetBidSize(1) + price.GetAskPrice(3) + price.GetFlags();
    };
    auto timed = [&](auto decode) {
        return NanosecondsPerRecord(records, [&] {
            for (size_t r = 0; r < records; ++r) decode(bytes.data() + r * kPriceRecordSize);
        });
    };
    struct Way {
        const char* name;
        std::vector<double> rounds;
    };
    Way ways[] = {{"CWirePrice from the record", {}},
                  {"inline decode", {}},
                  {"inline decode, ShowTopBook call", {}},
                  {"inline top-of-book read", {}}};
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        ways[0].rounds.push_back(timed([&](const unsigned char* record) {
            CWirePrice price(record);
            consume(price);
        }));
        ways[1].rounds.push_back(timed([&](const unsigned char* record) {
            CWirePrice price;
            PriceRecordCodec::Read(record, price);
            consume(price);
        }));
        ways[2].rounds.push_back(timed([&](const unsigned char* record) {
            CWirePrice price;
            PriceRecordCodec::Read(record, price);
            price.ShowTopBook();
            consume(price);
        }));
        ways[3].rounds.push_back(timed([&](const unsigned char* record) {
            CWirePrice price;
            PriceRecordCodec::ReadTopOfBook(record, price);
            consume(price);
        }));
        bare.push_back(NanosecondsPerRecord(records, [&] {
            // Summed in a register: the checksum that the decodes share lives in memory.
            int64_t words = 0;
            for (size_t r = 0; r < records; ++r) {
                const unsigned char* record = bytes.data() + r * kPriceRecordSize;
                for (int at = 0; at + 4 <= kPriceRecordSize; at += 4) {
                    int32_t word;
                    std::memcpy(&word, record + at, sizeof word);
                    words += word;
                }
            }
            checksum += words;
        }));
    }
    const double bareNs = bench::Median(bare);
    std::printf("price record decode, %zu records a round, %d rounds (medians)\n", records, rounds);
    std::printf("  %-38s %7s %7s\n", "", "ns", "ratio");
    for (const Way& way : ways) {
        const double ns = bench::Median(way.rounds);
        std::printf("  %-38s %7.2f %7.2f\n", way.name, ns, ns / bareNs);
    }
    std::printf("  %-38s %7.2f\n", "reading the record's words (baseline)", bareNs);
    std::printf("(checksum %lld)\n", static_cast<long long>(checksum));
    return 0;
}

// The decode of one 86-byte price record into a CWirePrice, beside the baseline: a loop that
// reads the same record's bytes (a sum of its 32-bit words) with nothing decoded, in one run.
// Prints nanoseconds per record for both and their ratio.
//
//   bench_wire_price [--records N] [--rounds R]
#include "bench/BenchStatistics.h"

#include <korvane/CWirePrice.h>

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
    std::vector<double> decode;
    std::vector<double> bare;
    int64_t checksum = 0;
    for (int round = 0; round < rounds; ++round) {
        decode.push_back(NanosecondsPerRecord(records, [&] {
            for (size_t r = 0; r < records; ++r) {
                const CWirePrice price(bytes.data() + r * kPriceRecordSize);
                checksum += price.GetLastPrice() + price.GetBidSize(1) + price.GetAskPrice(5) + price.GetFlags();
            }
        }));
        bare.push_back(NanosecondsPerRecord(records, [&] {
            for (size_t r = 0; r < records; ++r) {
                const unsigned char* record = bytes.data() + r * kPriceRecordSize;
                for (int at = 0; at + 4 <= kPriceRecordSize; at += 4) {
                    int32_t word;
                    std::memcpy(&word, record + at, sizeof word);
                    checksum += word;
                }
            }
        }));
    }
    const double decodeNs = bench::Median(decode);
    const double bareNs = bench::Median(bare);
    std::printf("price record decode, %zu records a round, %d rounds (medians)\n", records, rounds);
    std::printf("  CWirePrice from the record           %7.2f ns\n", decodeNs);
    std::printf("  reading the record's words (baseline) %6.2f ns\n", bareNs);
    std::printf("  ratio decode / baseline               %6.2f\n", decodeNs / bareNs);
    std::printf("(checksum %lld)\n", static_cast<long long>(checksum));
    return 0;
}

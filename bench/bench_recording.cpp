// The recorder's cost and the replay's speed, in one run on the simulator's own prices.
//
// 1. The simulator streams as fast as a client reads to an engine with a price feed; its
//    prices, as received, are kept (--prices of them).
// 2. The same records, in the same run: written one by one with a plain buffered fwrite of
//    their raw bytes (the baseline), compressed by zstd as one stream of the same bytes, and
//    written by the recording writer (record form, 1 MiB chunks, zstd level 3) to a file:
//    records per second and bytes per record of each.
// 3. The recorder whole: the kept prices fired into an engine's feed at 1 million a second
//    (a paced thread) while the recorder writes them to a file; it keeps up when its queue
//    drops nothing. Then as fast as the thread can fire: the rate the recorder took them at.
// 4. Replay at --speed max: a second simulator plays the recording to a client logged on to
//    it; prices per second delivered to the client's feed.
// 5. Replay spacing at speed 1 and 10 (a measurement, not a test): a recording of prices 5 ms
//    and 20 ms apart replayed to a client; how far each gap between two received prices is
//    from the recorded gap over the speed, and the drift over the whole replay.
//
//   bench_recording [--prices N]
#include "bench/BenchAim.h"
#include "bench/BenchFolder.h"
#include "bench/BenchStatistics.h"
#include "common/EngineAccess.h"
#include "recording/RecordCodec.h"
#include "recording/Recorder.h"
#include "recording/RecordingWriter.h"
#include "sim/Simulator.h"

#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr double kAimRecorderRate = 1'000'000;  // prices per second the recorder keeps up with
constexpr double kAimRatio = 2.5;               // raw bytes over recorded bytes
constexpr size_t kContracts = 8;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Session {
    std::unique_ptr<CPriceEngineClass> engine;
    std::unique_ptr<PriceFeed> feed;
    FeedConsumer consumer;
    std::vector<int32_t> contracts;
};

// An engine with a feed on it, logged on to the simulator's first user and subscribed to up to
// kContracts of its contracts (or the ones given).
bool LogOn(sim::Simulator& simulator, Session& session, std::vector<int32_t> contracts = {})
{
    const sim::SimUser& user = simulator.Data().Users().front();
    session.engine = std::make_unique<CPriceEngineClass>(simulator.Options().accountAddress, user.vendorTokens.front(), user.login,
                                                         user.password, APIModeInteractive);
    session.engine->SetPricingProtocol(PricingProtocolTCP);
    session.feed = std::make_unique<PriceFeed>(*session.engine);
    session.consumer = session.feed->Subscribe({}, {1 << 20, OverflowPolicy::DropOldest, 0, 0});
    enumErrors error = SocketError;
    CKVWireAccountContractCollection* account = session.engine->LogonAccount(user.accounts.front(), &error);
    if (error != NoError || account == nullptr) return false;
    if (contracts.empty()) {
        for (int32_t i = 0; i < account->GetNumberOfContracts() && contracts.size() < kContracts; ++i)
            contracts.push_back(account->GetAtIndex(i)->getWireContract()->getContractID());
    }
    session.contracts = contracts;
    for (const auto result : session.engine->subscribePriceStream(contracts))
        if (result != NoError) return false;
    return true;
}

// Prices read from a session's consumer until count have come or nothing came for a while.
std::vector<FeedEvent> TakePrices(Session& session, size_t count, std::chrono::milliseconds quiet = 3000ms)
{
    std::vector<FeedEvent> prices;
    prices.reserve(count);
    std::vector<FeedEvent> batch;
    while (prices.size() < count) {
        if (session.consumer.NextBatch(batch, 65536, quiet) == 0) break;
        for (auto& event : batch)
            if (event.kind == FeedEventKind::Price && !event.snapshot && prices.size() < count) prices.push_back(std::move(event));
    }
    return prices;
}

sim::SimulatorOptions SimOptions(unsigned host, const std::filesystem::path& folder)
{
    sim::SimulatorOptions options;
    options.accountAddress = bench::BenchLoopbackAddress(host);
    options.caFilePath = bench::BenchCaFile(folder);
    options.prices.keepAliveIntervalMs = 0;
    options.prices.seed = 20;
    return options;
}

struct Figure {
    double recordsPerSecond = 0;
    double bytesPerRecord = 0;
};

void PrintFigure(const char* name, const Figure& figure, double raw)
{
    std::printf("  %-44s %12.0f records/s  %7.2f bytes/record  %5.2fx smaller than raw\n", name, figure.recordsPerSecond,
                figure.bytesPerRecord, raw / figure.bytesPerRecord);
}

Figure PlainFwrite(const std::vector<std::vector<uint8_t>>& records, const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    const auto start = SteadyClock::now();
    size_t bytes = 0;
    for (const auto& record : records) bytes += std::fwrite(record.data(), 1, record.size(), file);
    std::fclose(file);
    const double seconds = Seconds(SteadyClock::now() - start);
    return {static_cast<double>(records.size()) / seconds, static_cast<double>(bytes) / static_cast<double>(records.size())};
}

Figure ZstdOfTheSameBytes(const std::vector<uint8_t>& raw, size_t records)
{
    std::vector<uint8_t> out(ZSTD_compressBound(raw.size()));
    const auto start = SteadyClock::now();
    const size_t size = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    const double seconds = Seconds(SteadyClock::now() - start);
    return {static_cast<double>(records) / seconds, static_cast<double>(size) / static_cast<double>(records)};
}

Figure RecordingWriterToFile(const std::vector<FeedEvent>& prices, const std::string& path)
{
    std::string error;
    recording::RecordingWriter writer(recording::OpenFileSink(path, error));
    recording::RecordingHeader header;
    header.libraryVersion = "bench";
    const auto start = SteadyClock::now();
    writer.Begin(header);
    for (const auto& event : prices) writer.Append(event);
    writer.Finish();
    const double seconds = Seconds(SteadyClock::now() - start);
    return {static_cast<double>(prices.size()) / seconds, static_cast<double>(writer.FileBytes()) / static_cast<double>(prices.size())};
}

struct RecorderRun {
    double firedPerSecond = 0;
    double recordedPerSecond = 0;  // prices written over the time from the first fired to the file closed
    uint64_t dropped = 0;
    uint64_t records = 0;
};

// The kept prices fired into an engine's feed (paced at rate a second, 0: as fast as it goes)
// while a recorder writes them to path.
RecorderRun RecordThroughTheFeed(const std::vector<std::vector<uint8_t>>& rawPrices, const std::vector<FeedEvent>& prices,
                                 const std::string& path, double rate)
{
    CPriceEngineClass engine("prices.example", "TOKEN", "trader", "secret", APIModeInteractive);
    CPriceEngineTestAccess::EnablePrices(engine);
    PriceFeed feed(engine);
    recording::RecorderOptions options;
    options.path = path;
    recording::Recorder recorder(feed, options);
    recorder.Start({});
    const auto start = SteadyClock::now();
    constexpr size_t kStep = 1000;
    for (size_t i = 0; i < prices.size(); ++i) {
        if (rate > 0 && i % kStep == 0) {
            const auto due = start + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(static_cast<double>(i) / rate));
            while (SteadyClock::now() < due) {}
        }
        engine.firePriceUpdate(rawPrices[i].data() + recording::kRecordHeaderSize, prices[i].receiveTimeNs);
    }
    const auto fired = SteadyClock::now();
    recorder.Stop();
    const auto closed = SteadyClock::now();
    RecorderRun run;
    run.firedPerSecond = static_cast<double>(prices.size()) / Seconds(fired - start);
    const auto counts = recorder.Counts();
    run.dropped = counts.dropped;
    run.records = counts.records;
    run.recordedPerSecond = static_cast<double>(prices.size() - counts.dropped) / Seconds(closed - start);
    return run;
}

struct Spacing {
    double medianErrorUs = 0;
    double p90ErrorUs = 0;
    double p99ErrorUs = 0;
    double maxErrorUs = 0;
    double spanErrorPercent = 0;
    size_t gaps = 0;
};

// A recording of count prices of one contract gapNs apart, replayed at speed to a client.
Spacing MeasureSpacing(const std::filesystem::path& folder, unsigned host, int32_t contract, int64_t gapNs, size_t count, double speed)
{
    const std::string path = (folder / ("spacing-" + std::to_string(static_cast<int>(speed)) + ".kvrec")).string();
    {
        std::string error;
        recording::RecordingWriter writer(recording::OpenFileSink(path, error));
        recording::RecordingHeader header;
        header.contracts.push_back({contract, 0, 0, 0, PriceFormatDefault, "", ""});
        writer.Begin(header);
        for (size_t i = 0; i < count; ++i) {
            FeedEvent event;
            event.kind = FeedEventKind::Price;
            event.receiveTimeNs = 1'767'000'000'000'000'000 + static_cast<int64_t>(i) * gapNs;
            event.price.SetContractID(contract);
            event.price.SetLastPrice(static_cast<int32_t>(1000 + i));
            writer.Append(event);
        }
        writer.Finish();
    }
    sim::SimulatorOptions options = SimOptions(host, folder);
    options.replay.files = {path};
    options.replay.speed = speed;
    sim::Simulator simulator(options, sim::SimDataSet::Demo());
    std::string error;
    Spacing spacing;
    if (!simulator.Start(error)) {
        std::fprintf(stderr, "bench_recording: %s\n", error.c_str());
        return spacing;
    }
    Session session;
    if (!LogOn(simulator, session, {contract})) return spacing;
    const auto received = TakePrices(session, count, 2000ms);
    session.engine->LogOff();
    const double expected = static_cast<double>(gapNs) / speed;
    std::vector<double> errors;
    for (size_t i = 1; i < received.size(); ++i)
        errors.push_back(std::abs(static_cast<double>(received[i].receiveTimeNs - received[i - 1].receiveTimeNs) - expected) / 1e3);
    if (errors.empty()) return spacing;
    std::sort(errors.begin(), errors.end());
    spacing.gaps = errors.size();
    spacing.medianErrorUs = bench::Median(errors);
    spacing.p90ErrorUs = errors[std::min(errors.size() - 1, errors.size() * 90 / 100)];
    spacing.p99ErrorUs = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
    spacing.maxErrorUs = errors.back();
    const double span = static_cast<double>(received.back().receiveTimeNs - received.front().receiveTimeNs);
    const double expectedSpan = expected * static_cast<double>(received.size() - 1);
    spacing.spanErrorPercent = 100.0 * (span - expectedSpan) / expectedSpan;
    return spacing;
}

} // namespace

int main(int argc, char** argv)
{
    size_t count = 1'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--prices") count = static_cast<size_t>(std::max(1000L, std::atol(argv[i + 1])));
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const auto folder = bench::PrepareBenchFolder("bench-recording");

    // 1. The simulator's prices as a client receives them.
    std::vector<FeedEvent> prices;
    std::vector<int32_t> contracts;
    {
        sim::SimulatorOptions options = SimOptions(20, folder);
        options.prices.pricesPerSecond = INFINITY;
        options.prices.batches = true;
        sim::Simulator simulator(options, sim::SimDataSet::Demo());
        std::string error;
        if (!simulator.Start(error)) {
            std::fprintf(stderr, "bench_recording: %s\n", error.c_str());
            return 1;
        }
        Session session;
        if (!LogOn(simulator, session)) {
            std::fprintf(stderr, "bench_recording: the logon to the simulator failed\n");
            return 1;
        }
        prices = TakePrices(session, count);
        contracts = session.contracts;
        session.engine->LogOff();
    }
    if (prices.size() < count) {
        std::fprintf(stderr, "bench_recording: only %zu of %zu prices came from the simulator\n", prices.size(), count);
        return 1;
    }
    std::vector<std::vector<uint8_t>> raw(prices.size());
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < prices.size(); ++i) {
        recording::EncodeRecord(prices[i], raw[i]);
        stream.insert(stream.end(), raw[i].begin(), raw[i].end());
    }
    const double rawPerRecord = static_cast<double>(stream.size()) / static_cast<double>(prices.size());

    // 2. The same records three ways.
    std::printf("%zu prices of %zu contracts from the simulator, %.0f bytes a record raw ([time][kind][length][86-byte price][flags])\n",
                prices.size(), contracts.size(), rawPerRecord);
    const Figure plain = PlainFwrite(raw, (folder / "plain.bin").string());
    const Figure zstd = ZstdOfTheSameBytes(stream, prices.size());
    const std::string recordingPath = (folder / "prices.kvrec").string();
    const Figure writer = RecordingWriterToFile(prices, recordingPath);
    PrintFigure("plain buffered fwrite of the raw records", plain, rawPerRecord);
    PrintFigure("zstd level 3 on the same bytes, one stream", zstd, rawPerRecord);
    PrintFigure("recording writer (1 MiB zstd chunks) to a file", writer, rawPerRecord);
    const double ratio = rawPerRecord / writer.bytesPerRecord;
    std::printf("  recording vs raw: %.2fx smaller (aim %.1fx: %s); writer vs plain fwrite: %.2f of its rate\n", ratio, kAimRatio,
                bench::AimVerdict(ratio, kAimRatio, bench::Better::Higher).c_str(), writer.recordsPerSecond / plain.recordsPerSecond);

    // 3. The recorder whole, behind a feed.
    const RecorderRun paced = RecordThroughTheFeed(raw, prices, (folder / "paced.kvrec").string(), kAimRecorderRate);
    const bool keptUp = paced.dropped == 0 && paced.firedPerSecond >= 0.95 * kAimRecorderRate;
    std::printf("recorder behind a feed, prices fired at %.0f/s: %llu dropped, %llu recorded (aim: none dropped at 1M/s: %s)\n",
                paced.firedPerSecond, static_cast<unsigned long long>(paced.dropped), static_cast<unsigned long long>(paced.records),
                bench::AimVerdict(keptUp, bench::Better::Higher).c_str());
    const RecorderRun flat = RecordThroughTheFeed(raw, prices, (folder / "flat.kvrec").string(), 0);
    std::printf("recorder behind a feed, prices fired flat out at %.0f/s: %.0f recorded/s, %llu dropped\n", flat.firedPerSecond,
                flat.recordedPerSecond, static_cast<unsigned long long>(flat.dropped));

    // 4. Replay at --speed max.
    {
        sim::SimulatorOptions options = SimOptions(30, folder);
        options.replay.files = {recordingPath};
        options.replay.speed = 0;
        sim::Simulator simulator(options, sim::SimDataSet::Demo());
        std::string error;
        if (!simulator.Start(error)) {
            std::fprintf(stderr, "bench_recording: %s\n", error.c_str());
            return 1;
        }
        Session session;
        if (!LogOn(simulator, session, contracts)) return 1;
        std::vector<FeedEvent> batch;
        size_t delivered = 0;
        SteadyClock::time_point first;
        SteadyClock::time_point last;
        while (delivered < prices.size() && session.consumer.NextBatch(batch, 65536, 3000ms) != 0) {
            for (const auto& event : batch) {
                if (event.kind != FeedEventKind::Price) continue;
                if (delivered++ == 0) first = SteadyClock::now();
            }
            last = SteadyClock::now();
        }
        session.engine->LogOff();
        std::printf("replay --speed max to a client: %zu of %zu prices delivered, %.0f prices/s\n", delivered, prices.size(),
                    static_cast<double>(delivered) / Seconds(last - first));
    }

    // 5. Replay spacing.
    const int32_t contract = contracts.front();
    struct SpacingCase {
        double speed;
        int64_t gapNs;
        size_t count;
        unsigned host;
    };
    for (const SpacingCase c : {SpacingCase{1, 5'000'000, 400, 40}, SpacingCase{10, 20'000'000, 400, 50}}) {
        const Spacing s = MeasureSpacing(folder, c.host, contract, c.gapNs, c.count, c.speed);
        // Tolerance: a gap within 1 ms of its recorded length over the speed for 90 % of the
        // gaps (the rest is the scheduler's on a busy machine: p99 and max are shown), and the
        // whole replay within 1 % of its recorded span over the speed.
        const bool met = s.gaps + 1 == c.count && s.p90ErrorUs <= 1000 && std::abs(s.spanErrorPercent) <= 1.0;
        std::printf("replay spacing at speed %g (recorded gap %.0f ms, replayed %.1f ms, %zu gaps): error median %.0f us, p90 %.0f us, "
                    "p99 %.0f us, max %.0f us; span %+.3f %% (tolerance p90 <= 1 ms, span within 1 %%: %s)\n",
                    c.speed, static_cast<double>(c.gapNs) / 1e6, static_cast<double>(c.gapNs) / 1e6 / c.speed, s.gaps, s.medianErrorUs,
                    s.p90ErrorUs, s.p99ErrorUs, s.maxErrorUs, s.spanErrorPercent, bench::AimVerdict(met, bench::Better::Lower).c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

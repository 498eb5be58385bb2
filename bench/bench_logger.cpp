// The cost of one log call on the calling thread, with one and with four threads logging at
// once: HalLogger against spdlog's asynchronous logger writing a daily file with the same line
// layout (the baseline), in one run. Each thread logs in bursts; between bursts every
// logger's writer empties its queue, so both are measured with a writer that keeps up.
// The two loggers take turns over several rounds, each going first in every other round, with
// new logging threads each round, so that where the scheduler puts the threads falls alike on
// both. A round gives p50 and p99 in nanoseconds; the figures are the medians over the rounds,
// with their ratios. The same timing around an empty call shows the floor under both.
//
//   bench_logger [--rounds R] [--bursts B] [--burst-lines L]   (bursts per round)
#include "BenchAim.h"
#include "BenchStatistics.h"
#include "platform/Process.h"
#include "support/HalLogger.h"

#include <korvane/LibrarySettings.h>

#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};

Percentiles Of(std::vector<uint32_t>& samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return {};
    auto at = [&](double q) { return static_cast<double>(samples[static_cast<size_t>(q * (samples.size() - 1))]); };
    return {at(0.50), at(0.99)};
}

// Runs `threads` threads that each make bursts * burstLines calls of logLine, timing each
// call; drain() runs on one thread between bursts while the others wait.
Percentiles Measure(int threads, int bursts, int burstLines, const std::function<void(const std::string&)>& logLine,
                    const std::function<void()>& drain)
{
    std::vector<std::vector<uint32_t>> samples(static_cast<size_t>(threads));
    std::barrier burstDone(threads, [&]() noexcept { drain(); });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::vector<uint32_t>& mine = samples[static_cast<size_t>(t)];
            mine.reserve(static_cast<size_t>(bursts) * static_cast<size_t>(burstLines));
            // A message of the length the engine's subscription lines have, built before timing.
            const std::string message = "CPriceEngineClass::InternalSubscribeToPriceStream Enter ContractID(" +
                                        std::to_string(100000 + t) + ") Symbol(ESH7)";
            for (int b = 0; b < bursts; ++b) {
                for (int i = 0; i < burstLines; ++i) {
                    const auto start = Clock::now();
                    logLine(message);
                    const auto end = Clock::now();
                    mine.push_back(static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
                }
                burstDone.arrive_and_wait();
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    std::vector<uint32_t> all;
    for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    return Of(all);
}

// The medians over the rounds of each percentile.
Percentiles MedianOf(const std::vector<Percentiles>& rounds)
{
    std::vector<double> p50;
    std::vector<double> p99;
    for (const Percentiles& round : rounds) {
        p50.push_back(round.p50);
        p99.push_back(round.p99);
    }
    return {Korvane::bench::Median(p50), Korvane::bench::Median(p99)};
}

// The aims: p50 at most p50Aim of spdlog's, p99 at most p99Aim of its.
void PrintRow(const char* what, const Percentiles& ours, const Percentiles& baseline, double p50Aim, double p99Aim)
{
    const double p50 = ours.p50 / baseline.p50, p99 = ours.p99 / baseline.p99;
    char aim[32];
    std::snprintf(aim, sizeof(aim), "<= %.1f / %.1f", p50Aim, p99Aim);
    std::printf("%-34s %7.0f / %6.0f %7.0f / %6.0f %6.2f / %5.2f %s (%s)\n", what, ours.p50, ours.p99, baseline.p50,
                baseline.p99, p50, p99, aim,
                Korvane::bench::AimVerdict(p50 <= p50Aim && p99 <= p99Aim, Korvane::bench::Better::Lower).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Korvane;
    int rounds = 7;
    int bursts = 10;
    int burstLines = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--bursts") bursts = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--burst-lines") burstLines = std::max(1, std::atoi(argv[i + 1]));
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvane-bench-logger-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(folder);
    LibrarySettings::Set(SettingName::LogFolder, folder.string());

    HalLogger* logger = HalLogger::Instance("RURodizAduvedIZO", folder.string());
    auto halLog = [logger](const std::string& message) { logger->LogAppTrace(message); };
    auto halDrain = [logger] { logger->Flush(); };

    spdlog::init_thread_pool(static_cast<size_t>(4 * burstLines) * 2, 1);
    auto baseline = spdlog::create_async<spdlog::sinks::daily_file_sink_mt>(
        "baseline", (folder / "spdlog.log").string(), 0, 0);
    baseline->set_pattern("%Y%m%d-%H:%M:%S.%e|" + platform::HostName() + "|RURodizAduvedIZO|%l|%v", spdlog::pattern_time_type::local);
    baseline->set_level(spdlog::level::trace);
    auto spdLog = [&baseline](const std::string& message) { baseline->trace(message); };
    auto spdDrain = [] {
        // The asynchronous logger has no flush that waits; its queue empties on its own thread.
        while (spdlog::thread_pool()->queue_size() > 0) std::this_thread::yield();
    };

    std::printf("%-34s %16s %16s %14s %s\n", "logger call", "HalLogger ns", "spdlog ns", "ratio", "aim");
    for (int threads : {1, 4}) {
        // Warm both up (files opened, queues grown) before the figures.
        Measure(threads, 2, burstLines, halLog, halDrain);
        Measure(threads, 2, burstLines, spdLog, spdDrain);
        std::vector<Percentiles> halRounds;
        std::vector<Percentiles> spdRounds;
        for (int round = 0; round < rounds; ++round) {
            const bool halFirst = round % 2 == 0;
            if (halFirst) halRounds.push_back(Measure(threads, bursts, burstLines, halLog, halDrain));
            spdRounds.push_back(Measure(threads, bursts, burstLines, spdLog, spdDrain));
            if (!halFirst) halRounds.push_back(Measure(threads, bursts, burstLines, halLog, halDrain));
        }
        const std::string what = std::to_string(threads) + (threads == 1 ? " thread" : " threads") + ", p50 / p99";
        PrintRow(what.c_str(), MedianOf(halRounds), MedianOf(spdRounds), threads == 1 ? 0.8 : 0.5, 0.5);
    }
    // What the timing itself costs: the same loop around a call that does nothing.
    const Percentiles empty = Measure(1, bursts, burstLines, [](const std::string&) {}, [] {});
    std::printf("%-34s %7.0f / %6.0f\n", "empty call, p50 / p99", empty.p50, empty.p99);

    spdlog::shutdown();
    HalLogger::Release();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}

// Prices per second along the whole TCP price path: a stand-in price server floods pre-built
// frames with large sends; the library's QuenTcpSession cuts them, the price session dispatches
// them, the engine's firePriceUpdate decodes a CWirePrice and calls a counting OnPriceUpdate.
// Beside it, from the same sender in the same run, rounds alternating:
//  - the protocol's loop: a bare recv loop with the session's 60000-byte socket buffers and
//    60000-byte reads that cuts the same frames and gives each record the same CWirePrice and
//    the same work. It is held by its 60000-byte window, not by its CPU, so the receiving
//    thread's CPU time per price is compared too.
//  - one core's limit: the same loop with the system's socket buffers and 1 MiB reads, which
//    the library meets with a larger receive buffer setting (TCP_RECEIVE_BUFFER_BYTES).
//  - receivers that only drain (the sender's ceiling: the sender is not the limit while it
//    stays well above the rest), with the session's buffers and with the system's.
// For 89-byte price frames and 261-byte batches of three; medians of the rounds, and the
// lowest ratio of a round where the aim holds for every round.
//
//   bench_price_path [--prices N] [--rounds R] [--large-buffer BYTES] [--address 127.x.y.z]
#include "bench/BenchAim.h"
#include "bench/BenchFolder.h"
#include "bench/BenchStatistics.h"
#include "bench/FloodPriceServer.h"
#include "bench/PlainPriceConnection.h"
#include "common/EngineAccess.h"
#include "platform/Process.h"
#include "platform/ProcessStats.h"
#include "session/HalPriceQuenSession.h"
#include "session/PricePacketType.h"
#include "transport/QuenTcpSession.h"

#include <korvane/CKVWireContract.h>
#include <korvane/CKVWirePriceSubscriptionPacket.h>
#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;
constexpr int32_t kContract = 3;
// Bytes of frames in one send of the stand-in server.
constexpr size_t kBlockBytes = 256 * 1024;

using Korvane::bench::Median;

// One frame kind: how many records each frame carries, and a block of whole frames of it.
struct FrameKind {
    const char* name;
    uint8_t type;
    size_t recordsPerFrame;
    std::vector<unsigned char> block;
    size_t framesPerBlock = 0;
};

FrameKind BuildKind(const char* name, uint8_t type, size_t recordsPerFrame)
{
    FrameKind kind{name, type, recordsPerFrame, {}};
    const size_t frameBytes = 3 + recordsPerFrame * kPriceRecordSize;
    kind.framesPerBlock = kBlockBytes / frameBytes;
    std::vector<unsigned char> body(recordsPerFrame * kPriceRecordSize);
    for (size_t frame = 0; frame < kind.framesPerBlock; ++frame) {
        for (size_t record = 0; record < recordsPerFrame; ++record) {
            CWirePrice price;
            const auto last = static_cast<int32_t>(1000 + (frame * recordsPerFrame + record) % 97);
            price.SetContractID(kContract);
            price.SetTimeStamp(1767225600000 + static_cast<int64_t>(frame));
            price.SetLastPrice(last);
            price.SetLastSize(1 + static_cast<int32_t>(record));
            price.SetVolume(static_cast<uint32_t>(frame));
            for (int level = 1; level <= kPriceBookLevels; ++level) {
                price.SetBid(level, last - level, 10 * level);
                price.SetAsk(level, last + level, 11 * level);
            }
            price.EncodeRecord(body.data() + record * kPriceRecordSize);
        }
        kind.block.push_back(type);
        kind.block.push_back(static_cast<unsigned char>(body.size() & 0xFF));
        kind.block.push_back(static_cast<unsigned char>(body.size() >> 8));
        kind.block.insert(kind.block.end(), body.begin(), body.end());
    }
    return kind;
}

// The work every receiver does for each price, so the ratio is what the library adds.
inline int64_t PriceWork(const CWirePrice& price)
{
    return price.GetLastPrice() + price.GetBidSize(1);
}

// What the library's callbacks share with the bench's thread.
struct Counter {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t prices = 0;  // the reader's only, counted as the recv loop counts
    std::atomic<uint64_t> target{std::numeric_limits<uint64_t>::max()};
    int64_t checksum = 0;  // touched by the reader only, so the decode is not optimised away
    bool connected = false;
    bool reached = false;
    // The reader's CPU time at the first price of a round and at its last.
    uint64_t roundStart = 0;
    int64_t cpuAtStart = 0;
    int64_t cpuAtEnd = 0;
};

void OnPrice(CPriceEngineClass*, void* caller, CWirePrice* price)
{
    auto* counter = static_cast<Counter*>(caller);
    counter->checksum += PriceWork(*price);
    if (counter->prices == counter->roundStart) counter->cpuAtStart = platform::ThreadCpuNanoseconds();
    if (++counter->prices == counter->target.load(std::memory_order_relaxed)) {
        counter->cpuAtEnd = platform::ThreadCpuNanoseconds();
        {
            std::lock_guard<std::mutex> guard(counter->lock);
            counter->reached = true;
        }
        counter->changed.notify_all();
    }
}

void OnConnected(CPriceEngineClass*, void* caller)
{
    auto* counter = static_cast<Counter*>(caller);
    {
        std::lock_guard<std::mutex> guard(counter->lock);
        counter->connected = true;
    }
    counter->changed.notify_all();
}

// Runs sender on a thread of its own while receive runs here; prices per second from the
// first send until receive returns, 0 if either failed.
double TimedRound(uint64_t prices, const std::function<bool()>& sender, const std::function<bool()>& receive)
{
    std::atomic<bool> sent{false};
    const auto begin = Clock::now();
    std::thread sending([&] { sent = sender(); });
    const bool received = receive();
    const auto end = Clock::now();
    sending.join();
    if (!sent || !received) return 0;
    return static_cast<double>(prices) / std::chrono::duration<double>(end - begin).count();
}

// The library's path: an engine whose price session is logged on to the stand-in server.
class LibraryClient {
public:
    explicit LibraryClient(const std::string& address)
        : m_engine("accounts.example", "TOKEN", "bench", "secret", APIModeInteractive)
    {
        m_engine.SetCaller(&m_counter);
        m_engine.OnPriceUpdate = &OnPrice;
        m_engine.OnSessionConnected = &OnConnected;
        m_engine.SetPricingProtocol(PricingProtocolTCP);
        HalPriceQuenSession& session = CPriceEngineTestAccess::Session(m_engine);
        CPriceEngineTestAccess::EnablePrices(m_engine);
        m_ready = session.open(address, "BENCH-SESSION", 1869) == 0 && Wait([&] { return m_counter.connected; });
        CKVWireContract contract(kContract, 7, 3, 2027, PriceFormatDefault, "ES", "ESH7");
        m_ready = m_ready && m_engine.subscribePriceStream(contract) == NoError;
    }
    bool Ready() const { return m_ready; }

    // Arms the counter for count more prices (the reader is idle: every price sent arrived).
    void Arm(uint64_t count)
    {
        std::lock_guard<std::mutex> guard(m_counter.lock);
        m_counter.reached = false;
        m_counter.roundStart = m_armed;
        m_armed += count;
        m_counter.target = m_armed;
    }
    bool WaitArmed()
    {
        return Wait([&] { return m_counter.reached; });
    }
    // The reader's CPU time over the last round (read once it is reached).
    int64_t RoundCpuNanoseconds()
    {
        std::lock_guard<std::mutex> guard(m_counter.lock);
        return m_counter.cpuAtEnd - m_counter.cpuAtStart;
    }

private:
    template <typename Predicate>
    bool Wait(Predicate done)
    {
        std::unique_lock<std::mutex> lock(m_counter.lock);
        return m_counter.changed.wait_for(lock, std::chrono::seconds(60), done);
    }

    Counter m_counter;
    uint64_t m_armed = 0;  // prices the rounds so far have sent
    CPriceEngineClass m_engine;
    bool m_ready = false;
};

// The baseline: a bare recv loop that cuts the same frames and makes the same decode.
class PlainClient {
public:
    // socketBufferBytes 0: the system's buffers.
    PlainClient(const std::string& address, int socketBufferBytes, size_t readBytes)
        : m_connection(address, PricingProtocolTCP, socketBufferBytes, readBytes)
    {
        m_connection.SetFrameSink([this](uint8_t type, const unsigned char* body, size_t length) {
            if (type != PricePacketType::PriceUpdate && type != PricePacketType::PriceBatch) return;
            for (size_t record = 0; record + kPriceRecordSize <= length; record += kPriceRecordSize) {
                CWirePrice price(body + record);
                m_checksum += PriceWork(price);
                ++m_prices;
            }
        });
        std::vector<unsigned char> subscribe;
        bench::AppendFrame(subscribe, PricePacketType::SubscribePacket, CKVWirePriceSubscriptionPacket(7, kContract, "ESH7"));
        m_ready = m_connection.Ready() && m_connection.Send(subscribe);
    }
    bool Ready() const { return m_ready; }

    bool Receive(uint64_t count)
    {
        m_prices = 0;
        const int64_t cpuAtStart = platform::ThreadCpuNanoseconds();
        while (m_prices < count) {
            if (!m_connection.ReadSome()) return false;
        }
        m_roundCpu = platform::ThreadCpuNanoseconds() - cpuAtStart;
        return m_prices == count;
    }
    int64_t RoundCpuNanoseconds() const { return m_roundCpu; }
    int64_t Checksum() const { return m_checksum; }

private:
    bench::PlainPriceConnection m_connection;
    uint64_t m_prices = 0;
    int64_t m_checksum = 0;
    int64_t m_roundCpu = 0;
    bool m_ready = false;
};


// One figure of a kind over the rounds: the receivers' rates and CPU per price.
struct Receiver {
    const char* name;
    std::vector<double> rates;
    std::vector<double> cpu;  // ns per price; empty for a drain
};

// The library's ratio to a baseline: the median and the lowest over the rounds.
struct Ratio {
    double median;
    double lowest;
};

Ratio RoundRatios(const Receiver& over, const Receiver& base)
{
    std::vector<double> ratios;
    for (size_t round = 0; round < over.rates.size(); ++round) {
        ratios.push_back(base.rates[round] > 0 ? over.rates[round] / base.rates[round] : 0.0);
    }
    return {Median(ratios), *std::min_element(ratios.begin(), ratios.end())};
}

void PrintRate(const Receiver& receiver)
{
    std::printf("  %-52s %12.0f", receiver.name, Median(receiver.rates));
    if (!receiver.cpu.empty()) std::printf(" %9.1f", Median(receiver.cpu));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t prices = 3000000;
    int rounds = 5;
    int largeBuffer = 4 << 20;
    std::string address = bench::BenchLoopbackAddress(1);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--prices") == 0) prices = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--large-buffer") == 0) largeBuffer = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
    }
    if (prices == 0 || rounds <= 0 || largeBuffer < 0) {
        std::fprintf(stderr, "usage: bench_price_path [--prices N] [--rounds R] [--large-buffer BYTES] [--address A]\n");
        return 2;
    }

    const auto logs = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(logs);
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    int status = 0;
    {
        bench::FloodPriceServer server(address);
        if (!server.IsListening()) {
            std::fprintf(stderr, "cannot listen on %s\n", address.c_str());
            return 1;
        }
        constexpr size_t kCoreLimitRead = 1 << 20;
        // Connections in the order the server numbers them.
        LibraryClient library(server.Address());  // 1
        PlainClient plain(server.Address(), QuenTcpSession::TransferSize, QuenTcpSession::TransferSize);  // 2
        bench::PlainPriceConnection drain(server.Address(), PricingProtocolTCP, QuenTcpSession::TransferSize);  // 3
        bench::PlainPriceConnection wideDrain(server.Address(), PricingProtocolTCP, 0, kCoreLimitRead);  // 4
        PlainClient coreLimit(server.Address(), 0, kCoreLimitRead);  // 5
        // The larger buffer applies to connections made while it is set.
        LibrarySettings::Set(SettingName::TcpReceiveBufferBytes, std::to_string(largeBuffer));
        LibraryClient wideLibrary(server.Address());  // 6
        LibrarySettings::Clear(SettingName::TcpReceiveBufferBytes);
        if (!library.Ready() || !plain.Ready() || !drain.Ready() || !wideDrain.Ready() || !coreLimit.Ready() ||
            !wideLibrary.Ready()) {
            std::fprintf(stderr, "clients did not log on and subscribe\n");
            status = 1;
        } else {
            const std::string wideName = "library, TCP_RECEIVE_BUFFER_BYTES=" + std::to_string(largeBuffer);
            std::printf("TCP price path: about %llu prices a round from pre-built frames in %zu-byte sends, "
                        "medians of %d rounds\n",
                        static_cast<unsigned long long>(prices), kBlockBytes, rounds);
            for (auto kind : {BuildKind("89 B price frames", PricePacketType::PriceUpdate, 1),
                              BuildKind("261 B batches of three", PricePacketType::PriceBatch, 3)}) {
                const uint64_t pricesPerBlock = kind.framesPerBlock * kind.recordsPerFrame;
                const uint64_t blocks = std::max<uint64_t>(1, prices / pricesPerBlock);
                const uint64_t count = blocks * pricesPerBlock;
                auto flood = [&](size_t connection) { return [&, connection] { return server.Flood(connection, kind.block, blocks); }; };
                Receiver libraryFigures{"library, default settings (60000-byte buffers)", {}, {}};
                Receiver plainFigures{"the protocol's loop (60000-byte buffers and reads)", {}, {}};
                Receiver drainFigures{"drain only, 60000-byte buffers (sender's ceiling)", {}, {}};
                Receiver wideDrainFigures{"drain only, system's buffers (sender's ceiling)", {}, {}};
                Receiver coreFigures{"one core's limit (system's buffers, 1 MiB reads)", {}, {}};
                Receiver wideFigures{wideName.c_str(), {}, {}};
                for (int round = 0; round < rounds; ++round) {
                    // Alternate, so a change of the machine's load touches all of them alike.
                    library.Arm(count);
                    libraryFigures.rates.push_back(TimedRound(count, flood(1), [&] { return library.WaitArmed(); }));
                    libraryFigures.cpu.push_back(static_cast<double>(library.RoundCpuNanoseconds()) / static_cast<double>(count));
                    plainFigures.rates.push_back(TimedRound(count, flood(2), [&] { return plain.Receive(count); }));
                    plainFigures.cpu.push_back(static_cast<double>(plain.RoundCpuNanoseconds()) / static_cast<double>(count));
                    drainFigures.rates.push_back(
                        TimedRound(count, flood(3), [&] { return drain.DrainBytes(blocks * kind.block.size()); }));
                    wideDrainFigures.rates.push_back(
                        TimedRound(count, flood(4), [&] { return wideDrain.DrainBytes(blocks * kind.block.size()); }));
                    coreFigures.rates.push_back(TimedRound(count, flood(5), [&] { return coreLimit.Receive(count); }));
                    coreFigures.cpu.push_back(static_cast<double>(coreLimit.RoundCpuNanoseconds()) / static_cast<double>(count));
                    wideLibrary.Arm(count);
                    wideFigures.rates.push_back(TimedRound(count, flood(6), [&] { return wideLibrary.WaitArmed(); }));
                    wideFigures.cpu.push_back(static_cast<double>(wideLibrary.RoundCpuNanoseconds()) / static_cast<double>(count));
                }
                std::printf("%-54s %12s %9s\n", kind.name, "prices/s", "ns/price");
                for (const Receiver* receiver :
                     {&wideDrainFigures, &drainFigures, &plainFigures, &libraryFigures, &coreFigures, &wideFigures}) {
                    PrintRate(*receiver);
                    if (Median(receiver->rates) <= 0) status = 1;
                }
                const Ratio toLoop = RoundRatios(libraryFigures, plainFigures);
                const double cpuRatio = Median(plainFigures.cpu) > 0 ? Median(libraryFigures.cpu) / Median(plainFigures.cpu) : 0.0;
                const Ratio toCore = RoundRatios(wideFigures, coreFigures);
                std::printf("  library / protocol's loop    %6.3f (lowest round %.3f)   aim >= 0.9 in every round: %s\n",
                            toLoop.median, toLoop.lowest,
                            bench::AimVerdict(toLoop.lowest, 0.9, bench::Better::Higher).c_str());
                std::printf("  CPU per price, library / loop %5.2f                        aim <= 1.3: %s\n", cpuRatio,
                            bench::AimVerdict(cpuRatio, 1.3, bench::Better::Lower).c_str());
                std::printf("  larger buffer / core's limit %6.3f (lowest round %.3f)   aim >= 0.5: %s\n", toCore.median,
                            toCore.lowest, bench::AimVerdict(toCore.median, 0.5, bench::Better::Higher).c_str());
                std::printf("  (the library with its default settings against one core's limit: %.3f)\n",
                            RoundRatios(libraryFigures, coreFigures).median);
                // Near the drain, the limit is the stream's (one sender, the kernel's copies), not the loop's.
                if (Median(coreFigures.rates) >= 0.9 * Median(wideDrainFigures.rates)) {
                    std::printf("  note: one core's limit is within 10 %% of the sender's ceiling, which holds it here\n");
                }
            }
            std::printf("ns/price: the receiving thread's CPU time per price (checksum %lld)\n",
                        static_cast<long long>(plain.Checksum() + coreLimit.Checksum()));
        }
    }
    LibrarySettings::Clear(SettingName::LogFolder);
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
    return status;
}

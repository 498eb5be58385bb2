// Prices per second along the whole TCP price path: a stand-in price server floods pre-built
// frames with large sends; the library's QuenTcpSession cuts them, the price session dispatches
// them, the engine's firePriceUpdate decodes a CWirePrice and calls a counting OnPriceUpdate.
// Beside it, from the same sender in the same run: a bare recv loop that cuts the same frames
// and gives each record the same CWirePrice and the same work (the baseline), and a receiver
// that only drains its socket (the ceiling: the sender is not the limit while it stays well
// above both). The plain sockets have the buffer sizes that the TCP session sets; one more
// drain-only receiver with the system's buffer sizes shows what the sender gives beyond them. For 89-byte price frames and 261-byte batches of three; medians of the rounds.
// Beside the rates, the receiving thread's CPU time per price, library against the bare loop:
// the bare loop with the session's 60000-byte buffers is held by that window, not by its CPU,
// so the rate ratio alone hides what the library costs.
//
//   bench_price_path [--prices N] [--rounds R]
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
    explicit PlainClient(const std::string& address)
        : m_connection(address, PricingProtocolTCP, QuenTcpSession::TransferSize)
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

} // namespace

int main(int argc, char** argv)
{
    uint64_t prices = 3000000;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--prices") == 0) prices = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    if (prices == 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: bench_price_path [--prices N] [--rounds R]\n");
        return 2;
    }

    const auto logs = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(logs);
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    int status = 0;
    {
        bench::FloodPriceServer server(bench::BenchLoopbackAddress(1));
        if (!server.IsListening()) {
            std::fprintf(stderr, "cannot listen on %s\n", bench::BenchLoopbackAddress(1).c_str());
            return 1;
        }
        // Connections in the order the server numbers them.
        LibraryClient library(server.Address());  // 1
        PlainClient plain(server.Address());      // 2
        bench::PlainPriceConnection drain(server.Address(), PricingProtocolTCP, QuenTcpSession::TransferSize);  // 3
        bench::PlainPriceConnection wideDrain(server.Address(), PricingProtocolTCP);  // 4
        if (!library.Ready() || !plain.Ready() || !drain.Ready() || !wideDrain.Ready()) {
            std::fprintf(stderr, "clients did not log on and subscribe\n");
            status = 1;
        } else {
            std::printf("TCP price path: about %llu prices a round from pre-built frames in %zu-byte sends, "
                        "median of %d rounds, prices per second\n",
                        static_cast<unsigned long long>(prices), kBlockBytes, rounds);
            std::printf("%-24s %16s %14s %14s %14s %8s %6s %10s %10s %8s %6s\n", "frames", "drain (sys bufs)",
                        "drain only", "recv loop", "library", "ratio", "aim", "loop ns/p", "lib ns/p", "cpu x", "aim");
            for (auto kind : {BuildKind("89 B price frames", PricePacketType::PriceUpdate, 1),
                              BuildKind("261 B batches of three", PricePacketType::PriceBatch, 3)}) {
                const uint64_t pricesPerBlock = kind.framesPerBlock * kind.recordsPerFrame;
                const uint64_t blocks = std::max<uint64_t>(1, prices / pricesPerBlock);
                const uint64_t count = blocks * pricesPerBlock;
                auto flood = [&](size_t connection) { return [&, connection] { return server.Flood(connection, kind.block, blocks); }; };
                std::vector<double> libraryRates, plainRates, drainRates, wideDrainRates, libraryCpu, plainCpu;
                for (int round = 0; round < rounds; ++round) {
                    // Alternate, so a change of the machine's load touches all three alike.
                    library.Arm(count);
                    libraryRates.push_back(TimedRound(count, flood(1), [&] { return library.WaitArmed(); }));
                    libraryCpu.push_back(static_cast<double>(library.RoundCpuNanoseconds()) / static_cast<double>(count));
                    plainRates.push_back(TimedRound(count, flood(2), [&] { return plain.Receive(count); }));
                    plainCpu.push_back(static_cast<double>(plain.RoundCpuNanoseconds()) / static_cast<double>(count));
                    drainRates.push_back(
                        TimedRound(count, flood(3), [&] { return drain.DrainBytes(blocks * kind.block.size()); }));
                    wideDrainRates.push_back(
                        TimedRound(count, flood(4), [&] { return wideDrain.DrainBytes(blocks * kind.block.size()); }));
                }
                const double libraryRate = Median(libraryRates), plainRate = Median(plainRates),
                             drainRate = Median(drainRates);
                const double wideDrainRate = Median(wideDrainRates);
                const double libraryNs = Median(libraryCpu), plainNs = Median(plainCpu);
                const double rateRatio = plainRate > 0 ? libraryRate / plainRate : 0.0;
                const double cpuRatio = plainNs > 0 ? libraryNs / plainNs : 0.0;
                std::printf("%-24s %16.0f %14.0f %14.0f %14.0f %8.3f %6s %10.1f %10.1f %8.2f %6s\n", kind.name,
                            wideDrainRate, drainRate, plainRate, libraryRate, rateRatio, "0.9", plainNs, libraryNs, cpuRatio,
                            "1.3");
                std::printf("%-24s ratio: %s; cpu x: %s\n", "", bench::AimVerdict(rateRatio, 0.9, bench::Better::Higher).c_str(),
                            bench::AimVerdict(cpuRatio, 1.3, bench::Better::Lower).c_str());
                if (libraryRate <= 0 || plainRate <= 0 || drainRate <= 0 || wideDrainRate <= 0) status = 1;
            }
            std::printf("ratio = library / recv loop; ns/p: the receiving thread's CPU time per price; cpu x = lib / "
                        "loop; drain: the same sender to a receiver that cuts nothing, with "
                        "the session's socket buffers and with the system's (checksum %lld)\n",
                        static_cast<long long>(plain.Checksum()));
        }
    }
    LibrarySettings::Clear(SettingName::LogFolder);
    std::error_code ignored;
    std::filesystem::remove_all(logs, ignored);
    return status;
}

// Prices per second over the UDP price channel: an engine logged on to the simulator's price
// server with the default protocol (UDP) receives datagrams in its channel's reader, and a
// counting OnPriceUpdate sees each decoded price. The baseline is a bare receive loop on a
// connected UDP socket that only drains, one recv per datagram; a second drain that takes
// waiting datagrams in batches (recvmmsg) shows the ceiling of the channel's own way of
// receiving. All get the same datagrams from the same senders:
// threads of this program that write pre-built price records from the server's own address
// and port as fast as they can for a fixed time. A datagram that is lost (the receiver was too
// slow and its socket buffer overflowed) is counted, never waited for. The figures show what
// the senders wrote, so a ratio near 1 cannot hide a sender that is slower than the receivers.
// Each round runs every receiver once, in turn, and the ratios are taken within a round, so
// a change of the machine's load between rounds touches both sides of a ratio alike.
//
//   bench_udp_channel [--seconds S] [--rounds R] [--senders N]
#include "bench/BenchFolder.h"
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "common/EngineAccess.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "session/HalPriceQuenSession.h"
#include "sim/PriceServer.h"
#include "transport/UdpChannel.h"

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
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;
using Korvane::bench::Median;
constexpr size_t kDistinctRecords = 64;

// Pre-built price records: the senders only write.
std::vector<unsigned char> BuildRecords()
{
    std::vector<unsigned char> records(kDistinctRecords * kPriceRecordSize);
    for (size_t i = 0; i < kDistinctRecords; ++i) {
        CWirePrice price;
        price.SetContractID(3);
        price.SetLastPrice(10000 + static_cast<int32_t>(i));
        price.SetLastSize(1);
        for (int level = 1; level <= kPriceBookLevels; ++level) {
            price.SetBid(level, 10000 - level, level);
            price.SetAsk(level, 10000 + level, level);
        }
        price.EncodeRecord(records.data() + i * kPriceRecordSize);
    }
    return records;
}

// The library's path: an engine whose price session is logged on with the UDP protocol.
class LibraryReceiver {
public:
    LibraryReceiver(sim::PriceServer& server)
        : m_engine("accounts.example", "TOKEN", "bench", "secret", APIModeInteractive)
    {
        m_engine.SetCaller(this);
        m_engine.OnPriceUpdate = [](CPriceEngineClass*, void* caller, CWirePrice* price) {
            auto* self = static_cast<LibraryReceiver*>(caller);
            self->m_checksum += price->GetLastPrice();
            self->m_prices.fetch_add(1, std::memory_order_relaxed);
        };
        m_engine.OnSessionConnected = [](CPriceEngineClass*, void* caller) { static_cast<LibraryReceiver*>(caller)->m_connected.Set(); };
        HalPriceQuenSession& session = CPriceEngineTestAccess::Session(m_engine);
        CPriceEngineTestAccess::EnablePrices(m_engine);
        m_ready = session.open(server.Address(), "BENCH-SESSION", 1869) == 0 && m_connected.Wait(std::chrono::seconds(10)) &&
                  server.WaitForClientUdpAddress(std::chrono::seconds(10));
        if (m_ready) m_endpoint = *server.ClientUdpAddress();
    }
    bool Ready() const { return m_ready; }
    platform::Ipv4Endpoint Endpoint() const { return m_endpoint; }
    uint64_t Count() const { return m_prices.load(std::memory_order_relaxed); }

private:
    CPriceEngineClass m_engine;
    platform::Event m_connected{platform::Event::Mode::ManualReset};
    std::atomic<uint64_t> m_prices{0};
    int64_t m_checksum = 0;
    bool m_ready = false;
    platform::Ipv4Endpoint m_endpoint;
};

// The baselines: a connected UDP socket with the channel's buffer sizes and a bare receive
// loop, one datagram per call or as many as are waiting (in the channel's batch size).
class DrainReceiver {
public:
    enum class Mode { OnePerCall, Batched };
    DrainReceiver(platform::Ipv4Endpoint server, Mode mode)
        : m_batch(mode == Mode::Batched ? UdpChannel::kBatchSlots : 1, UdpChannel::kInitialReceiveSize)
    {
        m_socket = platform::UdpSocket::Create();
        m_ready = m_socket.IsOpen() &&
                  m_socket.SetReceiveBufferSize(UdpChannel::kInitialReceiveSize * UdpChannel::kSocketBufferRecords) &&
                  m_socket.Bind(platform::Ipv4Endpoint{server.address, 0}) && m_socket.Connect(server);
        if (m_ready) m_thread = std::thread([this, mode] { mode == Mode::Batched ? DrainBatches() : Drain(); });
    }
    ~DrainReceiver()
    {
        m_running = false;
        m_socket.Shutdown();
        if (m_thread.joinable()) m_thread.join();
    }
    bool Ready() const { return m_ready; }
    platform::Ipv4Endpoint Endpoint() const { return m_socket.LocalEndpoint(); }
    uint64_t Count() const { return m_prices.load(std::memory_order_relaxed); }

private:
    void Drain()
    {
        unsigned char buffer[UdpChannel::kInitialReceiveSize];
        while (m_running) {
            if (m_socket.Receive(buffer, sizeof(buffer)).received > 0) m_prices.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void DrainBatches()
    {
        while (m_running) {
            const int64_t count = m_socket.ReceiveBatch(m_batch);
            uint64_t prices = 0;
            for (int64_t i = 0; i < count; ++i) prices += m_batch.At(static_cast<size_t>(i)).received > 0 ? 1 : 0;
            m_prices.fetch_add(prices, std::memory_order_relaxed);
        }
    }
    platform::UdpSocket m_socket;
    platform::DatagramBatch m_batch;
    std::atomic<bool> m_running{true};
    std::atomic<uint64_t> m_prices{0};
    std::thread m_thread;
    bool m_ready = false;
};

struct RoundFigures {
    double sentPerSecond = 0;
    double receivedPerSecond = 0;
    double lostShare = 0;
};

// senders threads write to target from the server's address and port for seconds; the
// receiver's count is read when they stop, and once more after it has drained its buffer.
RoundFigures Round(platform::Ipv4Endpoint from, platform::Ipv4Endpoint target, const std::function<uint64_t()>& count,
                   int senders, double seconds, const std::vector<unsigned char>& records)
{
    std::atomic<bool> sending{true};
    std::atomic<uint64_t> sent{0};
    std::vector<std::thread> threads;
    const uint64_t before = count();
    const auto begin = Clock::now();
    for (int s = 0; s < senders; ++s) {
        threads.emplace_back([&, s] {
            platform::UdpSocket socket = platform::UdpSocket::Create();
            if (!socket.SetReuseAddress(true) || !socket.Bind(from) || !socket.Connect(target)) return;
            uint64_t mine = 0;
            size_t next = static_cast<size_t>(s);
            while (sending.load(std::memory_order_relaxed)) {
                if (socket.Send(records.data() + next * kPriceRecordSize, kPriceRecordSize) > 0) ++mine;
                next = (next + 1) % kDistinctRecords;
            }
            sent += mine;
        });
    }
    while (Clock::now() - begin < std::chrono::duration<double>(seconds)) std::this_thread::yield();
    sending = false;
    for (auto& thread : threads) thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    const uint64_t atStop = count() - before;
    // What is still in the receiver's socket buffer is at most a few hundred records.
    uint64_t settled = atStop;
    for (auto last = Clock::now(); Clock::now() - last < std::chrono::milliseconds(20);) {
        if (count() - before != settled) {
            settled = count() - before;
            last = Clock::now();
        }
        std::this_thread::yield();
    }
    RoundFigures figures;
    figures.sentPerSecond = static_cast<double>(sent.load()) / elapsed;
    figures.receivedPerSecond = static_cast<double>(atStop) / elapsed;
    figures.lostShare = sent.load() > 0 ? 1.0 - static_cast<double>(settled) / static_cast<double>(sent.load()) : 0.0;
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 0.5;
    int rounds = 7;
    int senders = 10;  // one loopback sender writes less than one receiver takes
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--senders") == 0) senders = std::atoi(argv[i + 1]);
    }
    if (seconds <= 0 || rounds <= 0 || senders <= 0) {
        std::fprintf(stderr, "usage: bench_udp_channel [--seconds S] [--rounds R] [--senders N]\n");
        return 2;
    }
    const auto logs = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(logs);
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    sim::PriceServerOptions options;
    options.address = bench::BenchLoopbackAddress(3);
    options.pricesPerSecond = 0;
    options.keepAliveIntervalMs = 0;
    sim::PriceServer server(options);
    if (!server.Start()) {
        std::fprintf(stderr, "cannot listen on %s\n", options.address.c_str());
        return 1;
    }
    const platform::Ipv4Endpoint serverUdp{*platform::ResolveIpv4(server.Address()), server.UdpPort()};
    const auto records = BuildRecords();
    int status = 0;
    {
        LibraryReceiver library(server);
        DrainReceiver drain(serverUdp, DrainReceiver::Mode::OnePerCall);
        DrainReceiver batchDrain(serverUdp, DrainReceiver::Mode::Batched);
        if (!library.Ready() || !drain.Ready() || !batchDrain.Ready()) {
            std::fprintf(stderr, "the receivers did not start\n");
            return 1;
        }
        struct Receiver {
            const char* name;
            platform::Ipv4Endpoint endpoint;
            std::function<uint64_t()> count;
            std::vector<RoundFigures> rounds;
        };
        Receiver receivers[] = {
            {"library OnPriceUpdate", library.Endpoint(), [&] { return library.Count(); }, {}},
            {"bare recv (drain only)", drain.Endpoint(), [&] { return drain.Count(); }, {}},
            {"bare recvmmsg (drain)", batchDrain.Endpoint(), [&] { return batchDrain.Count(); }, {}},
        };
        constexpr size_t kReceivers = std::size(receivers);
        for (int round = 0; round < rounds; ++round) {
            // Each round starts with another receiver, so none always follows the same one.
            for (size_t turn = 0; turn < kReceivers; ++turn) {
                Receiver& receiver = receivers[(static_cast<size_t>(round) + turn) % kReceivers];
                receiver.rounds.push_back(Round(serverUdp, receiver.endpoint, receiver.count, senders, seconds, records));
            }
        }
        auto column = [](const Receiver& receiver, double RoundFigures::*figure) {
            std::vector<double> values;
            for (const RoundFigures& round : receiver.rounds) values.push_back(round.*figure);
            return values;
        };
        std::printf("UDP channel: %d senders, %d rounds of %.2f s, median datagrams per second\n", senders, rounds, seconds);
        std::printf("%-24s %12s %12s %12s %12s %7s\n", "receiver", "received", "lowest", "highest", "sent to it", "lost");
        for (const Receiver& receiver : receivers) {
            const auto received = column(receiver, &RoundFigures::receivedPerSecond);
            const auto [lowest, highest] = std::minmax_element(received.begin(), received.end());
            std::printf("%-24s %12.0f %12.0f %12.0f %12.0f %6.1f%%\n", receiver.name, Median(received), *lowest, *highest,
                        Median(column(receiver, &RoundFigures::sentPerSecond)),
                        100 * Median(column(receiver, &RoundFigures::lostShare)));
            if (Median(received) <= 0) status = 1;
        }
        // Ratios within each round, then their median and spread over the rounds.
        auto ratio = [&](const Receiver& over, const std::string& aim) {
            std::vector<double> ratios;
            for (size_t round = 0; round < over.rounds.size(); ++round) {
                const double base = over.rounds[round].receivedPerSecond;
                ratios.push_back(base > 0 ? receivers[0].rounds[round].receivedPerSecond / base : 0.0);
            }
            const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
            const std::string verdict =
                aim.empty() ? "(second ceiling)" : "aim " + aim + " (" + bench::AimVerdict(Median(ratios), std::stod(aim), bench::Better::Higher) + ")";
            std::printf("ratio library / %-22s %6.3f   rounds %.3f to %.3f   %s\n", over.name, Median(ratios), *lowest,
                        *highest, verdict.c_str());
        };
        ratio(receivers[1], "0.900");
        ratio(receivers[2], "");  // a second ceiling, no aim
        // A sender that writes no more than a receiver takes would make every ratio look good.
        for (const Receiver* receiver : {&receivers[1], &receivers[2]}) {
            if (Median(column(*receiver, &RoundFigures::sentPerSecond)) <=
                Median(column(*receiver, &RoundFigures::receivedPerSecond)) * 1.02) {
                std::printf("note: the senders were not faster than the %s; raise --senders\n", receiver->name);
            }
        }
    }
    return status;
}

// Prices per second over the UDP price channel: an engine logged on to the simulator's price
// server with the default protocol (UDP) receives datagrams in its channel's reader, and a
// counting OnPriceUpdate sees each decoded price; once with the protocol's receive buffer (300
// records) and once with a larger one (UDP_RECEIVE_BUFFER_BYTES). Beside it, bare loops on a
// connected UDP socket that decode each record into a CWirePrice as the library must:
//  - the protocol's loop: one recv per datagram, the protocol's receive buffer;
//  - recvmmsg with a 4 MiB buffer, in the channel's batch size: the aim of the larger buffer;
//    and the same with the kernel's receive time on every datagram, which the channel asks
//    for (each price carries it), to show what that costs.
// All get the same datagrams from the same senders: threads of this program that write
// pre-built price records from the server's own address and port for a fixed time, 64 of them
// in one call cut by the system (UDP_SEGMENT), which is far faster than any receiver here. A
// datagram that is lost (the receiver was too slow and its socket buffer overflowed) is
// counted, never waited for; a receiver that lost less than 5 % was not saturated, and the
// benchmark says so, since its rate is then the senders' and not its own. Each round runs
// every receiver once, in turn, and the ratios are taken within a round, so a change of the
// machine's load between rounds touches both sides of a ratio alike.
//
//   bench_udp_channel [--seconds S] [--rounds R] [--senders N] [--large-buffer BYTES] [--address 127.x.y.z]
#include "bench/BenchFolder.h"
#include "bench/BenchAim.h"
#include "bench/BenchStatistics.h"
#include "common/EngineAccess.h"
#include "platform/Event.h"
#include "platform/Process.h"
#include "platform/UdpSocket.h"
#include "session/HalPriceQuenSession.h"
#include "sim/PriceServer.h"
#include "sim/Simulator.h"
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

// The work every receiver does for each price, so the ratio is what the library adds.
inline int64_t PriceWork(const CWirePrice& price)
{
    return price.GetLastPrice() + price.GetBidSize(1);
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
            self->m_checksum += PriceWork(*price);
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

// The baselines: a connected UDP socket and a bare receive loop, one datagram per call or as
// many as are waiting (in the channel's batch size), each record decoded as the library does.
class LoopReceiver {
public:
    enum class Mode { OnePerCall, Batched };
    // receiveTimes: the kernel stamps every datagram with its receive time, as the channel asks.
    LoopReceiver(platform::Ipv4Endpoint server, Mode mode, int bufferBytes, bool receiveTimes = false)
        : m_batch(mode == Mode::Batched ? UdpChannel::kBatchSlots : 1, UdpChannel::kInitialReceiveSize)
    {
        m_socket = platform::UdpSocket::Create();
        if (receiveTimes) m_socket.SetReceiveTimestamps(true);
        m_ready = m_socket.IsOpen() && m_socket.SetReceiveBufferSize(bufferBytes) &&
                  m_socket.Bind(platform::Ipv4Endpoint{server.address, 0}) && m_socket.Connect(server);
        if (m_ready) m_thread = std::thread([this, mode] { mode == Mode::Batched ? ReceiveBatches() : Receive(); });
    }
    ~LoopReceiver()
    {
        m_running = false;
        m_socket.Shutdown();
        if (m_thread.joinable()) m_thread.join();
    }
    bool Ready() const { return m_ready; }
    platform::Ipv4Endpoint Endpoint() const { return m_socket.LocalEndpoint(); }
    uint64_t Count() const { return m_prices.load(std::memory_order_relaxed); }

private:
    void Receive()
    {
        unsigned char buffer[UdpChannel::kInitialReceiveSize];
        while (m_running) {
            if (m_socket.Receive(buffer, sizeof(buffer)).received == kPriceRecordSize) {
                m_checksum += PriceWork(CWirePrice(buffer));
                m_prices.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    void ReceiveBatches()
    {
        while (m_running) {
            const int64_t count = m_socket.ReceiveBatch(m_batch);
            uint64_t prices = 0;
            for (int64_t i = 0; i < count; ++i) {
                if (m_batch.At(static_cast<size_t>(i)).received != kPriceRecordSize) continue;
                m_checksum += PriceWork(CWirePrice(m_batch.Bytes(static_cast<size_t>(i))));
                ++prices;
            }
            m_prices.fetch_add(prices, std::memory_order_relaxed);
        }
    }
    platform::UdpSocket m_socket;
    platform::DatagramBatch m_batch;
    std::atomic<bool> m_running{true};
    std::atomic<uint64_t> m_prices{0};
    int64_t m_checksum = 0;  // the receiving thread's only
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
            (void)s;
            while (sending.load(std::memory_order_relaxed)) {
                // All the distinct records in one call, cut into one datagram each.
                const int64_t bytes = socket.SendSegments(records.data(), records.size(), kPriceRecordSize);
                if (bytes > 0) mine += static_cast<uint64_t>(bytes) / kPriceRecordSize;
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
    int senders = 3;
    int largeBuffer = 4 << 20;
    std::string address = bench::BenchLoopbackAddress(3);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        else if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--senders") == 0) senders = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--large-buffer") == 0) largeBuffer = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--address") == 0) address = argv[i + 1];
    }
    if (seconds <= 0 || rounds <= 0 || senders <= 0 || largeBuffer <= 0) {
        std::fprintf(stderr, "usage: bench_udp_channel [--seconds S] [--rounds R] [--senders N] [--large-buffer BYTES] "
                             "[--address A]\n");
        return 2;
    }
    const auto logs = std::filesystem::temp_directory_path() / ("korvane-bench-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(logs);
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    // One price server for each library receiver: a server holds one client.
    sim::PriceServerOptions options;
    options.address = address;
    options.pricesPerSecond = 0;
    options.keepAliveIntervalMs = 0;
    sim::PriceServer server(options);
    options.address = sim::NextIpv4Address(address);
    sim::PriceServer wideServer(options);
    if (!server.Start() || !wideServer.Start()) {
        std::fprintf(stderr, "cannot listen on %s and the address after it\n", address.c_str());
        return 1;
    }
    auto udpOf = [](const sim::PriceServer& of) { return platform::Ipv4Endpoint{*platform::ResolveIpv4(of.Address()), of.UdpPort()}; };
    const platform::Ipv4Endpoint serverUdp = udpOf(server), wideServerUdp = udpOf(wideServer);
    const auto records = BuildRecords();
    const int protocolBuffer = UdpChannel::kInitialReceiveSize * UdpChannel::kSocketBufferRecords;
    int status = 0;
    {
        LibraryReceiver library(server);
        LibrarySettings::Set(SettingName::UdpReceiveBufferBytes, std::to_string(largeBuffer));
        LibraryReceiver wideLibrary(wideServer);
        LibrarySettings::Clear(SettingName::UdpReceiveBufferBytes);
        LoopReceiver loop(serverUdp, LoopReceiver::Mode::OnePerCall, protocolBuffer);
        LoopReceiver wideBatches(serverUdp, LoopReceiver::Mode::Batched, largeBuffer);
        LoopReceiver stampedBatches(serverUdp, LoopReceiver::Mode::Batched, largeBuffer, true);
        if (!library.Ready() || !wideLibrary.Ready() || !loop.Ready() || !wideBatches.Ready() || !stampedBatches.Ready()) {
            std::fprintf(stderr, "the receivers did not start\n");
            return 1;
        }
        const std::string wideName = "library, UDP_RECEIVE_BUFFER_BYTES=" + std::to_string(largeBuffer);
        const std::string wideBatchName = "recvmmsg, " + std::to_string(largeBuffer) + "-byte buffer";
        struct Receiver {
            std::string name;
            platform::Ipv4Endpoint from;
            platform::Ipv4Endpoint endpoint;
            std::function<uint64_t()> count;
            std::vector<RoundFigures> rounds;
        };
        Receiver receivers[] = {
            {"library, default settings", serverUdp, library.Endpoint(), [&] { return library.Count(); }, {}},
            {wideName, wideServerUdp, wideLibrary.Endpoint(), [&] { return wideLibrary.Count(); }, {}},
            {"the protocol's loop (recv, 25800-byte buffer)", serverUdp, loop.Endpoint(), [&] { return loop.Count(); }, {}},
            {wideBatchName, serverUdp, wideBatches.Endpoint(), [&] { return wideBatches.Count(); }, {}},
            {wideBatchName + ", receive times", serverUdp, stampedBatches.Endpoint(), [&] { return stampedBatches.Count(); }, {}},
        };
        constexpr size_t kReceivers = std::size(receivers);
        for (int round = 0; round < rounds; ++round) {
            // Each round starts with another receiver, so none always follows the same one.
            for (size_t turn = 0; turn < kReceivers; ++turn) {
                Receiver& receiver = receivers[(static_cast<size_t>(round) + turn) % kReceivers];
                receiver.rounds.push_back(Round(receiver.from, receiver.endpoint, receiver.count, senders, seconds, records));
            }
        }
        auto column = [](const Receiver& receiver, double RoundFigures::*figure) {
            std::vector<double> values;
            for (const RoundFigures& round : receiver.rounds) values.push_back(round.*figure);
            return values;
        };
        std::printf("UDP channel: %d senders (UDP_SEGMENT, %zu datagrams a call), %d rounds of %.2f s, median datagrams per second\n",
                    senders, kDistinctRecords, rounds, seconds);
        std::printf("%-46s %12s %12s %12s %12s %7s\n", "receiver", "received", "lowest", "highest", "sent to it", "lost");
        for (const Receiver& receiver : receivers) {
            const auto received = column(receiver, &RoundFigures::receivedPerSecond);
            const auto [lowest, highest] = std::minmax_element(received.begin(), received.end());
            std::printf("%-46s %12.0f %12.0f %12.0f %12.0f %6.1f%%\n", receiver.name.c_str(), Median(received), *lowest,
                        *highest, Median(column(receiver, &RoundFigures::sentPerSecond)),
                        100 * Median(column(receiver, &RoundFigures::lostShare)));
            if (Median(received) <= 0) status = 1;
        }
        // Ratios within each round, then their median and spread over the rounds.
        auto ratio = [&](const char* name, const Receiver& of, const Receiver& over, double aim) {
            std::vector<double> ratios;
            for (size_t round = 0; round < over.rounds.size(); ++round) {
                const double base = over.rounds[round].receivedPerSecond;
                ratios.push_back(base > 0 ? of.rounds[round].receivedPerSecond / base : 0.0);
            }
            const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
            const std::string verdict =
                aim > 0 ? "aim >= " + std::to_string(aim).substr(0, 3) + ": " + bench::AimVerdict(Median(ratios), aim, bench::Better::Higher)
                        : "(no aim)";
            std::printf("%-46s %6.3f   rounds %.3f to %.3f   %s\n", name, Median(ratios), *lowest, *highest, verdict.c_str());
        };
        ratio("library, larger buffer / recvmmsg, same buffer", receivers[1], receivers[3], 0.9);
        ratio("  the same, recvmmsg taking receive times too", receivers[1], receivers[4], 0);
        ratio("library, default / the protocol's loop", receivers[0], receivers[2], 0);
        ratio("library, larger buffer / the protocol's loop", receivers[1], receivers[2], 0);
        // A receiver that kept up with the senders shows the senders' rate, not its own.
        for (const Receiver& receiver : receivers) {
            const double lost = Median(column(receiver, &RoundFigures::lostShare));
            if (lost < 0.05) {
                std::printf("note: the senders did not saturate %s (lost %.1f %% < 5 %%): its rate is theirs; raise --senders\n",
                            receiver.name.c_str(), 100 * lost);
            }
        }
    }
    return status;
}

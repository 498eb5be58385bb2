// Frames per second that one QuenTcpSession reader takes from a loopback peer and hands to a
// packet callback, beside a plain recv loop that cuts the same frames from the same peer with
// no library (the baseline), in one run. Two frame sizes: 89 bytes (a price update: type,
// two length bytes, an 86-byte body) and 261 bytes (a batch of three updates). Prints the
// median of the rounds for each and the ratio library / baseline.
//
//   bench_transport_reader [--frames N] [--rounds R] [--address 127.x.y.z]
#include "bench/BenchStatistics.h"
#include "platform/Process.h"
#include "platform/TcpSocket.h"
#include "sim/LoopbackPeer.h"
#include "support/HalLogger.h"
#include "transport/QuenTcpSession.h"

#include <korvane/LibrarySettings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Korvane;
using Clock = std::chrono::steady_clock;

using Korvane::bench::Median;

// A block of frames of one size, sent again and again.
std::vector<unsigned char> FrameBlock(size_t frameBytes, size_t frames)
{
    std::vector<unsigned char> body(frameBytes - 3);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<unsigned char>(i * 13);
    const auto frame = sim::LoopbackPeer::EncodeFrame(0x11, body);
    std::vector<unsigned char> block;
    block.reserve(frame.size() * frames);
    for (size_t i = 0; i < frames; ++i) block.insert(block.end(), frame.begin(), frame.end());
    return block;
}

// Sends frames frames on one of the peer's connections, block by block.
bool SendFrames(sim::LoopbackPeer& peer, size_t connection, const std::vector<unsigned char>& block,
                size_t framesPerBlock, size_t frames)
{
    for (size_t sent = 0; sent < frames; sent += framesPerBlock) {
        if (!peer.SendBytesOn(connection, block)) return false;
    }
    return true;
}

// Counts the frames that reach the packet callback; the round ends at the target.
struct Counter {
    std::atomic<uint64_t> frames{0};
    uint64_t target = 0;
    uint64_t checksum = 0;  // touched by the reader only, so the work is not optimised away
    std::mutex lock;
    std::condition_variable reached;
    bool done = false;

    void Arm(uint64_t count)
    {
        std::lock_guard<std::mutex> guard(lock);
        frames = 0;
        target = count;
        done = false;
    }
    void Count()
    {
        if (frames.fetch_add(1) + 1 == target) {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
            reached.notify_all();
        }
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> hold(lock);
        return reached.wait_for(hold, std::chrono::seconds(60), [&] { return done; });
    }
};

void OnPacket(void* caller, QuenTcpSession*, const TcpFrameView& frame)
{
    auto* counter = static_cast<Counter*>(caller);
    counter->checksum += frame.Type() + static_cast<uint64_t>(frame.Length()) + frame.body[frame.bodySize - 1];
    counter->Count();
}

// The library: frames per second from the first byte sent to the last frame handed over.
double LibraryRound(sim::LoopbackPeer& peer, Counter& counter, const std::vector<unsigned char>& block,
                    size_t framesPerBlock, size_t frames)
{
    counter.Arm(frames);
    const auto start = Clock::now();
    if (!SendFrames(peer, 1, block, framesPerBlock, frames) || !counter.Wait()) return 0;
    return static_cast<double>(frames) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The baseline: recv into a buffer of the same size as the session's, cut frames by their
// headers, a frame split over two chunks carried in a second buffer, and the same per-frame
// work as the callback above without the packet.
double BaselineRound(sim::LoopbackPeer& peer, platform::TcpSocket& socket, const std::vector<unsigned char>& block,
                     size_t framesPerBlock, size_t frames)
{
    std::atomic<bool> sendFailed{false};
    const auto start = Clock::now();
    std::thread sender([&] { sendFailed = !SendFrames(peer, 2, block, framesPerBlock, frames); });
    std::vector<unsigned char> chunk(QuenTcpSession::TransferSize);
    std::vector<unsigned char> carry;
    carry.reserve(65538 * 2);
    uint64_t cut = 0;
    uint64_t checksum = 0;
    auto cutFrames = [&](const unsigned char* data, size_t size) -> size_t {
        size_t offset = 0;
        while (size - offset >= 3) {
            const size_t length = data[offset + 1] | (data[offset + 2] << 8);
            if (size - offset < 3 + length) break;
            checksum += data[offset] + length + (length > 0 ? data[offset + 2 + length] : 0);
            ++cut;
            offset += 3 + length;
        }
        return offset;
    };
    while (cut < frames) {
        const int64_t received = socket.Receive(chunk.data(), chunk.size());
        if (received <= 0) break;
        size_t from = 0;
        // Complete a frame carried over from earlier chunks with the head of this one.
        while (!carry.empty() && from < static_cast<size_t>(received)) {
            const size_t whole = carry.size() < 3 ? 3 : 3 + static_cast<size_t>(carry[1] | (carry[2] << 8));
            const size_t take = std::min(whole - carry.size(), static_cast<size_t>(received) - from);
            carry.insert(carry.end(), chunk.begin() + static_cast<std::ptrdiff_t>(from),
                         chunk.begin() + static_cast<std::ptrdiff_t>(from + take));
            from += take;
            if (carry.size() >= 3 && carry.size() == 3 + static_cast<size_t>(carry[1] | (carry[2] << 8))) {
                cutFrames(carry.data(), carry.size());
                carry.clear();
            }
        }
        if (!carry.empty()) continue;
        const size_t used = cutFrames(chunk.data() + from, static_cast<size_t>(received) - from);
        carry.assign(chunk.begin() + static_cast<std::ptrdiff_t>(from + used), chunk.begin() + received);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    if (sendFailed || cut != frames || checksum == 0) return 0;
    return static_cast<double>(frames) / seconds;
}

std::string DefaultAddress()
{
    const unsigned pid = static_cast<unsigned>(platform::ProcessId());
    return "127.201." + std::to_string(pid % 256) + "." + std::to_string(1 + (pid >> 8) % 254);
}

} // namespace

int main(int argc, char** argv)
{
    size_t frames = 1000000;
    int rounds = 5;
    std::string address = DefaultAddress();
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--frames") frames = std::strtoull(argv[i + 1], nullptr, 10);
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--address") address = argv[i + 1];
    }
    rounds = std::max(rounds, 1);
    constexpr size_t FramesPerBlock = 1000;
    frames = std::max<size_t>(FramesPerBlock, frames / FramesPerBlock * FramesPerBlock);

    const auto logs = std::filesystem::temp_directory_path() / ("kv-bench-logs-" + std::to_string(platform::ProcessId()));
    LibrarySettings::Set(SettingName::LogFolder, logs.string());

    std::printf("frames per second, %zu frames a round, median of %d rounds, peer %s:1869\n", frames, rounds,
                address.c_str());
    std::printf("%-28s %16s %16s %8s\n", "frame", "recv loop", "QuenTcpSession", "ratio");
    int status = 0;
    for (const auto& [name, frameBytes] : std::vector<std::pair<const char*, size_t>>{
             {"89 B (price update)", 89}, {"261 B (batch of three)", 261}}) {
        sim::LoopbackPeer peer(address);
        if (!peer.IsListening()) {
            std::fprintf(stderr, "cannot listen on %s:1869\n", address.c_str());
            return 1;
        }
        const auto block = FrameBlock(frameBytes, FramesPerBlock);

        Counter counter;
        auto session = std::make_unique<QuenTcpSession>(address, 1869);
        session->SetCaller(&counter);
        session->OnPacketCallback = OnPacket;
        if (session->ConnectToServer() != Connected || !peer.WaitForConnections(1, std::chrono::seconds(10))) {
            std::fprintf(stderr, "session cannot connect\n");
            return 1;
        }
        platform::TcpSocket plain = platform::TcpSocket::Create();
        plain.SetReceiveBufferSize(QuenTcpSession::TransferSize);
        plain.SetSendBufferSize(QuenTcpSession::TransferSize);
        if (!plain.Connect(*platform::ResolveIpv4(address), 1869, 5000) || !peer.WaitForConnections(2, std::chrono::seconds(10))) {
            std::fprintf(stderr, "plain socket cannot connect\n");
            return 1;
        }
        // Alternating rounds, so both see the same machine load: connection 1 is the
        // session's, connection 2 the plain socket's.
        std::vector<double> library, baseline;
        for (int round = 0; round < rounds; ++round) {
            library.push_back(LibraryRound(peer, counter, block, FramesPerBlock, frames));
            baseline.push_back(BaselineRound(peer, plain, block, FramesPerBlock, frames));
        }
        plain.Close();
        session.reset();

        const double lib = Median(library), base = Median(baseline);
        if (lib == 0 || base == 0) status = 1;
        std::printf("%-28s %16.0f %16.0f %8.2f\n", name, base, lib, base > 0 ? lib / base : 0.0);
    }
    std::printf("ratio = QuenTcpSession / recv loop (1.00: the library costs nothing over cutting frames)\n");
    return status;
}

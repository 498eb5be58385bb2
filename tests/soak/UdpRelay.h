// A UDP relay between the price server's datagram side and the client, on the address the
// client sends its UDP logon and keep-alives to: it passes them to the server and passes the
// server's price datagrams back to whoever sent last, as a network path between the two. On
// command it loses, reorders and duplicates a share of the price datagrams, or drops
// everything both ways (a black-holed path).
//
// Threads: one a direction, owned by the relay and joined by Stop and the destructor.
#pragma once

#include "platform/UdpSocket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace Korvane::soak {

struct UdpImpairment {
    double lossShare = 0;       // left out
    double reorderShare = 0;    // held back and sent after the next one
    double duplicateShare = 0;  // sent twice
};

// What the relay did to the server's datagrams so far.
struct UdpRelayCounts {
    uint64_t passed = 0;
    uint64_t lost = 0;
    uint64_t reordered = 0;
    uint64_t duplicated = 0;
};

class UdpRelay {
public:
    // Listens on front for the client; relays to the server's UDP side at back.
    UdpRelay(platform::Ipv4Endpoint front, platform::Ipv4Endpoint back, uint32_t seed);
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    bool Start();
    void Stop();

    void Impair(UdpImpairment impairment);  // all zero: a clean path again
    void Cut(bool on);                      // drop every datagram both ways while on
    UdpRelayCounts Counts() const;

private:
    void FromClient();
    void FromServer();
    // Under m_lock: what becomes of one datagram of the server's; the datagrams to send now.
    void Judge(std::vector<unsigned char> datagram, std::vector<std::vector<unsigned char>>& send);

    const platform::Ipv4Endpoint m_frontEndpoint;
    const platform::Ipv4Endpoint m_backEndpoint;
    platform::UdpSocket m_front;  // the client's side
    platform::UdpSocket m_back;   // connected to the server
    std::atomic<bool> m_stopping{false};

    mutable std::mutex m_lock;  // everything below
    std::optional<platform::Ipv4Endpoint> m_client;
    UdpImpairment m_impairment;
    bool m_cut = false;
    std::mt19937 m_random;
    std::optional<std::vector<unsigned char>> m_held;
    UdpRelayCounts m_counts;

    std::jthread m_fromClient;
    std::jthread m_fromServer;
};

} // namespace Korvane::soak

// The soak's own network: a network namespace of the process's own, when the system lets it
// make one, with its loopback up; and in it a black hole for one address, made of packet
// filter rules (nft) that drop every packet to and from that address. Inside a namespace of
// its own the rules touch no other traffic on the machine.
#pragma once

#include <string>

namespace Korvane::soak {

// Moves the process into a network namespace of its own and brings its loopback up. Call it
// before any thread starts: threads inherit the namespace of the thread that makes them.
// Empty on success, otherwise why not, in the system's words.
std::string EnterOwnNetworkNamespace();

class PacketBlackHole {
public:
    explicit PacketBlackHole(std::string address);
    ~PacketBlackHole();  // removes its table
    PacketBlackHole(const PacketBlackHole&) = delete;
    PacketBlackHole& operator=(const PacketBlackHole&) = delete;

    // Sets up the filter table; empty on success, otherwise why not (no nft, no permission).
    std::string Prepare();
    // Packets to and from the address are dropped from now on, or pass again.
    bool Cut();
    bool Heal();

private:
    // Runs nft on the commands; nft's output (its complaint) when it fails, empty otherwise.
    bool Run(const std::string& commands, std::string* complaint = nullptr);

    const std::string m_address;
    bool m_prepared = false;
};

} // namespace Korvane::soak

// What the machine tells about itself for the account service's machine fingerprint. The
// decoding of these raw values lives above this layer (webservice/Fingerprint.h).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::platform {

// The first line of /etc/machine-id; empty when it cannot be read.
std::string ReadMachineId();

inline constexpr size_t kIdentifyBlockSize = 512;
using IdentifyBlock = std::array<uint8_t, kIdentifyBlockSize>;

// The ATA identify data of the first five disks (block devices with a device behind them,
// optical drives excepted, in name order), one block per disk that answered, in that
// order. Needs the right to open the disks; without it the list is empty.
std::vector<IdentifyBlock> ReadDriveIdentifyBlocks();

enum class AdapterKind { Other, Wired, Wireless };

struct NetworkAdapter {
    std::string name;
    AdapterKind kind = AdapterKind::Other;  // Other: loopback, tunnels and every other link type
    std::vector<uint8_t> address;           // the link-layer address
};

// The link-layer interfaces in the order the system lists them.
std::vector<NetworkAdapter> ListNetworkAdapters();

} // namespace Korvane::platform

// The UDP sockets this process holds, for tests that check a channel's socket is closed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace Korvane::testing {

// The descriptors whose socket appears in the kernel's UDP table.
inline size_t UdpSocketCount()
{
    std::set<std::string> udpInodes;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string field;
        for (int i = 0; i < 10 && fields >> field; ++i) {
        }
        udpInodes.insert(field);  // the tenth field is the inode
    }
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) != 0) continue;
        if (udpInodes.count(target.substr(8, target.size() - 9)) != 0) ++count;
    }
    return count;
}

} // namespace Korvane::testing

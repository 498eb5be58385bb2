/*
 * Collects three raw facts about the machine: its id file, the identify data of its disks and its
 * link-layer interfaces. The disks are first listed from sysfs and sorted, then opened one by one
 * under /dev. Nothing here throws on a missing source or reports an error: what cannot be read is
 * left out of the result or comes back empty.
 */
#include "platform/FingerprintSources.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/hdreg.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Korvane::platform {
namespace {

constexpr size_t kDrivesTried = 5;

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool PathExists(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Whole disks in name order: block devices backed by a device, without optical drives.
std::vector<std::string> DiskNames()
{
    std::vector<std::string> names;
    DIR* directory = ::opendir("/sys/block");
    if (directory == nullptr) return names;
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || StartsWith(name, "sr")) continue;
        // Virtual devices such as loop0 have no device entry and are dropped here.
        if (!PathExists("/sys/block/" + name + "/device")) continue;
        names.push_back(name);
    }
    ::closedir(directory);
    // readdir promises no order; sorting makes the choice of disks below repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::string ReadMachineId()
{
    std::ifstream file("/etc/machine-id");
    std::string line;
    if (!file || !std::getline(file, line)) return {};
    return line;
}

std::vector<IdentifyBlock> ReadDriveIdentifyBlocks()
{
    std::vector<IdentifyBlock> blocks;
    const std::vector<std::string> names = DiskNames();
    // The limit counts disks tried, not blocks gained: of sda to sdf, sdf is not asked even when
    // sda cannot be opened.
    for (size_t i = 0; i < names.size() && i < kDrivesTried; ++i) {
        const std::string path = "/dev/" + names[i];
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        IdentifyBlock block{};
        static_assert(sizeof(block) >= 512, "HDIO_GET_IDENTITY writes 512 bytes");
        // A disk whose driver refuses the request adds no block, so a position in the result is
        // not a disk's position in the name list.
        if (::ioctl(fd, HDIO_GET_IDENTITY, block.data()) == 0) blocks.push_back(block);
        ::close(fd);
    }
    return blocks;
}

std::vector<NetworkAdapter> ListNetworkAdapters()
{
    std::vector<NetworkAdapter> adapters;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return adapters;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // getifaddrs lists an interface once per address; the AF_PACKET entry is the one that
        // carries the link-layer address.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET || entry->ifa_name == nullptr) continue;
        sockaddr_ll link{};
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        NetworkAdapter adapter;
        adapter.name = entry->ifa_name;
        // sll_addr has 8 bytes: a reported length of 20 is cut to 8, which keeps the copy inside
        // the structure.
        const size_t length = std::min<size_t>(link.sll_halen, sizeof link.sll_addr);
        adapter.address.assign(link.sll_addr, link.sll_addr + length);
        if (link.sll_hatype == ARPHRD_ETHER && (entry->ifa_flags & IFF_LOOPBACK) == 0) {
            // The kernel gives wireless interfaces a "wireless" (or "phy80211") entry in sysfs.
            const std::string base = "/sys/class/net/" + adapter.name;
            adapter.kind = PathExists(base + "/wireless") || PathExists(base + "/phy80211") ? AdapterKind::Wireless
                                                                                            : AdapterKind::Wired;
        }
        adapters.push_back(std::move(adapter));
    }
    ::freeifaddrs(list);
    return adapters;
}

} // namespace Korvane::platform

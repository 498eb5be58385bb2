/*
 * Gives the process a network namespace with a working loopback, and drops one address's packets
 * there by feeding rules to nft through a shell. EnterOwnNetworkNamespace comes first, so that the
 * rules land in the new namespace. PacketBlackHole then needs a successful Prepare before Cut and
 * Heal do anything; both return false without it.
 */
#include "soak/SoakNetwork.h"

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Korvane::soak {
namespace {

// The name carries its family, ip, so it can follow "add table", "add chain" or "flush chain"
// directly.
constexpr const char* kTable = "ip kvsoak";

std::string SystemText(const char* call, int error)
{
    return std::string(call) + ": " + std::strerror(error);
}

} // namespace

std::string EnterOwnNetworkNamespace()
{
    // The namespace the process came from, to go back to when the new one cannot be used.
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) return SystemText("opening /proc/self/ns/net", errno);
    if (::unshare(CLONE_NEWNET) != 0) {
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        ::close(original);
        return SystemText("unshare", error);
    }
    // A new namespace has its loopback down.
    int error = 0;
    const char* failed = "bringing the loopback up";
    // The socket carries no traffic; it is only a handle for the interface ioctls.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
        error = errno;
        failed = "socket";
    } else {
        ifreq request{};
        std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
        // The flags are read first, so that writing them back adds IFF_UP and keeps the others.
        if (::ioctl(probe, SIOCGIFFLAGS, &request) != 0) {
            error = errno;
        } else {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            if (::ioctl(probe, SIOCSIFFLAGS, &request) != 0) error = errno;
        }
        ::close(probe);
    }
    // On failure the process returns to its original namespace, so the caller can go on there
    // after reading the error.
    if (error != 0 && ::setns(original, CLONE_NEWNET) != 0) std::abort();  // no loopback to run on either way
    ::close(original);
    return error == 0 ? std::string() : SystemText(failed, error);
}

PacketBlackHole::PacketBlackHole(std::string address) : m_address(std::move(address)) {}

PacketBlackHole::~PacketBlackHole()
{
    if (m_prepared) Run(std::string("delete table ") + kTable + "\n");
}

std::string PacketBlackHole::Prepare()
{
    // The input hook sees every packet that crosses the loopback once, whichever way it goes,
    // so a drop there is silent for the sender: its kernel took the packet.
    const std::string table = std::string("add table ") + kTable + "\n" + "add chain " + kTable +
                              " input { type filter hook input priority 0 ; policy accept ; }\n";
    std::string complaint;
    if (!Run(table, &complaint)) return complaint.empty() ? "nft did not run" : complaint;
    m_prepared = true;
    return {};
}

bool PacketBlackHole::Cut()
{
    // Both rules go to nft in one run, which applies them together or not at all. Calling Cut
    // twice adds them twice, but one Heal flushes the whole chain, leaving its accept policy.
    return m_prepared && Run(std::string("add rule ") + kTable + " input ip saddr " + m_address + " drop\n" + "add rule " +
                             kTable + " input ip daddr " + m_address + " drop\n");
}

bool PacketBlackHole::Heal()
{
    return m_prepared && Run(std::string("flush chain ") + kTable + " input\n");
}

bool PacketBlackHole::Run(const std::string& commands, std::string* complaint)
{
    // The quoted delimiter stops the shell from expanding anything in the commands. They must end
    // with a newline, or the closing delimiter would not stand on a line of its own.
    const std::string line = "nft -f - 2>&1 <<'KVSOAK_RULES'\n" + commands + "KVSOAK_RULES\n";
    FILE* output = ::popen(line.c_str(), "r");
    if (output == nullptr) {
        if (complaint) *complaint = SystemText("popen", errno);
        return false;
    }
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof(buffer), output) != nullptr) text += buffer;
    const int status = ::pclose(output);
    // Success needs a normal exit with code 0; a failed pclose or death by a signal counts as
    // failure.
    const bool ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ran && complaint) {
        while (!text.empty() && text.back() == '\n') text.pop_back();
        *complaint = text.empty() ? "nft ended with status " + std::to_string(status) : text;
    }
    return ran;
}

} // namespace Korvane::soak

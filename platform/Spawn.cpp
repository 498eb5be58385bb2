/*
 * Starts programs through posix_spawnp and keeps their process ids in a shared list under a mutex;
 * a start first goes through that list and reaps the children that have ended.
 */
#include "platform/Spawn.h"

#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace Korvane::platform {
namespace {

std::mutex g_childrenLock;
std::vector<pid_t> g_children;

// Children that have ended are reaped at the next start, so none lingers and no caller waits.
void ReapEndedChildren()
{
    for (auto it = g_children.begin(); it != g_children.end();) {
        int status = 0;
        pid_t result = ::waitpid(*it, &status, WNOHANG);
        // Zero means the child still runs and stays listed; any other result, an error included,
        // drops it. erase returns the following element, so none is skipped.
        it = (result == 0) ? it + 1 : g_children.erase(it);
    }
}

} // namespace

bool StartProgram(const std::string& program, const std::string& argument)
{
    if (program.empty()) return false;
    // argv needs pointers to non-const char, so both texts are copied into writable buffers with a
    // terminating zero.
    std::vector<char> programText(program.begin(), program.end());
    programText.push_back('\0');
    std::vector<char> argumentText(argument.begin(), argument.end());
    argumentText.push_back('\0');
    char* argv[] = {programText.data(), argumentText.data(), nullptr};

    std::lock_guard<std::mutex> guard(g_childrenLock);
    ReapEndedChildren();
    pid_t child = 0;
    if (::posix_spawnp(&child, programText.data(), nullptr, nullptr, argv, environ) != 0) return false;
    g_children.push_back(child);
    return true;
}

} // namespace Korvane::platform

#include "platform/Process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace Korvane::platform {

uint32_t ProcessId()
{
    return static_cast<uint32_t>(::getpid());
}

std::string HostName()
{
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
}

namespace {

// The user database's entry of the user the process runs as; its texts live in buffer.
const passwd* CurrentUserEntry(passwd& entry, std::vector<char>& buffer)
{
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    buffer.resize(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0) return nullptr;
    return found;
}

} // namespace

std::string UserName()
{
    passwd entry{};
    std::vector<char> buffer;
    const passwd* found = CurrentUserEntry(entry, buffer);
    return found != nullptr && found->pw_name != nullptr ? found->pw_name : "";
}

std::string UserStateDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return state;
    std::string home;
    if (const char* fromEnvironment = std::getenv("HOME"); fromEnvironment != nullptr && fromEnvironment[0] == '/') {
        home = fromEnvironment;
    } else {
        passwd entry{};
        std::vector<char> buffer;
        const passwd* found = CurrentUserEntry(entry, buffer);
        if (found != nullptr && found->pw_dir != nullptr) home = found->pw_dir;
    }
    if (home.empty()) return {};
    if (home.back() != '/') home += '/';
    return home + ".local/state";
}

std::tm LocalTime(std::time_t moment)
{
    std::tm local{};
    ::localtime_r(&moment, &local);
    return local;
}

LocalDay LocalDayOf(std::time_t moment)
{
    std::tm midnight = LocalTime(moment);
    midnight.tm_hour = 0;
    midnight.tm_min = 0;
    midnight.tm_sec = 0;
    midnight.tm_isdst = -1;
    std::tm nextMidnight = midnight;
    nextMidnight.tm_mday += 1;
    LocalDay day;
    day.start = ::mktime(&midnight);
    day.nextStart = ::mktime(&nextMidnight);
    // A time that mktime cannot represent leaves a day that holds only this moment, so the
    // caller asks again for the next one.
    if (day.start == static_cast<std::time_t>(-1) || day.start > moment) day.start = moment;
    if (day.nextStart == static_cast<std::time_t>(-1) || day.nextStart <= moment) day.nextStart = moment + 1;
    return day;
}

std::string ExecutablePath()
{
    char path[PATH_MAX] = {};
    ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) return {};
    return std::string(path, static_cast<size_t>(length));
}

std::string ModuleDirectory()
{
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    // An executable linked statically against this code reports its bare name; resolve it.
    if (path.find('/') == std::string::npos) {
        path = ExecutablePath();
    } else if (path.front() != '/') {
        // A module found through a relative path ("./app", LD_LIBRARY_PATH=.) reports that
        // path; the directory must stay right after the process changes its working folder.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved != nullptr) {
            path = resolved;
            std::free(resolved);
        }
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

int LastErrorNumber()
{
    return errno;
}

std::string ErrorText(int errorNumber)
{
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not be in the buffer.
    const char* text = ::strerror_r(errorNumber, buffer, sizeof(buffer));
    return text != nullptr ? text : "";
}

void BlockBrokenPipeSignal()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

void IgnoreBrokenPipeSignal()
{
    ::signal(SIGPIPE, SIG_IGN);
}

} // namespace Korvane::platform

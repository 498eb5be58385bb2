/*
 * Creates files and folders with owner-only modes, takes secrets out of the environment and turns
 * off core images; the functions share no state and need no order among them.
 */
#include "platform/PrivateFiles.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace Korvane::platform {

bool CreateOwnerOnlyFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool CreateOwnerOnlyFolder(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path folder(path);
    if (std::filesystem::is_directory(folder, error)) return true;
    // Parents come first because mkdir makes one level only: for a/b/c with nothing there, a is
    // made, then a/b, then a/b/c.
    if (folder.has_parent_path() && !folder.parent_path().empty()) CreateOwnerOnlyFolder(folder.parent_path().string());
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

std::string TakeEnvironmentSecret(const char* name)
{
    char* value = std::getenv(name);
    if (value == nullptr) return std::string();
    // The copy must come before the wipe, since getenv returns a pointer into the environment
    // itself.
    std::string secret(value);
    // The bytes the environment block holds, which /proc/<pid>/environ shows for the process's
    // life, go first; then the variable.
    std::memset(value, 0, secret.size());
    ::unsetenv(name);
    return secret;
}

void KeepMemoryPrivate()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace Korvane::platform

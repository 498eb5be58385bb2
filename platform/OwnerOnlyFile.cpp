/*
 * Puts the text in a .part file beside the target, then renames it over the target.
 */
#include "platform/OwnerOnlyFile.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace Korvane::platform {

bool WriteOwnerOnlyFile(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    // A short write counts as failure, so the rename is skipped.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written && std::rename(temporary.c_str(), path.c_str()) == 0;
}

} // namespace Korvane::platform

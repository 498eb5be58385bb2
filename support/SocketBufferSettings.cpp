/*
 * Reads a setting as a byte count, with the caller's size as the fallback.
 */
#include "support/SocketBufferSettings.h"

#include <korvane/LibrarySettings.h>

#include <string>

namespace Korvane {

int32_t SocketBufferSetting(const char* name, int32_t protocolBytes)
{
    const std::string text = LibrarySettings::Get(name);
    // Twelve digits at most, so stoull cannot overflow; a sign or blank also falls back.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return protocolBytes;
    const unsigned long long value = std::stoull(text);
    // Compared before narrowing: 4294967296 would otherwise become 0.
    return value > static_cast<unsigned long long>(kLargestSocketBufferBytes) ? kLargestSocketBufferBytes
                                                                              : static_cast<int32_t>(value);
}

} // namespace Korvane

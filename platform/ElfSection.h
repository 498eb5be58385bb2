// Reads the bytes of one named section of a 64-bit ELF file, as the file holds them; what the
// bytes mean is the caller's to decode.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::platform {

// The section's bytes, or nothing when the file cannot be read, is no 64-bit ELF file, has no
// section of that name, or the section is larger than maxSize.
std::optional<std::vector<unsigned char>> ReadElfSection(const std::string& path, const std::string& name,
                                                         size_t maxSize);

} // namespace Korvane::platform

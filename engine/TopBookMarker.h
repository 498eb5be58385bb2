// The top-of-book marker file: the marker word, optionally a zero byte and further bytes,
// padded with zeros to whole 16-byte blocks and enciphered with AES-256-ECB under the
// top-book key. Shared by the engine, which tests the file, and kvtopbook, which writes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::engine {

// The enciphered marker for a key (32 bytes of text) and word; empty if the key is unusable.
std::vector<uint8_t> BuildTopBookMarker(const std::string& key, const std::string& markerWord);
// True when the bytes decipher to the marker word, read up to the first zero byte.
bool IsTopBookMarker(const std::vector<uint8_t>& contents, const std::string& key, const std::string& markerWord);

// The configured key and word (settings TOPBOOK_KEY and MARKER_WORD).
std::string ConfiguredTopBookKey();
std::string ConfiguredMarkerWord();

} // namespace Korvane::engine

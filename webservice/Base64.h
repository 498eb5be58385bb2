// Base64 with the standard alphabet and padding (RFC 4648 section 4), no line breaks.
// Each call given no target returns the size the target needs; the callers allocate it and
// call again. Sizes and lengths are signed 32-bit, as the account-service layer keeps them.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

enum Base64Status : int32_t {
    Base64Success = 0,
    Base64BufferTooSmall = 1,
    Base64IncompleteStream = 2,
    Base64InvalidData = 3,
};

// "Operation was successful" and the other texts of the status codes; empty for others.
const char* Base64StatusText(int32_t status);

// Writes ((sourceLength + 2) / 3) * 4 characters, no terminating zero. Returns that size,
// or 0 with status 1 when targetSize is smaller.
int32_t Base64Encode(const unsigned char* source, int32_t sourceLength, char* target, int32_t targetSize, int32_t& status);

// Decodes groups of four alphabet or "=" characters and skips every other character; a
// group with padding ends the stream. Needs (sourceLength / 4 rounded up) * 3 bytes of
// target; returns the number of bytes written, or 0 with status 1 when targetSize is smaller.
int32_t Base64Decode(const char* source, int32_t sourceLength, unsigned char* target, int32_t targetSize, int32_t& status);

// The two calls above on whole strings: sized, zero-filled buffer, the characters or bytes
// written (the decoded bytes may hold zeros).
std::string Base64EncodeString(const std::string& bytes);
std::string Base64DecodeString(const std::string& text);

} // namespace Korvane

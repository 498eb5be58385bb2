/*
 * Converts between bytes and Base64 text through caller-supplied buffers, with string versions on
 * top. Encoding and decoding share one calling pattern: a null target returns the room needed, and
 * a second call with that much room fills it and returns the length written. The status is reset
 * to success at the start of both, so it speaks for the latest call.
 */
#include "webservice/Base64.h"

#include "platform/SecretMemory.h"

#include <vector>

namespace Korvane {
namespace {

// A character's position is its six-bit value; DecodeValue is the inverse and has to change with
// it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, -1 for "=", -2 for anything to skip.
int DecodeValue(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    if (c == '=') return -1;
    return -2;
}

} // namespace

const char* Base64StatusText(int32_t status)
{
    switch (status) {
    case Base64Success: return "Operation was successful";
    case Base64BufferTooSmall: return "The given translation buffer was not of sufficient size";
    case Base64IncompleteStream: return "The input did not represent a fully formed stream of octet couplings";
    case Base64InvalidData: return "Invalid data";
    default: return "";
    }
}

int32_t Base64Encode(const unsigned char* source, int32_t sourceLength, char* target, int32_t targetSize, int32_t& status)
{
    status = Base64Success;
    if (sourceLength < 0 || (sourceLength > 0 && source == nullptr)) sourceLength = 0;
    // Each started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    // The 64-bit sum lets an oversized result be noticed, which happens above 1610612733 bytes.
    const int64_t needed = (int64_t{sourceLength} + 2) / 3 * 4;
    if (needed > INT32_MAX) {
        status = Base64BufferTooSmall;
        return 0;
    }
    if (target == nullptr) return static_cast<int32_t>(needed);
    if (targetSize < needed) {
        status = Base64BufferTooSmall;
        return 0;
    }
    int32_t out = 0;
    int32_t in = 0;
    for (; in + 3 <= sourceLength; in += 3) {
        // Three bytes become four six-bit indices, high bits first: "Man" is 0x4D616E, giving 19,
        // 22, 5, 46 and so "TWFu".
        const uint32_t group = (uint32_t{source[in]} << 16) | (uint32_t{source[in + 1]} << 8) | source[in + 2];
        target[out++] = kAlphabet[(group >> 18) & 0x3F];
        target[out++] = kAlphabet[(group >> 12) & 0x3F];
        target[out++] = kAlphabet[(group >> 6) & 0x3F];
        target[out++] = kAlphabet[group & 0x3F];
    }
    // One left byte gives two characters and two "=", two give three and one: "M" becomes "TQ=="
    // and "Ma" becomes "TWE=".
    const int32_t remaining = sourceLength - in;
    if (remaining > 0) {
        uint32_t group = uint32_t{source[in]} << 16;
        if (remaining == 2) group |= uint32_t{source[in + 1]} << 8;
        target[out++] = kAlphabet[(group >> 18) & 0x3F];
        target[out++] = kAlphabet[(group >> 12) & 0x3F];
        target[out++] = remaining == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        target[out++] = '=';
    }
    return static_cast<int32_t>(needed);
}

int32_t Base64Decode(const char* source, int32_t sourceLength, unsigned char* target, int32_t targetSize, int32_t& status)
{
    status = Base64Success;
    if (sourceLength < 0 || (sourceLength > 0 && source == nullptr)) sourceLength = 0;
    // This is an upper bound, since padding and skipped characters are counted too: "TQ==" asks
    // for 3 bytes and yields 1. The returned length is therefore what callers must use.
    const int64_t needed = (int64_t{sourceLength} / 4 + (sourceLength % 4 != 0 ? 1 : 0)) * 3;
    if (target == nullptr) return static_cast<int32_t>(needed);
    if (targetSize < needed) {
        status = Base64BufferTooSmall;
        return 0;
    }
    int32_t written = 0;
    uint32_t group = 0;
    int count = 0;
    int padding = 0;
    for (int32_t i = 0; i < sourceLength; ++i) {
        const int value = DecodeValue(static_cast<unsigned char>(source[i]));
        if (value == -2) continue;
        if (value == -1) ++padding;
        // Padding adds six zero bits so that the real bits reach their places. For "TQ==" the
        // group is 0x4D0000 with padding 2, so one byte is kept.
        group = (group << 6) | static_cast<uint32_t>(value < 0 ? 0 : value);
        if (++count < 4) continue;
        const unsigned char bytes[3] = {static_cast<unsigned char>(group >> 16), static_cast<unsigned char>(group >> 8),
                                        static_cast<unsigned char>(group)};
        const int keep = padding >= 3 ? 0 : 3 - padding;
        for (int b = 0; b < keep; ++b) target[written++] = bytes[b];
        // The first padded group ends the text; what follows it is not read.
        if (padding > 0) break;
        group = 0;
        count = 0;
    }
    return written;
}

std::string Base64EncodeString(const std::string& bytes)
{
    int32_t status = 0;
    const auto* source = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    const int32_t needed = Base64Encode(source, length, nullptr, 0, status);
    std::vector<char> text(static_cast<size_t>(needed) + 1, '\0');
    const int32_t written = Base64Encode(source, length, text.data(), needed, status);
    std::string encoded(text.data(), static_cast<size_t>(written));
    platform::WipeBytes(text.data(), text.size());  // the text may be an enciphered password
    return encoded;
}

std::string Base64DecodeString(const std::string& text)
{
    int32_t status = 0;
    const auto length = static_cast<int32_t>(text.size());
    const int32_t needed = Base64Decode(text.data(), length, nullptr, 0, status);
    std::vector<unsigned char> bytes(static_cast<size_t>(needed) + 2, 0);
    const int32_t written = Base64Decode(text.data(), length, bytes.data(), needed, status);
    // written may be less than the buffer, and taking it as the length keeps zero bytes inside the
    // data.
    return std::string(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(written));
}

} // namespace Korvane

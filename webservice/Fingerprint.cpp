/*
 * Gathers the raw values that identify a machine and turns them into text. The functions that read
 * the machine pass what they find to the pure formatting functions: identify blocks become
 * serials, adapters become one address, and a digest becomes spaced hex. File hashing has a cached
 * form, whose map is shared by all threads under a mutex.
 */
#include "webservice/Fingerprint.h"

#include "platform/Crypto.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace Korvane {
namespace {

constexpr size_t kSerialFirstByte = 20;  // word 10
constexpr size_t kSerialLength = 20;     // words 10 to 19
constexpr size_t kHashChunk = 8000;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::string DriveSerialFromIdentify(const uint8_t* block, size_t length)
{
    if (block == nullptr || length < kSerialFirstByte + kSerialLength) return {};
    char serial[kSerialLength + 1] = {};
    // Each 16-bit word is stored low byte first but holds its earlier character in the high byte,
    // so pairs are swapped: stored "BADC" reads "ABCD".
    for (size_t i = 0; i < kSerialLength; i += 2) {
        serial[i] = static_cast<char>(block[kSerialFirstByte + i + 1]);  // the word's high byte
        serial[i + 1] = static_cast<char>(block[kSerialFirstByte + i]);
    }
    // Stops at index 1, so a serial of 20 spaces comes out as one space. The extra array element
    // keeps the text terminated when all 20 characters are used.
    for (size_t i = kSerialLength - 1; i >= 1 && IsBlank(serial[i]); --i) serial[i] = '\0';
    return std::string(serial);
}

std::string ComposeUuid(const std::string& productId, const std::string& driveSerials)
{
    // Only spaces at the very front are dropped; those between two drives' serials stay. With
    // nothing but spaces the result is the product id and "|".
    const size_t first = driveSerials.find_first_not_of(' ');
    return productId + "|" + (first == std::string::npos ? std::string() : driveSerials.substr(first));
}

std::string ChooseMacAddress(const std::vector<platform::NetworkAdapter>& adapters)
{
    for (const platform::NetworkAdapter& adapter : adapters) {
        if (adapter.kind != platform::AdapterKind::Wired && adapter.kind != platform::AdapterKind::Wireless) continue;
        uint8_t bytes[6] = {};
        // An address shorter than six bytes is filled up with zeros and a longer one is cut.
        for (size_t i = 0; i < 6 && i < adapter.address.size(); ++i) bytes[i] = adapter.address[i];
        char text[18] = {};
        std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                      bytes[5]);
        return text;
    }
    return {};
}

std::string FormatDigestText(const uint8_t* digest, size_t length)
{
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        char pair[4] = {};
        // The separator goes before every pair but the first, so 20 bytes give 2 + 19 * 3 = 59
        // characters.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", digest[i]);
        text += pair;
    }
    return text;
}

std::string ReadPhysicalDriveSerials()
{
    std::string serials;
    for (const platform::IdentifyBlock& block : platform::ReadDriveIdentifyBlocks()) {
        serials += DriveSerialFromIdentify(block.data(), block.size());
    }
    return serials;
}

std::string GetMacAddress()
{
    return ChooseMacAddress(platform::ListNetworkAdapters());
}

std::string HashFileSha1(const std::string& filePath)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(filePath.c_str(), "rb"));
    if (!file) return {};
    platform::Sha1 sha1;
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kHashChunk]);
    for (;;) {
        const size_t read = std::fread(chunk.get(), 1, kHashChunk, file.get());
        if (read > 0) sha1.Update(chunk.get(), read);
        // A short read ends the loop. A file of exactly 8000 bytes needs a second read, which
        // returns 0.
        if (read < kHashChunk) break;
    }
    uint8_t digest[platform::kSha1Size] = {};
    sha1.Final(digest);
    return FormatDigestText(digest, sizeof digest);
}

std::string CachedFileSha1(const std::string& filePath)
{
    struct Entry {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::string digest;
    };
    static std::mutex lock;
    static std::map<std::string, Entry> cache;

    std::error_code error;
    const auto size = std::filesystem::file_size(filePath, error);
    // The time is asked for only when the size was read, so the second call cannot overwrite the
    // first one's error.
    const auto modified = error ? std::filesystem::file_time_type() : std::filesystem::last_write_time(filePath, error);
    if (error) return HashFileSha1(filePath);
    {
        // The lock covers the lookup but not the hashing, so a slow file does not hold up other
        // threads. Two threads that miss together both hash the file and store their results in
        // turn.
        std::lock_guard<std::mutex> guard(lock);
        auto found = cache.find(filePath);
        if (found != cache.end() && found->second.size == size && found->second.modified == modified) {
            return found->second.digest;
        }
    }
    std::string digest = HashFileSha1(filePath);
    // An empty digest is not stored, so a file that could not be opened is tried again on the next
    // call. The size and time stored were read before hashing.
    if (!digest.empty()) {
        std::lock_guard<std::mutex> guard(lock);
        cache[filePath] = Entry{size, modified, digest};
    }
    return digest;
}

} // namespace Korvane

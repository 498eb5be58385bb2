/*
 * Makes and tests the enciphered marker that switches on top-of-book mode. Building enciphers the
 * word; testing deciphers the file's bytes and compares the text before the first zero byte with
 * the word. Both refuse a key of the wrong length, and failure shows only as an empty vector or
 * false.
 */
#include "engine/TopBookMarker.h"

#include "webservice/CryptoClass.h"

#include <korvane/LibrarySettings.h>

#include <cstring>

namespace Korvane::engine {
namespace {

constexpr size_t kKeySize = 32;

} // namespace

std::vector<uint8_t> BuildTopBookMarker(const std::string& key, const std::string& markerWord)
{
    // The cipher is handed a bare pointer without a length, so the key's size has to be checked
    // before it is constructed.
    if (key.size() != kKeySize || markerWord.empty()) return {};
    CryptoClass cipher(reinterpret_cast<const unsigned char*>(key.data()));
    unsigned char* enciphered = nullptr;
    int32_t encipheredLength = 0;
    if (cipher.Encrypt(reinterpret_cast<const unsigned char*>(markerWord.data()), static_cast<int32_t>(markerWord.size()),
                       enciphered, encipheredLength) != 0) {
        // The buffer comes back through the pointer and is released here on both paths; deleting a
        // null pointer does nothing.
        delete[] enciphered;
        return {};
    }
    std::vector<uint8_t> marker(enciphered, enciphered + encipheredLength);
    delete[] enciphered;
    return marker;
}

bool IsTopBookMarker(const std::vector<uint8_t>& contents, const std::string& key, const std::string& markerWord)
{
    if (key.size() != kKeySize || contents.empty()) return false;
    CryptoClass cipher(reinterpret_cast<const unsigned char*>(key.data()));
    std::vector<unsigned char> plain(contents.size(), 0);
    if (cipher.Decrypt(contents.data(), static_cast<int32_t>(contents.size()), plain.data()) != 0) return false;
    const void* zero = std::memchr(plain.data(), 0, plain.size());
    size_t textLength = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - plain.data())
                                        : plain.size();
    // The lengths are compared first, so memcmp never reads past the word. A five-letter word in a
    // 16-byte block has its first zero at index 5, which gives a text length of 5.
    return textLength == markerWord.size() && std::memcmp(plain.data(), markerWord.data(), textLength) == 0;
}

std::string ConfiguredTopBookKey()
{
    return LibrarySettings::Get(SettingName::TopBookKey);
}

std::string ConfiguredMarkerWord()
{
    return LibrarySettings::Get(SettingName::MarkerWord);
}

} // namespace Korvane::engine

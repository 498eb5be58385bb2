/*
 * Turns a password into the base64 text sent to the service and back again. Both directions fetch
 * the key from the settings on each call, decode it from hex into a local array, run CryptoClass
 * with it and clear the array before looking at the result. A failure shows as empty text when
 * enciphering and as false when deciphering.
 */
#include "webservice/PasswordCipher.h"

#include "platform/SecretMemory.h"
#include "webservice/Base64.h"
#include "webservice/CryptoClass.h"

#include <korvane/LibrarySettings.h>

#include <cstring>
#include <memory>
#include <vector>

namespace Korvane {
namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool DecodeHexKey(const std::string& hex, PasswordKeyBytes& key)
{
    if (hex.size() != key.size() * 2) return false;
    // Decoded into a local array first, so a bad digit halfway leaves the caller's key unchanged.
    PasswordKeyBytes decoded{};
    for (size_t i = 0; i < key.size(); ++i) {
        const int high = HexValue(hex[2 * i]);
        const int low = HexValue(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // The digits "3F" give 3 * 16 + 15 = 63.
        decoded[i] = static_cast<unsigned char>(high * 16 + low);
    }
    key = decoded;
    return true;
}

bool PasswordKeyFromSettings(PasswordKeyBytes& key)
{
    return DecodeHexKey(LibrarySettings::Get(SettingName::PasswordKey), key);
}

std::string EncipherPassword(const std::string& password)
{
    PasswordKeyBytes key{};
    if (!PasswordKeyFromSettings(key)) return {};
    CryptoClass cipher(key.data());
    unsigned char* cipherBytes = nullptr;
    int32_t cipherLength = 0;
    const int32_t result = cipher.Encrypt(reinterpret_cast<const unsigned char*>(password.data()),
                                          static_cast<int32_t>(password.size()), cipherBytes, cipherLength);
    // CryptoClass only borrows the key, so it can be wiped no earlier than this; doing it before
    // the result check covers the failure path too.
    platform::WipeBytes(key.data(), key.size());
    if (result != 0) return {};
    std::unique_ptr<unsigned char[]> owned(cipherBytes);
    // The cipher bytes stand for the password at the service: no working copy is kept.
    std::string bytes(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(cipherLength));
    platform::WipeBytes(owned.get(), static_cast<size_t>(cipherLength));
    std::string text = Base64EncodeString(bytes);
    platform::WipeSecret(bytes);
    return text;
}

bool DecipherPassword(const std::string& base64Text, std::string& password)
{
    PasswordKeyBytes key{};
    if (!PasswordKeyFromSettings(key)) return false;
    const std::string cipherBytes = Base64DecodeString(base64Text);
    // The spare zero byte ends the text even when the password fills its last block, as one of 16
    // characters does.
    std::vector<unsigned char> plain(cipherBytes.size() + 1, 0);
    CryptoClass cipher(key.data());
    const int32_t result = cipher.Decrypt(reinterpret_cast<const unsigned char*>(cipherBytes.data()),
                                          static_cast<int32_t>(cipherBytes.size()), plain.data());
    key.fill(0);
    // On failure the caller's password keeps its old value. Empty text has zero blocks and
    // therefore succeeds with an empty password.
    if (result != 0) return false;
    password.assign(reinterpret_cast<const char*>(plain.data()));
    return true;
}

} // namespace Korvane

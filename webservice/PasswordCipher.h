// The password cipher of the account service: AES-256-ECB (CryptoClass) under the 32-byte
// key of the PASSWORD_KEY setting (64 hex digits), sent as base64. The key and the
// passwords are secrets: never logged, never kept longer than one call.
#pragma once

#include <array>
#include <string>

namespace Korvane {

using PasswordKeyBytes = std::array<unsigned char, 32>;

// Exactly 64 hex digits (either case) give the 32 bytes; anything else fails.
bool DecodeHexKey(const std::string& hex, PasswordKeyBytes& key);
// The key of the PASSWORD_KEY setting in force; false when it is malformed.
bool PasswordKeyFromSettings(PasswordKeyBytes& key);

// The base64 text of the enciphered password; empty when the password is empty or the
// encipherment fails (a malformed key included).
std::string EncipherPassword(const std::string& password);
// The inverse, for the service side: the deciphered bytes up to the first zero byte;
// false when the text is not whole cipher blocks or the key is malformed.
bool DecipherPassword(const std::string& base64Text, std::string& password);

} // namespace Korvane

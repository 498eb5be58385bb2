// AES-256 in ECB mode without padding, and SHA-1, on the system's crypto library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Korvane::platform {

inline constexpr size_t kAesBlockSize = 16;
inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kSha1Size = 20;

// Enciphers or deciphers whole 16-byte blocks; length must be a multiple of 16. Returns
// false when the cipher fails or the length is not whole blocks.
bool Aes256EcbEncrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, size_t length);
bool Aes256EcbDecrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, size_t length);

// Incremental SHA-1 (FIPS 180-4).
class Sha1 {
public:
    Sha1();
    ~Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;

    void Update(const void* data, size_t length);
    // The digest of everything fed so far; the object is not usable afterwards.
    void Final(uint8_t digest[kSha1Size]);

private:
    void* m_context;
};

} // namespace Korvane::platform

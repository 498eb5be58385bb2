// AES-256 in ECB mode over whole 16-byte blocks, zero-filled to the block size (no PKCS#7).
// Enciphers the account password and deciphers the top-of-book marker file.
#pragma once

#include <cstdint>

namespace Korvane {

class CryptoClass {
public:
    static constexpr int32_t kCipherFailed = -1;
    static constexpr int32_t kNotWholeBlocks = -99999999;

    // Key: 32 bytes that the caller keeps alive as long as the object; neither copied nor owned.
    explicit CryptoClass(const unsigned char* Key);
    ~CryptoClass() = default;

    // Enciphers bytesInBuf bytes, rounded up to whole blocks with zero bytes. On success
    // (0) outBuf points to a new array of bytesOutBuf bytes that the caller frees with
    // delete[]; on failure both out arguments are left untouched.
    int32_t Encrypt(const unsigned char* inBuf, int32_t bytesInBuf, unsigned char*& outBuf, int32_t& bytesOutBuf);
    // Deciphers BytesInBuf bytes (a multiple of 16) into the caller's OutBuf of at least as
    // many bytes. The zero bytes that filled the last block stay.
    int32_t Decrypt(const unsigned char* InBuf, int32_t BytesInBuf, unsigned char* OutBuf);

private:
    const unsigned char* m_key;
};

} // namespace Korvane

/*
 * Wraps the platform's AES-256-ECB routines for buffers whose lengths are signed 32-bit. Encrypt
 * pads a private copy of the input with zeros and hands back a new array, while Decrypt writes
 * straight into the caller's buffer. Both read the key through the borrowed pointer and return 0
 * or one of the two error codes.
 */
#include "webservice/CryptoClass.h"

#include "platform/Crypto.h"
#include "platform/SecretMemory.h"

#include <cstring>
#include <memory>

namespace Korvane {

CryptoClass::CryptoClass(const unsigned char* Key) : m_key(Key) {}

int32_t CryptoClass::Encrypt(const unsigned char* inBuf, int32_t bytesInBuf, unsigned char*& outBuf, int32_t& bytesOutBuf)
{
    if (m_key == nullptr) return kCipherFailed;
    if (bytesInBuf < 0 || (bytesInBuf > 0 && inBuf == nullptr)) return kNotWholeBlocks;
    const int64_t remainder = bytesInBuf % 16;
    // Worked out in 64 bits so that rounding up cannot overflow: 20 bytes leave remainder 4,
    // giving 20 - 4 + 16 = 32.
    const int64_t rounded = remainder == 0 ? bytesInBuf : int64_t{bytesInBuf} - remainder + 16;
    // A length near the 32-bit limit cannot be rounded up to whole blocks.
    if (rounded > INT32_MAX || rounded % 16 != 0) return kNotWholeBlocks;

    const size_t length = static_cast<size_t>(rounded);
    std::unique_ptr<unsigned char[]> work(new unsigned char[length]());
    if (bytesInBuf > 0) std::memcpy(work.get(), inBuf, static_cast<size_t>(bytesInBuf));
    std::unique_ptr<unsigned char[]> cipher(new unsigned char[length]());
    const bool enciphered = platform::Aes256EcbEncrypt(m_key, work.get(), cipher.get(), length);
    platform::WipeBytes(work.get(), length);  // the plain text (a password) is not kept
    if (!enciphered) return kCipherFailed;

    // Ownership passes to the caller only here, after every failure exit.
    outBuf = cipher.release();
    bytesOutBuf = static_cast<int32_t>(rounded);
    return 0;
}

int32_t CryptoClass::Decrypt(const unsigned char* InBuf, int32_t BytesInBuf, unsigned char* OutBuf)
{
    if (BytesInBuf < 0 || BytesInBuf % 16 != 0) return kNotWholeBlocks;
    if (m_key == nullptr) return kCipherFailed;
    // Zero length succeeds before the buffers are checked, so both may be null.
    if (BytesInBuf == 0) return 0;
    if (InBuf == nullptr || OutBuf == nullptr) return kCipherFailed;
    if (!platform::Aes256EcbDecrypt(m_key, InBuf, OutBuf, static_cast<size_t>(BytesInBuf))) return kCipherFailed;
    return 0;
}

} // namespace Korvane

/*
 * Runs AES-256 and SHA-1 through OpenSSL's EVP calls. Both AES functions share one routine and
 * differ only in its direction flag, while Sha1 holds one digest context from construction to
 * destruction.
 */
#include "platform/Crypto.h"

#include <climits>
#include <openssl/evp.h>

namespace Korvane::platform {
namespace {

bool RunAes256Ecb(bool encrypt, const uint8_t* key, const uint8_t* in, uint8_t* out, size_t length)
{
    // EVP_CipherUpdate takes the length as an int, so a larger one would not survive the cast
    // below.
    if (length % kAesBlockSize != 0 || length > static_cast<size_t>(INT_MAX)) return false;
    if (length == 0) return true;
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    if (context == nullptr) return false;
    // OpenSSL pads by default: enciphering 32 bytes would then write 48, past an output buffer of
    // the input's size.
    bool ok = EVP_CipherInit_ex(context, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(context, 0) == 1;
    int written = 0;
    int finalWritten = 0;
    ok = ok && EVP_CipherUpdate(context, out, &written, in, static_cast<int>(length)) == 1;
    ok = ok && EVP_CipherFinal_ex(context, out + written, &finalWritten) == 1;
    ok = ok && static_cast<size_t>(written + finalWritten) == length;
    EVP_CIPHER_CTX_free(context);
    return ok;
}

} // namespace

bool Aes256EcbEncrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, size_t length)
{
    return RunAes256Ecb(true, key, in, out, length);
}

bool Aes256EcbDecrypt(const uint8_t key[kAesKeySize], const uint8_t* in, uint8_t* out, size_t length)
{
    return RunAes256Ecb(false, key, in, out, length);
}

Sha1::Sha1() : m_context(EVP_MD_CTX_new())
{
    // A failed allocation leaves the context null, which Update and Final test for before they
    // call OpenSSL.
    if (m_context != nullptr) EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_sha1(), nullptr);
}

Sha1::~Sha1()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context));
}

void Sha1::Update(const void* data, size_t length)
{
    if (m_context != nullptr && length > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, length);
}

void Sha1::Final(uint8_t digest[kSha1Size])
{
    unsigned int size = 0;
    if (m_context != nullptr) EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_context), digest, &size);
}

} // namespace Korvane::platform

#include "platform/SecretMemory.h"

#include <openssl/crypto.h>

namespace Korvane::platform {

void WipeBytes(void* data, size_t size)
{
    if (data != nullptr && size != 0) OPENSSL_cleanse(data, size);
}

void WipeSecret(std::string& text)
{
    // The bytes past the size may hold an earlier, longer value.
    WipeBytes(text.data(), text.capacity());
    text.clear();
}

void WipeSecret(std::u16string& text)
{
    WipeBytes(text.data(), text.capacity() * sizeof(char16_t));
    text.clear();
}

} // namespace Korvane::platform

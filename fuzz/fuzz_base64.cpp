// The base64 decoder of the session password on untrusted text: no read past the text, no
// write past the target, and what the encoder writes decodes back to itself.
#include "webservice/Base64.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = Base64DecodeString(text);
    if (Base64DecodeString(Base64EncodeString(decoded)) != decoded) std::abort();

    // A target of any size, down to none (a null target asks for the size instead): the
    // decoder writes all or nothing, never past its end.
    const int32_t targetSize = size == 0 ? 0 : data[0] % 64;
    std::vector<unsigned char> target(static_cast<size_t>(targetSize) + 1);
    int32_t status = 0;
    const int32_t written = Base64Decode(text.data(), static_cast<int32_t>(text.size()), target.data(), targetSize, status);
    if (written < 0 || written > targetSize) std::abort();
    return 0;
}

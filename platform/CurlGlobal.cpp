#include "platform/CurlGlobal.h"

#include "platform/SecretMemory.h"

#include <curl/curl.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Korvane::platform {
namespace {

// libcurl copies a request's body into buffers of its own (the request it builds, the upload
// buffer) and frees them as they are: a body carries the enciphered password. Its memory is
// overwritten as it is given back, so no request lingers in the heap.
void WipingFree(void* block)
{
    if (block == nullptr) return;
    WipeBytes(block, ::malloc_usable_size(block));
    std::free(block);
}

void* WipingRealloc(void* block, size_t size)
{
    if (block == nullptr) return std::malloc(size);
    if (size == 0) {
        WipingFree(block);
        return nullptr;
    }
    // A move to a larger block would leave the old one as it was: copy, wipe, free.
    const size_t held = ::malloc_usable_size(block);
    if (size <= held) return block;
    void* grown = std::malloc(size);
    if (grown == nullptr) return nullptr;
    std::memcpy(grown, block, held);
    WipingFree(block);
    return grown;
}

char* Duplicate(const char* text)
{
    const size_t size = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

} // namespace

void CurlGlobalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // An application that started libcurl before us keeps its own memory functions.
        curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, WipingFree, WipingRealloc, Duplicate, std::calloc);
    });
}

} // namespace Korvane::platform

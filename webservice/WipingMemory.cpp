/*
 * Gives the XML library heap blocks that remember their own size, so that a release, which gets
 * only a pointer, knows how many bytes to overwrite before the block is freed.
 */
#include "webservice/WipingMemory.h"

#include "platform/SecretMemory.h"

#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace Korvane {
namespace {

// Each block carries its size in front of it, kept aligned for any type.
constexpr size_t kHeader = alignof(std::max_align_t);

} // namespace

xercesc::MemoryManager* WipingMemory::getExceptionMemoryManager()
{
    return xercesc::XMLPlatformUtils::fgMemoryManager;
}

void* WipingMemory::allocate(XMLSize_t size)
{
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + size));
    if (block == nullptr) throw xercesc::OutOfMemoryException();
    *reinterpret_cast<size_t*>(block) = size;
    return block + kHeader;
}

void WipingMemory::deallocate(void* pointer)
{
    if (pointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(pointer) - kHeader;
    // The size comes from the header, so the wipe must run before the free; it covers the bytes
    // the caller asked for, not the header.
    platform::WipeBytes(pointer, *reinterpret_cast<size_t*>(block));
    std::free(block);
}

WipingMemory& WipingMemory::Instance()
{
    static WipingMemory memory;
    return memory;
}

} // namespace Korvane

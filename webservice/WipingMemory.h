// Memory for the XML library that overwrites every block as it is given back. The request
// document, its serializer and the serialized body hold the call's parameters (the enciphered
// password, the session's secrets) in the library's own buffers; with this manager none of
// them lingers in the heap once the request is released.
#pragma once

#include <xercesc/framework/MemoryManager.hpp>

namespace Korvane {

class WipingMemory final : public xercesc::MemoryManager {
public:
    xercesc::MemoryManager* getExceptionMemoryManager() override;
    void* allocate(XMLSize_t size) override;
    void deallocate(void* block) override;

    // One manager serves every request; it keeps no state of its own.
    static WipingMemory& Instance();
};

} // namespace Korvane

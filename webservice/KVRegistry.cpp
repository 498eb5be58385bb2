/*
 * Reads the machine id once, at construction, and answers requests for the single value name
 * "ProductId" from that copy.
 */
#include "webservice/KVRegistry.h"

#include "platform/FingerprintSources.h"

#include <algorithm>
#include <cstring>

namespace Korvane {

KVRegistry::KVRegistry() : m_productId(platform::ReadMachineId()) {}

uint32_t KVRegistry::ReadValue(const std::string& valueName, char* buffer) const
{
    if (buffer == nullptr || valueName != "ProductId" || m_productId.empty()) return kReadFailed;
    // One byte is kept back for the terminator: a 300-character id is cut to 255.
    const size_t length = std::min(m_productId.size(), kValueBufferSize - 1);
    std::memcpy(buffer, m_productId.data(), length);
    buffer[length] = '\0';
    return 0;
}

} // namespace Korvane

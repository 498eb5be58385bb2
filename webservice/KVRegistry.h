// Reads the machine's product id, the fixed identity of this installation. It stands for
// the registry key of the original platform; here the value is the machine id.
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

class KVRegistry {
public:
    static constexpr uint32_t kReadFailed = 0x80004005u;
    static constexpr size_t kValueBufferSize = 256;

    KVRegistry();
    virtual ~KVRegistry() = default;

    // Copies the value, zero-terminated and cut to 255 bytes, into a buffer of
    // kValueBufferSize bytes. 0 on success; kReadFailed when there is no such value or no buffer.
    uint32_t ReadValue(const std::string& valueName, char* buffer) const;

private:
    std::string m_productId;  // empty when the machine id cannot be read
};

} // namespace Korvane

// Body of the price server's answer to a logon or reconnect packet.
#pragma once

#include <korvane/KVWireExport.h>

#include <cstdint>

namespace Korvane {

class KVWIRE_API LogonResponsePacket {
public:
    // errorCode: 0 for an accepted logon, otherwise the server's error code;
    // udpPort: the port of the UDP price channel.
    LogonResponsePacket(int32_t errorCode, int32_t udpPort);
    // Decodes a received body; fields missing from a short body stay 0.
    LogonResponsePacket(const unsigned char* body, int length);
    virtual ~LogonResponsePacket() = default;

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    unsigned char* Encode(int* length) const;

    // An error code of the engine's error table (0: success), passed through as the server sent it.
    int32_t GetErrorCode() const { return m_errorCode; }
    int32_t GetPort() const { return m_port; }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    int32_t m_errorCode = 0;
    int32_t m_port = 0;
    bool m_complete = true;
};

} // namespace Korvane

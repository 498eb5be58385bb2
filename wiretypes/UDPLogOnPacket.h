// Datagram the client sends on the UDP price channel to open the path for prices.
#pragma once

#include <korvane/KVWireEnums.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <string>

namespace Korvane {

class KVWIRE_API UDPLogOnPacket {
public:
    // sessionID: the session identifier the account service issued at login.
    UDPLogOnPacket(const std::string& sessionID, UDPPacketTypes type);
    // Decodes a received datagram; fields missing from a short one stay 0 or empty.
    UDPLogOnPacket(const unsigned char* body, int length);
    virtual ~UDPLogOnPacket() = default;

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    unsigned char* Encode(int* length) const;

    UDPPacketTypes GetPacketType() const { return m_type; }
    std::string GetSessionID() const { return m_sessionID; }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    UDPPacketTypes m_type = UDPPacketLogOn;
    std::string m_sessionID;
    bool m_complete = true;
};

} // namespace Korvane

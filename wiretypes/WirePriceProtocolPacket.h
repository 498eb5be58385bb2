// Body of a pricing protocol change frame: the protocol the server wants the client to use.
#pragma once

#include <korvane/KVWireExport.h>

#include <cstdint>

namespace Korvane {

class KVWIRE_API WirePriceProtocolPacket {
public:
    explicit WirePriceProtocolPacket(int32_t priceProtocol);
    // Decodes a received body; a short body gives protocol 0.
    WirePriceProtocolPacket(const unsigned char* body, int length);
    virtual ~WirePriceProtocolPacket() = default;

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    unsigned char* Encode(int* length) const;

    // The pricing protocol (0: prices over UDP), a signed 32-bit value.
    int32_t GetPriceProtocol() const { return m_priceProtocol; }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    int32_t m_priceProtocol = 0;
    bool m_complete = true;
};

} // namespace Korvane

// Body of a hole-punch delay frame: how often the client keeps its UDP path open.
#pragma once

#include <korvane/KVWireExport.h>

#include <cstdint>

namespace Korvane {

class KVWIRE_API WireHolePunchDelayPacket {
public:
    explicit WireHolePunchDelayPacket(int32_t delayMs);
    // Decodes a received body; a short body gives delay 0.
    WireHolePunchDelayPacket(const unsigned char* body, int length);
    virtual ~WireHolePunchDelayPacket() = default;

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    unsigned char* Encode(int* length) const;

    // Interval between UDP keep-alives, milliseconds.
    int32_t GetDelay() const { return m_delayMs; }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    int32_t m_delayMs = 0;
    bool m_complete = true;
};

} // namespace Korvane

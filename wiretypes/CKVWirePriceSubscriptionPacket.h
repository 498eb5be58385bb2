// Body of a subscribe or unsubscribe frame: which contract's prices to start or stop.
#pragma once

#include <korvane/KVWireExport.h>

#include <cstdint>
#include <string>

namespace Korvane {

class KVWIRE_API CKVWirePriceSubscriptionPacket {
public:
    CKVWirePriceSubscriptionPacket(int32_t exchangeID, int32_t contractID, const std::string& name);
    // Decodes a received body; fields missing from a short body stay 0 or empty.
    CKVWirePriceSubscriptionPacket(const unsigned char* body, int length);
    virtual ~CKVWirePriceSubscriptionPacket() = default;

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    unsigned char* Encode(int* length) const;

    int32_t GetExchangeID() const { return m_exchangeID; }
    int32_t GetContractID() const { return m_contractID; }
    std::string GetName() const { return m_name; }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    int32_t m_exchangeID = 0;
    int32_t m_contractID = 0;
    std::string m_name;
    bool m_complete = true;
};

} // namespace Korvane

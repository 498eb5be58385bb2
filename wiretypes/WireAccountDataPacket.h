// Body of an account data (risk assessment) frame: an account and values about it by type.
#pragma once

#include <korvane/KVWireEnums.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace Korvane {

class KVWIRE_API WireAccountDataPacket {
public:
    explicit WireAccountDataPacket(int32_t accountNumber);
    // Decodes a received body. Entries that lie wholly inside the body are kept; a count that
    // runs past the body is cut to them.
    WireAccountDataPacket(const unsigned char* body, int length);
    virtual ~WireAccountDataPacket() = default;

    // Sets the value of one type, replacing an earlier value of that type.
    void SetAccountInfo(enumAccountDataTypes type, double value);

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    // At most 65535 entries are encoded.
    unsigned char* Encode(int* length) const;

    int32_t GetAccountNumber() const { return m_accountNumber; }
    // The value of type (the first entry of that type), or 0 when the packet has none.
    double GetAccountInfo(enumAccountDataTypes type) const;
    bool HasAccountInfo(enumAccountDataTypes type) const;
    int32_t GetNumberOfEntries() const { return static_cast<int32_t>(m_entries.size()); }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    int32_t m_accountNumber = 0;
    std::vector<std::pair<enumAccountDataTypes, double>> m_entries;
    bool m_complete = true;
};

} // namespace Korvane

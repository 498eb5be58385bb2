/*
 * Holds an account's values as a list of type and value pairs, carried as account number, 16-bit
 * count and entries. Setting a type replaces its existing entry, while decoding appends entries as
 * they come, so duplicates in a body are kept and lookups return the first.
 */
#include <korvane/WireAccountDataPacket.h>

#include "wiretypes/WireBytes.h"

#include <algorithm>

namespace Korvane {

namespace {
constexpr std::size_t kEntryBytes = 4 + 8; // type, value
}

WireAccountDataPacket::WireAccountDataPacket(int32_t accountNumber) : m_accountNumber(accountNumber) {}

WireAccountDataPacket::WireAccountDataPacket(const unsigned char* body, int length)
{
    wire::ByteReader reader(body, length);
    m_accountNumber = reader.GetInt32();
    const std::size_t declared = reader.GetUInt16();
    // Never reserve more than the body can hold, whatever the count says.
    const std::size_t present = std::min(declared, reader.Remaining() / kEntryBytes);
    // With 30 bytes left and a declared count of 5, 30 / 12 allows 2 entries.
    m_entries.reserve(present);
    for (std::size_t i = 0; i < present; ++i) {
        // Type and value are read in separate statements because the evaluation order of function
        // arguments is unspecified.
        const auto type = static_cast<enumAccountDataTypes>(reader.GetInt32());
        const double value = reader.GetDouble();
        m_entries.emplace_back(type, value);
    }
    // Both tests are needed: the loop stops at the entries that fit, so Ok alone would not reveal
    // that fewer arrived than declared.
    m_complete = reader.Ok() && present == declared;
}

void WireAccountDataPacket::SetAccountInfo(enumAccountDataTypes type, double value)
{
    for (auto& entry : m_entries) {
        if (entry.first == type) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(type, value);
}

double WireAccountDataPacket::GetAccountInfo(enumAccountDataTypes type) const
{
    for (const auto& entry : m_entries)
        if (entry.first == type)
            return entry.second;
    // A stored value can be 0 too; HasAccountInfo tells the cases apart.
    return 0.0;
}

bool WireAccountDataPacket::HasAccountInfo(enumAccountDataTypes type) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [type](const auto& entry) { return entry.first == type; });
}

unsigned char* WireAccountDataPacket::Encode(int* length) const
{
    // The count travels in 16 bits, so entries past 65535 are left out and the count still matches
    // what follows.
    const std::size_t count = std::min<std::size_t>(m_entries.size(), 0xFFFF);
    wire::ByteWriter writer;
    writer.PutInt32(m_accountNumber);
    writer.PutUInt16(static_cast<uint16_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        writer.PutInt32(m_entries[i].first);
        writer.PutDouble(m_entries[i].second);
    }
    return writer.Release(length);
}

} // namespace Korvane

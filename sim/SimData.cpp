/*
 * Makes random GUIDs and keeps the session of each in a map. Issue makes a GUID and stores it
 * through Register, and Accept and Find look it up later. Each use of the map holds the lock, so
 * threads can share one registry.
 */
#include "sim/SimData.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace Korvane::sim {

std::string NewGuid()
{
    unsigned char bytes[16] = {};
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        // The simulator cannot go on without randomness; a fixed GUID would let sessions collide.
        throw std::runtime_error("no random bytes for a GUID");
    }
    // For example 0xA7 becomes 0x47 here, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // 32 digits, 4 hyphens and the closing NUL.
    char text[37] = {};
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::string SessionRegistry::Issue(const std::string& user, int32_t account)
{
    std::string guid = NewGuid();
    // Register takes the lock itself; holding it here would deadlock.
    Register(guid, user, account);
    return guid;
}

void SessionRegistry::Register(const std::string& guid, const std::string& user, int32_t account)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions[guid] = Session{user, account};
}

bool SessionRegistry::Accept(const std::string& guid, int32_t account) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sessions.find(guid);
    // An unknown GUID and one issued for another account get the same answer.
    return found != m_sessions.end() && found->second.account == account;
}

bool SessionRegistry::Find(const std::string& guid, Session& session) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_sessions.find(guid);
    if (found == m_sessions.end()) return false;
    // Copied under the lock, so a later Clear does not affect it; on false session is left as it
    // was.
    session = found->second;
    return true;
}

size_t SessionRegistry::Count() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions.size();
}

void SessionRegistry::Clear()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sessions.clear();
}

} // namespace Korvane::sim

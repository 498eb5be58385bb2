// Body of the logon and reconnect frames that open a price session.
#pragma once

#include <korvane/KVWireEnums.h>
#include <korvane/KVWireExport.h>

#include <cstdint>
#include <string>

namespace Korvane {

class KVWIRE_API TCPLogonReconnectPacket {
public:
    TCPLogonReconnectPacket() = default;
    // Decodes a received body; fields missing from a short body stay 0 or empty.
    TCPLogonReconnectPacket(const unsigned char* body, int length);
    virtual ~TCPLogonReconnectPacket() = default;

    void SetAccountNumber(int32_t account) { m_accountNumber = account; }
    void SetAPIName(const std::string& name) { m_apiName = name; }
    void SetApiVersion(const std::string& version) { m_apiVersion = version; }
    void SetGateKeeperSessionID(const std::string& sessionID) { m_gateKeeperSessionID = sessionID; }
    // The client's pricing protocol (0: prices over UDP) and price level, as signed 32-bit values.
    void SetPriceProtocol(int32_t protocol) { m_priceProtocol = protocol; }
    void SetSessionType(SessionType type) { m_sessionType = type; }
    void SetPriceLevel(int32_t level) { m_priceLevel = level; }
    void SetUserID(const std::string& userID) { m_userID = userID; }

    // A new buffer (array new; the caller frees it with delete[]); its size goes to *length.
    unsigned char* Encode(int* length) const;

    int32_t GetAccountNumber() const { return m_accountNumber; }
    std::string GetAPIName() const { return m_apiName; }
    std::string GetApiVersion() const { return m_apiVersion; }
    std::string GetGateKeeperSessionID() const { return m_gateKeeperSessionID; }
    int32_t GetPriceProtocol() const { return m_priceProtocol; }
    SessionType GetSessionType() const { return m_sessionType; }
    int32_t GetPriceLevel() const { return m_priceLevel; }
    std::string GetUserID() const { return m_userID; }
    // True when every field was present in the decoded body (always true for a built packet).
    bool IsComplete() const { return m_complete; }

private:
    int32_t m_accountNumber = 0;
    int32_t m_priceProtocol = 0;
    SessionType m_sessionType = SessionTypeUnknown;
    int32_t m_priceLevel = 0;
    std::string m_apiName;
    std::string m_apiVersion;
    std::string m_gateKeeperSessionID;
    std::string m_userID;
    bool m_complete = true;
};

} // namespace Korvane

// What the price session needs of the object that owns it: the log, the values of a logon
// packet, and somewhere to report what the server says. The engine implements it; the session
// knows nothing else of the engine. Every call but the logon values arrives on the transport's
// threads (the price reader above all).
#pragma once

#include <cstdint>
#include <string>

namespace Korvane {

class HalLogger;

// The pricing protocol value that asks for prices over the UDP channel.
inline constexpr int32_t kPricingProtocolUdp = 0;

// The fields of a logon or reconnect packet that come from the owner.
struct PriceLogonDetails {
    int32_t accountID = 0;
    std::string apiName;
    std::string apiVersion;
    std::string userID;
    int32_t pricingProtocol = 0;
    int32_t priceLevel = 0;
};

class PriceSessionOwner {
public:
    virtual ~PriceSessionOwner() = default;

    // May be null: the session then logs nothing.
    virtual HalLogger* Logger() const = 0;
    virtual PriceLogonDetails LogonDetails() const = 0;
    // kPricingProtocolUdp asks for prices over the UDP channel, any other value over TCP.
    virtual int32_t PricingProtocol() const = 0;

    virtual void OnConnected() = 0;
    virtual void OnReconnected(const std::string& reason) = 0;
    virtual void OnDisconnected(const std::string& reason) = 0;
    virtual void OnAdminMessage(const std::string& message) = 0;
    virtual void OnRiskLevel(int32_t account, double value) = 0;
    // One price record of full length, valid during the call.
    // receivedNs: when the record arrived, nanoseconds since the epoch (0: not known).
    virtual void OnPrice(const unsigned char* record, int64_t receivedNs) = 0;
    // A reconnect attempt begins (from 1, of limit).
    virtual void OnReconnecting(int32_t attempt, int32_t limit) = 0;
    // The server asks for another price level: the owner takes it and sends it back.
    virtual void OnPriceLevelChange(int32_t level) = 0;
    // The server (or the session, after invalid traffic) asks for another pricing protocol.
    virtual void OnPricingProtocolChange(int32_t protocol) = 0;
};

} // namespace Korvane

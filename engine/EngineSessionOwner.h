// The engine as its price session's owner: hands the session the logon values and the log,
// and turns what the session reports into the engine's events.
#pragma once

#include "session/PriceSessionOwner.h"

namespace Korvane {

class CPriceEngineClass;

class EngineSessionOwner final : public PriceSessionOwner {
public:
    explicit EngineSessionOwner(CPriceEngineClass& engine) : m_engine(engine) {}

    HalLogger* Logger() const override;
    PriceLogonDetails LogonDetails() const override;
    int32_t PricingProtocol() const override;

    void OnConnected() override;
    void OnReconnected(const std::string& reason) override;
    void OnDisconnected(const std::string& reason) override;
    void OnAdminMessage(const std::string& message) override;
    void OnRiskLevel(int32_t account, double value) override;
    void OnPrice(const unsigned char* record, int64_t receivedNs) override;
    void OnReconnecting(int32_t attempt, int32_t limit) override;
    void OnPriceLevelChange(int32_t level) override;
    void OnPricingProtocolChange(int32_t protocol) override;

private:
    CPriceEngineClass& m_engine;
};

} // namespace Korvane

/*
 * Passes calls between a price session and its engine, and keeps no state besides the engine
 * reference, so the engine must outlive it. The session's questions are answered from the engine's
 * getters at the moment of the call. Its reports go straight into the engine's fire methods or
 * setters, on the thread that makes the report.
 */
#include "engine/EngineSessionOwner.h"

#include <korvane/PriceEngine.h>

namespace Korvane {

HalLogger* EngineSessionOwner::Logger() const
{
    return m_engine.GetLogger();
}

// Read afresh on each call, so a later logon carries the values the engine holds by then.
PriceLogonDetails EngineSessionOwner::LogonDetails() const
{
    PriceLogonDetails details;
    details.accountID = m_engine.GetAccountID();
    details.apiName = m_engine.GetAPIName();
    details.apiVersion = m_engine.GetVersionNumber();
    details.userID = m_engine.GetUserID();
    details.pricingProtocol = m_engine.GetPricingProtocol();
    details.priceLevel = m_engine.GetPriceLevel();
    return details;
}

int32_t EngineSessionOwner::PricingProtocol() const
{
    return m_engine.GetPricingProtocol();
}

void EngineSessionOwner::OnConnected()
{
    // The client's callback may delete the engine, so nothing that uses m_engine may follow this
    // call.
    m_engine.fireConnected();
}

void EngineSessionOwner::OnReconnected(const std::string& reason)
{
    m_engine.fireReconnected(reason);
}

void EngineSessionOwner::OnDisconnected(const std::string& reason)
{
    m_engine.fireDisconnected(reason);
}

void EngineSessionOwner::OnAdminMessage(const std::string& message)
{
    m_engine.fireAdminMessage(message);
}

void EngineSessionOwner::OnRiskLevel(int32_t account, double value)
{
    m_engine.fireRiskLevelMessage(account, value);
}

void EngineSessionOwner::OnPrice(const unsigned char* record, int64_t receivedNs)
{
    // The engine decodes the record within this call and keeps no pointer to it.
    m_engine.firePriceUpdate(record, receivedNs);
}

void EngineSessionOwner::OnReconnecting(int32_t attempt, int32_t limit)
{
    m_engine.fireReconnecting(attempt, limit);
}

void EngineSessionOwner::OnPriceLevelChange(int32_t level)
{
    // The level is taken and sent back to the server, and the subscriptions go out again.
    m_engine.SetPricingLevel(static_cast<enumPriceLevel>(level));
}

void EngineSessionOwner::OnPricingProtocolChange(int32_t protocol)
{
    m_engine.SetPricingProtocol(static_cast<enumPricingProtocol>(protocol));
}

} // namespace Korvane

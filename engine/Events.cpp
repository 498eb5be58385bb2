// Client event dispatch: what the price session learns reaches the client's callback slots.
#include <korvane/PriceEngine.h>

#include "session/HalPriceQuenSession.h"
#include "support/CallOutScope.h"
#include "support/HalLogger.h"
#include "wiretypes/PriceRecordCodec.h"

#include <korvane/CWirePrice.h>

namespace Korvane {

SessionStatusEnums CPriceEngineClass::GetSessionStatus() const
{
    if (m_priceSession == nullptr) return Disconnected;
    return static_cast<SessionStatusEnums>(m_priceSession->GetConnectionState());
}

int32_t CPriceEngineClass::GetReconnectAttempt() const
{
    return m_priceSession != nullptr ? m_priceSession->GetReconnectAttempt() : 0;
}

int32_t CPriceEngineClass::GetReconnectAttemptLimit() const
{
    return m_priceSession != nullptr ? m_priceSession->GetReconnectAttemptLimit() : 0;
}

void CPriceEngineClass::fireConnected()
{
    m_logger->LogAppTrace("CPriceEngineClass::fireConnected Enter");
    if (OnSessionConnected != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::fireConected User Callback OnSessionConnected called");
        // The client may log off or delete the engine in its callback: then nothing of it is
        // touched after the call.
        CallOutScope engine(this);
        OnSessionConnected(this, m_caller);
        if (engine.ObjectDestroyed()) return;
    }
    m_logger->LogAppTrace("CPriceEngineClass::fireConnected Leave");
}

void CPriceEngineClass::fireDisconnected(const std::string& reason)
{
    m_logger->LogAppTrace("CPriceEngineClass::fireDisconnected " + reason);
    if (OnSessionDisconnected != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::fireDisconnected User Callback OnSessionDisconnected called");
        OnSessionDisconnected(this, m_caller, reason);
    }
}

void CPriceEngineClass::fireReconnected(const std::string& reason)
{
    m_logger->LogAppTrace("CPriceEngineClass::fireReconnected Enter " + reason);
    // Every subscription goes out again before the client hears of the reconnect.
    Resubscribe();
    if (OnSessionReconnected != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::fireReconnected User Callback OnSessionReconnected called");
        CallOutScope engine(this);
        OnSessionReconnected(this, m_caller, reason);
        if (engine.ObjectDestroyed()) return;
    }
    m_logger->LogAppTrace("CPriceEngineClass::fireReconnected Leave");
}

void CPriceEngineClass::fireAdminMessage(const std::string& message)
{
    m_logger->LogAppTrace("CPriceEngineClass::fireAdminMessage Enter");
    m_logger->LogAppTrace(message);
    if (OnAdminMessage != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::fireAdminMessage User Callback OnAdminMessage called");
        CallOutScope engine(this);
        OnAdminMessage(this, m_caller, message);
        if (engine.ObjectDestroyed()) return;
    }
    m_logger->LogAppTrace("CPriceEngineClass::fireAdminMessage Leave");
}

void CPriceEngineClass::fireRiskLevelMessage(int32_t account, double value)
{
    if (OnRiskLevelMessage != nullptr) OnRiskLevelMessage(this, m_caller, account, value);
}

namespace {

// The receive time of the price being delivered on this thread (GetPriceReceiveTime).
thread_local int64_t t_priceReceiveTime = 0;

// Sets the receive time for the length of one delivery.
class ReceiveTimeScope {
public:
    explicit ReceiveTimeScope(int64_t receivedNs) : m_previous(t_priceReceiveTime) { t_priceReceiveTime = receivedNs; }
    ~ReceiveTimeScope() { t_priceReceiveTime = m_previous; }
    ReceiveTimeScope(const ReceiveTimeScope&) = delete;
    ReceiveTimeScope& operator=(const ReceiveTimeScope&) = delete;

private:
    int64_t m_previous;
};

} // namespace

int64_t CPriceEngineClass::GetPriceReceiveTime()
{
    return t_priceReceiveTime;
}

void CPriceEngineClass::fireReconnecting(int32_t attempt, int32_t limit)
{
    if (OnSessionReconnecting != nullptr) OnSessionReconnecting(this, m_caller, attempt, limit);
}

void CPriceEngineClass::firePriceUpdate(const unsigned char* record, int64_t receivedNs)
{
    // Runs for every price: no log line, no allocation, the price on the stack.
    if (!m_pricesEnabled.load(std::memory_order_relaxed)) return;
    const ReceiveTimeScope received(receivedNs);
    void* caller = m_caller.load(std::memory_order_relaxed);
    const auto decoded = OnPriceUpdate;
    if (OnRawPriceUpdate != nullptr) {
        if (decoded == nullptr) {
            OnRawPriceUpdate(this, caller, record);
            return;  // the call is the last touch of the engine, which it may have deleted
        }
        CallOutScope engine(this);
        OnRawPriceUpdate(this, caller, record);
        if (engine.ObjectDestroyed()) return;
    }
    if (decoded != nullptr) {
        // Decoded inline, in top-of-book mode too: no call into the wire types library per price.
        CWirePrice price;
        if (m_topBookOnly) {
            PriceRecordCodec::ReadTopOfBook(record, price);
        } else {
            PriceRecordCodec::Read(record, price);
        }
        decoded(this, caller, &price);
    }
}

} // namespace Korvane

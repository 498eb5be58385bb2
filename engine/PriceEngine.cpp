// The engine object: construction, destruction, the version text, the service addresses and
// the simple accessors.
#include <korvane/PriceEngine.h>

#include "engine/AppVersionText.h"
#include "engine/EngineConstants.h"
#include "engine/EngineSessionOwner.h"
#include "platform/CancelSignal.h"
#include "platform/HttpsConnectionPool.h"
#include "platform/Process.h"
#include "platform/SecretMemory.h"
#include "support/CallOutScope.h"
#include "session/HalPriceQuenSession.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "support/Timings.h"
#include "webservice/KVUserSettings.h"
#include "webservice/XercesRuntime.h"

#include <korvane/CKVWireAccounts.h>

namespace Korvane {

std::string GetModuleDirectory()
{
    return platform::ModuleDirectory();
}

CPriceEngineClass::CPriceEngineClass(const std::string& gateKeeperHost, const std::string& vendorToken,
                                     const std::string& userID, const std::string& password, enumAPIMode apiMode)
    : m_userID(userID), m_password(password), m_apiMode(apiMode)
{
    m_accounts = new CKVWireAccounts();
    m_priceServerPort = engine::kPriceServerPort;
    m_vendorToken = vendorToken;

    const std::string logFolder = GetModuleDirectory() + engine::kLogFolderName;
    RetrieveVersionNumber();
    m_topBookOnly = CheckForTopBookOnly();
    if (m_topBookOnly) m_versionNumber += engine::kTopBookSuffix;

    m_logger = HalLogger::Instance(engine::kLogName, logFolder);
    m_logger->LogAppTrace(std::string(engine::kLogName) + " APINAME(" + engine::kApiName + ") APIVersion(" +
                          m_versionNumber + ")  TopBook(" + (m_topBookOnly ? "1" : "0") + ")");

    SetGateKeeperUrl(gateKeeperHost);
    m_priceLevel = 0;
    m_pricingProtocol = 0;

    m_timings = std::make_unique<Timings>();
    m_httpsConnections = std::make_unique<platform::HttpsConnectionPool>();
    m_cancelSignal = std::make_unique<platform::CancelSignal>();
    m_sessionOwner = std::make_unique<EngineSessionOwner>(*this);
    m_priceSession = new HalPriceQuenSession(m_sessionOwner.get(), *m_timings);
    m_priceSession->SetCancelFlag(&m_cancelCalls);
    m_priceSession->SetCancelSignal(m_cancelSignal.get());
}

CPriceEngineClass::~CPriceEngineClass()
{
    // Deleted inside one of its callbacks, on a library thread: that thread returns from the
    // callback without touching the engine again.
    CallOutScope::MarkDestroyed(this);
    m_logger->LogAppTrace("CPriceEngineClass::~CPriceEngineClass Enter");
    // A logon on another thread is ended and has left the engine before anything is freed.
    bool callRunning;
    {
        std::lock_guard<std::mutex> guard(m_operationsLock);
        m_closing = true;
        callRunning = m_operationsRunning > 0;
    }
    // The log tells of a cancellation only when there was a call to cancel.
    if (callRunning) {
        CancelPendingCalls();
    } else {
        CancelCalls();
    }
    {
        std::unique_lock<std::mutex> lock(m_operationsLock);
        m_operationsDone.wait(lock, [this] { return m_operationsRunning == 0; });
    }
    if (m_priceSession != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::~CPriceEngineClass Kill Price Session");
        delete m_priceSession;
        m_priceSession = nullptr;
    }
    m_sessionOwner.reset();
    m_timings.reset();
    if (m_userSettings != nullptr) {
        m_logger->LogAppTrace("CPriceEngineClass::~CPriceEngineClass Kill User Settings");
        delete m_userSettings;
        m_userSettings = nullptr;
    }
    if (m_accounts != nullptr) {
        m_accounts->RemoveAll();
        delete m_accounts;
        m_accounts = nullptr;
    }
    m_fingerprint.reset();
    m_httpsConnections.reset();  // after every settings object that could call through it
    // The copies kept for the next logon are needed no more.
    platform::WipeSecret(m_password);
    platform::WipeSecret(m_sessionPassword);
    m_logger->LogAppTrace("CPriceEngineClass::~CPriceEngineClass Leave");
    HalLogger::Release();
    m_logger = nullptr;
}

void CPriceEngineClass::CancelPendingCalls()
{
    m_logger->LogAppTrace("CPriceEngineClass::CancelPendingCalls Enter");
    CancelCalls();
    m_logger->LogAppTrace("CPriceEngineClass::CancelPendingCalls Leave");
}

void CPriceEngineClass::CancelCalls()
{
    m_cancelCalls = true;
    m_cancelSignal->Raise();
    if (m_priceSession != nullptr) m_priceSession->WakeResponseWaits();
}

CPriceEngineClass::OperationScope::OperationScope(CPriceEngineClass& engine) : m_engine(engine)
{
    std::lock_guard<std::mutex> guard(m_engine.m_operationsLock);
    if (m_engine.m_operationsRunning++ == 0 && !m_engine.m_closing) {
        m_engine.m_cancelCalls = false;
        m_engine.m_cancelSignal->Clear();
    }
}

CPriceEngineClass::OperationScope::~OperationScope()
{
    std::lock_guard<std::mutex> guard(m_engine.m_operationsLock);
    if (--m_engine.m_operationsRunning != 0) return;
    // The calls of one operation (the four of a logon) share their connections; between
    // operations the engine keeps none open. Closed under the lock: once no operation runs,
    // the destructor may free the pool.
    if (m_engine.m_httpsConnections != nullptr) m_engine.m_httpsConnections->CloseKeptConnections();
    m_engine.m_operationsDone.notify_all();
}

KVUserSettings* CPriceEngineClass::NewUserSettings(const std::string& serviceUrl) const
{
    std::call_once(m_fingerprintGathered, [this] {
        try {
            m_xmlRuntime = std::make_unique<XercesRuntime>();
        } catch (HalException* exception) {
            delete exception;  // the call's own runtime fails the same way and says so
        }
        m_fingerprint = std::make_unique<MachineFingerprint>(MachineFingerprint::Gather(engine::kApiName, m_versionNumber));
    });
    auto* settings = new KVUserSettings(*m_fingerprint, serviceUrl, *m_timings);
    settings->SetCancelFlag(&m_cancelCalls);
    settings->SetConnectionPool(m_httpsConnections.get());
    return settings;
}

void CPriceEngineClass::RetrieveVersionNumber()
{
    // The version of the application that loaded the library, not of the library itself.
    m_versionNumber = engine::AppVersionOfFile(platform::ExecutablePath());
}

void CPriceEngineClass::SetGateKeeperUrl(const std::string& host)
{
    m_logger->LogAppTrace("CPriceEngineClass::SetGateKeeperUrl Enter");
    m_gateKeeperUrl = std::string(engine::kServiceScheme) + host + engine::kGateKeeperPath;
    m_dataRequestUrl = std::string(engine::kServiceScheme) + host + engine::kDataRequestPath;
    m_logger->LogAppTrace("CPriceEngineClass::SetGateKeeperUrl Leave RuruZuroda(" + m_gateKeeperUrl +
                          ") ClientDataRequests(" + m_dataRequestUrl + ").");
}

std::string CPriceEngineClass::GetAPIName() const
{
    return engine::kApiName;
}

int32_t CPriceEngineClass::GetSpecialPermissions() const
{
    return m_userSettings != nullptr ? m_userSettings->GetSpecialPermissions() : 0;
}

int32_t CPriceEngineClass::ChartOptInValue() const
{
    return m_userSettings != nullptr ? m_userSettings->GetChartingOptIn() : 0;
}

std::string CPriceEngineClass::GetAPILogFileName() const
{
    return m_logger->GetLogFilePath();
}

} // namespace Korvane

// The texts of result codes, loaded once from the account service's event descriptions.
#include <korvane/PriceEngine.h>

#include "engine/EngineConstants.h"
#include "engine/TextConversions.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "support/Timings.h"
#include "webservice/KVUserSettings.h"

#include <memory>

namespace Korvane {

// Asks the service only while the map is empty; once it holds texts, later calls return NoError at
// once. An answer without events leaves the map empty, so the next call asks again.
enumErrors CPriceEngineClass::LoadErrorCodeMap()
{
    m_logger->LogAppTrace("CPriceEngineClass::LoadErrorCodeMap Enter GateKeeperURL(" + m_gateKeeperUrl +
                          ") DataRequestURL(" + m_dataRequestUrl + ")");
    int32_t result = NoError;
    if (m_errorCodeMap.empty()) {
        std::unique_ptr<KVUserSettings> settings;
        try {
            settings.reset(NewUserSettings(m_dataRequestUrl));
            settings->GetEventDescriptions();
            result = settings->GetStatus();
            if (result == NoError) {
                m_pricesEnabled = true;
                const std::string record = "Events";
                if (settings->OpenRecord(record) > 0) {
                    std::string itemKey;
                    while (settings->NextItemKey(itemKey)) {
                        // The first text of a code stays: keys come in byte order, so "07" before "7".
                        m_errorCodeMap.emplace(engine::LeadingInteger(itemKey), settings->GetSetting(record, itemKey, "Description"));
                    }
                }
            }
        } catch (HalException* exception) {
            // Every HalException becomes GateKeeperAccessError here, whatever code it carries.
            // Exceptions of other kinds are not caught and reach the caller.
            std::unique_ptr<HalException> owned(exception);
            m_logger->LogFatal("CPriceEngineClass::LoadErrorCodeMap Leave Exception(" + owned->GetExceptionText() + ")");
            NoteServiceFailure("LoadErrorCodeMap", settings.get());
            return GateKeeperAccessError;
        }
        if (result != NoError) NoteServiceFailure("LoadErrorCodeMap", settings.get());
    }
    m_logger->LogAppTrace("CPriceEngineClass::LoadErrorCodeMap: Leave Code(" + std::to_string(result) + ")");
    return static_cast<enumErrors>(result);
}

// Keeps the client's last failure in m_lastServiceFailure and logs it. Without a client, or when
// the client has no failure to tell, the earlier value stays, so it can stem from an older
// operation.
void CPriceEngineClass::NoteServiceFailure(const std::string& operation, const WebServiceClient* client)
{
    if (client == nullptr || client->GetLastFailure().IsEmpty()) return;
    m_lastServiceFailure = client->GetLastFailure();
    m_logger->LogFatal("CPriceEngineClass::" + operation + " Service Failure(" + m_lastServiceFailure.errorText +
                       ") HTTPStatus(" + std::to_string(m_lastServiceFailure.httpStatus) + ") ErrorNumber(" +
                       std::to_string(m_lastServiceFailure.errorNumber) + ")");
}

// Codes come from the service and from the price server's refusals, so one without a text is to be
// expected: 12 then gives "Unknown Error Code:12". Before LoadErrorCodeMap has succeeded, every
// code ends this way.
std::string CPriceEngineClass::GetErrorString(enumErrors code) const
{
    auto found = m_errorCodeMap.find(code);
    if (found != m_errorCodeMap.end()) return found->second;
    return "Unknown Error Code:" + std::to_string(static_cast<int32_t>(code));
}

} // namespace Korvane

#include "webservice/WebServiceClient.h"

#include "platform/SecretMemory.h"
#include "support/HalException.h"

#include <korvane/LibrarySettings.h>

#include <cctype>
#include <climits>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/util/XMLException.hpp>

namespace Korvane {

int32_t LeadingDecimal(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

namespace {

WebServiceClient::Transport& DefaultTransport()
{
    static WebServiceClient::Transport transport;
    return transport;
}

} // namespace

void WebServiceClient::SetDefaultTransportForTesting(Transport transport)
{
    DefaultTransport() = std::move(transport);
}

WebServiceClient::WebServiceClient(const std::string& serviceUrl, const Timings& timings)
    : m_serviceNamespace(LibrarySettings::Get(SettingName::ServiceNamespace)), m_serviceUrl(serviceUrl),
      m_transport(DefaultTransport()), m_timings(timings)
{
    // A URL that cannot be split is not reported here: the first call fails in SendRequest.
    m_urlSplit = platform::SplitUrl(serviceUrl, m_urlParts);
}

WebServiceClient::~WebServiceClient()
{
    ReleaseRequestDocument();
    WipeParameters();
}

void WebServiceClient::WipeParameters()
{
    // A parameter may be a secret (the enciphered password): no copy stays in the heap.
    for (auto& [name, value] : m_parameters) platform::WipeSecret(value);
    m_parameters.clear();
}

void WebServiceClient::ReleaseRequestDocument()
{
    if (m_requestDocument == nullptr) return;
    try {
        m_requestDocument->release();
    } catch (const xercesc::XMLException&) {
        // The document is gone either way; nothing to report from a destructor.
    } catch (...) {
    }
    m_requestDocument = nullptr;
}

void WebServiceClient::SetMethod(const std::string& methodName)
{
    WipeParameters();
    m_methodName = methodName;
}

void WebServiceClient::AddParm(const std::string& name, const std::string& value)
{
    try {
        m_parameters.emplace(name, value);
    } catch (...) {
        throw new HalException("[WebServiceClient::AddParm]-Unspeicifed Error Setting Parms");
    }
}

void WebServiceClient::AddParm(const std::string& name, int32_t value)
{
    AddParm(name, std::to_string(value));
}

void WebServiceClient::AddParm(const std::string& name, long value)
{
    AddParm(name, std::to_string(value));
}

void WebServiceClient::EnvokeMethod()
{
    if (m_methodName.empty()) throw new HalException("[WebServiceClient::EnvokeMethod]-Method Name Has Not Been Set");
    // Sent or failed, the request is needed no more: its document and its parameters (a
    // password among them) are overwritten now, not when the object goes.
    struct ForgetRequest {
        WebServiceClient& client;
        ~ForgetRequest()
        {
            client.ReleaseRequestDocument();
            client.WipeParameters();
        }
    } forget{*this};
    try {
        FormatRequest();
        SendRequest();
        ParseComplexResponse();
    } catch (HalException*) {
        throw;
    } catch (...) {
        throw new HalException("[WebServiceClient::EnvokeMethod]-Unspecified Exception");
    }
}

std::string WebServiceClient::GetResultAttribute(const std::string& name) const
{
    auto found = m_resultAttributes.find(name);
    return found == m_resultAttributes.end() ? std::string() : found->second;
}

std::string WebServiceClient::GetSetting(const std::string& recordKey, const std::string& itemKey,
                                         const std::string& fieldName) const
{
    try {
        auto record = m_records.lower_bound(recordKey);
        if (record == m_records.end() || record->first != recordKey) {
            throw new HalException("[WebServiceClient::GetSetting]-No Response Object Returned For This Key");
        }
        auto item = record->second.lower_bound(itemKey);
        if (item == record->second.end() || item->first != itemKey) return {};
        auto field = item->second.lower_bound(fieldName);
        if (field == item->second.end() || field->first != fieldName) return {};
        return field->second;
    } catch (HalException*) {
        throw;
    } catch (...) {
        throw new HalException("[WebServiceClient::GetSetting]-Unspecified Exception Caught");
    }
}

int32_t WebServiceClient::OpenRecord(const std::string& recordKey)
{
    m_openRecord = nullptr;
    auto record = m_records.lower_bound(recordKey);
    if (record == m_records.end() || record->first != recordKey) return 0;
    m_openRecord = &record->second;
    m_itemCursor = m_openRecord->begin();
    return static_cast<int32_t>(m_openRecord->size());
}

bool WebServiceClient::NextItemKey(std::string& itemKey)
{
    itemKey.clear();
    if (m_openRecord == nullptr || m_itemCursor == m_openRecord->end()) return false;
    itemKey = m_itemCursor->first;
    ++m_itemCursor;
    return true;
}

} // namespace Korvane

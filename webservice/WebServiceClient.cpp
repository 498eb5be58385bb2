/*
 * Holds the state of one web service call and the lookups on its answer. SetMethod and AddParm
 * collect the request; EnvokeMethod then formats, sends and parses in that order, and forgets the
 * request however it ends. Afterwards callers read the answer table by key with GetSetting, or
 * walk one record with OpenRecord, NextItemKey and ItemField, which share a cursor kept as indices
 * into that table. Failures leave as pointers to HalException.
 */
#include "webservice/WebServiceClient.h"

#include "platform/SecretMemory.h"
#include "support/HalException.h"

#include <korvane/LibrarySettings.h>

#include <cctype>
#include <climits>
#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/util/XMLException.hpp>

namespace Korvane {

// Skips white space, takes one sign and stops at the first character that is no digit: "  -12ab"
// gives -12, "abc" gives 0.
int32_t LeadingDecimal(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Holding the value at 2147483648 keeps the next multiplication within 64 bits and still
        // lets a minus sign reach INT32_MIN; without the sign, the later clamp brings it down to
        // 2147483647.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

namespace {

// Empty until a test sets it. Each client copies it when constructed, so a later change does not
// reach existing clients.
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
    // Cleared so that a repeated call does nothing: FormatRequest, the end of EnvokeMethod and the
    // destructor all come here.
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
        // The map is a multimap: a name added twice is kept twice. Parameters are walked in name
        // order, equal names in the order they were added.
        m_parameters.emplace(name, value);
    } catch (...) {
        throw new HalException("[WebServiceClient::AddParm]-Unspeicifed Error Setting Parms");
    }
}

void WebServiceClient::AddParm(const std::string& name, int32_t value)
{
    AddParm(name, std::to_string(value));
}

// Without this overload a long would be narrowed to int32_t, losing high bits where long has 64.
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
        // The destructor runs on return and on a throw alike. The method name stays but the
        // parameters do not, so a further call has to add them again.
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
        // Runs only when SendRequest did not throw; it reads the text that SendRequest left in
        // m_responseText.
        ParseSentAnswer();
    } catch (HalException*) {
        // Caught ahead of the catch-all, which would otherwise replace the message of the failing
        // step with a general one.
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
        const AnswerRecords::Record* record = m_records.FindRecord(recordKey);
        if (record == nullptr) {
            throw new HalException("[WebServiceClient::GetSetting]-No Response Object Returned For This Key");
        }
        const AnswerRecords::Item* item = m_records.FindItem(*record, itemKey);
        // A missing item is an ordinary empty result, unlike a missing record, which throws above.
        if (item == nullptr) return {};
        return std::string(m_records.FieldText(*item, fieldName));
    } catch (HalException*) {
        throw;
    } catch (...) {
        throw new HalException("[WebServiceClient::GetSetting]-Unspecified Exception Caught");
    }
}

int32_t WebServiceClient::OpenRecord(const std::string& recordKey)
{
    // Reset first: an item left from the record opened before could have the same key as this
    // record's first item, and NextItemKey would then stay on the old one.
    m_cursorItem = kNone;
    m_itemCursor = 0;
    const AnswerRecords::Record* record = m_records.FindRecord(recordKey);
    if (record == nullptr) {
        m_openRecord = kNone;
        // A missing record and one without items both give 0, and NextItemKey returns false for
        // either.
        return 0;
    }
    m_openRecord = static_cast<size_t>(record - m_records.RecordsInDocumentOrder().data());
    return static_cast<int32_t>(record->itemCount);
}

bool WebServiceClient::NextItemKey(std::string& itemKey)
{
    itemKey.clear();
    const AnswerRecords::Record* record =
        m_openRecord == kNone ? nullptr : &m_records.RecordsInDocumentOrder()[m_openRecord];
    if (record == nullptr || m_itemCursor == record->itemCount) {
        m_cursorItem = kNone;
        return false;
    }
    const size_t index = record->firstItem + m_itemCursor++;
    const std::string_view key = m_records.View(m_records.ItemAt(index).key);
    // Items are sorted by key: the first of equal keys is the one GetSetting finds.
    if (m_cursorItem == kNone || m_records.View(m_records.ItemAt(m_cursorItem).key) != key) m_cursorItem = index;
    itemKey.assign(key);
    return true;
}

// Gives an empty view before the first NextItemKey and after one that returned false.
std::string_view WebServiceClient::ItemField(std::string_view fieldName) const
{
    return m_cursorItem == kNone ? std::string_view() : m_records.FieldText(m_records.ItemAt(m_cursorItem), fieldName);
}

// Copies the table level by level, moving each finished inner map into the outer one. The maps are
// multimaps, so repeated keys and field names are all kept, though iteration over records follows
// key order and not document order.
WebServiceClient::RecordMap WebServiceClient::Records() const
{
    RecordMap records;
    for (const AnswerRecords::Record& record : m_records.RecordsInDocumentOrder()) {
        ItemMap items;
        for (size_t i = 0; i < record.itemCount; ++i) {
            const AnswerRecords::Item& item = m_records.ItemAt(record, i);
            FieldMap fields;
            for (size_t f = 0; f < item.fieldCount; ++f) {
                const AnswerRecords::Field& field = m_records.FieldAt(item, f);
                fields.emplace(std::string(m_records.View(field.name)), std::string(m_records.View(field.text)));
            }
            items.emplace(std::string(m_records.View(item.key)), std::move(fields));
        }
        records.emplace(std::string(m_records.View(record.key)), std::move(items));
    }
    return records;
}

} // namespace Korvane

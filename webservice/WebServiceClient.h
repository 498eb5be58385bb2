// One call of a SOAP 1.2 web service over HTTP or HTTPS. The caller names the method, adds
// named parameters and runs the call; the answer is read into a status, the attributes of
// the result element and a table of records, items and fields that callers read by key.
// One object serves one call: nothing is cleared before a second one.
#pragma once

#include "platform/HttpsPost.h"
#include "support/Timings.h"
#include "webservice/AnswerRecords.h"
#include "webservice/XercesRuntime.h"

#include <korvane/ServiceFailure.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

XERCES_CPP_NAMESPACE_BEGIN
class DOMDocument;
XERCES_CPP_NAMESPACE_END

namespace Korvane {

struct AnswerReading;

// The C library's atoi rules with a 32-bit result: leading white space, an optional sign,
// then digits; 0 when there are none. Values beyond 32 bits are clamped.
int32_t LeadingDecimal(const std::string& text);

class WebServiceClient {
public:
    using FieldMap = std::multimap<std::string, std::string>;  // field name -> text
    using ItemMap = std::multimap<std::string, FieldMap>;      // item key -> fields
    using RecordMap = std::multimap<std::string, ItemMap>;     // record key -> items
    using Transport = std::function<platform::HttpsPostAnswer(const platform::HttpsPostRequest&)>;

    static constexpr int32_t kNoUsableResult = 60;
    // Answers of this many bytes or more have their envelope and their result document read
    // at the same time, on two threads.
    static constexpr size_t kConcurrentReadingFromBytes = size_t{256} << 10;

    // The HTTP time-outs of every call come from timings, as the owner hands them down.
    explicit WebServiceClient(const std::string& serviceUrl, const Timings& timings = Timings{});
    virtual ~WebServiceClient();
    WebServiceClient(const WebServiceClient&) = delete;
    WebServiceClient& operator=(const WebServiceClient&) = delete;

    // Starts a call: drops every parameter and names the method.
    void SetMethod(const std::string& methodName);
    void AddParm(const std::string& name, const std::string& value);
    void AddParm(const std::string& name, int32_t value);
    void AddParm(const std::string& name, long value);
    // Builds the request, posts it, reads and parses the answer. Throws a new HalException
    // on any failure; a service error is a non-zero GetStatus instead.
    void EnvokeMethod();

    int32_t GetStatus() const { return m_status; }
    std::string GetStatusGuid() const { return m_statusGuid; }
    std::string GetResultAttribute(const std::string& name) const;
    // The field text, empty when the item or field is missing; throws when no record has the key.
    std::string GetSetting(const std::string& recordKey, const std::string& itemKey, const std::string& fieldName) const;
    // Number of items of the first record with the key, and the item cursor on its first item.
    int32_t OpenRecord(const std::string& recordKey);
    bool NextItemKey(std::string& itemKey);
    // The field of the item whose key NextItemKey gave last, as GetSetting of the open record
    // and that key gives it, without a copy; empty when there is none. Valid until the next
    // answer is read.
    std::string_view ItemField(std::string_view fieldName) const;

    // Builds the request and returns the body that EnvokeMethod would send.
    std::string SerializeRequest();
    // Builds every request as a document and serializes it, as the body's plain case is
    // checked against.
    void SetFormatThroughDocumentForTesting(bool on) { m_formatThroughDocument = on; }
    // What EnvokeMethod does with an answer that arrived: the parse.
    void ReadAnswer(const std::string& answerText);
    // The answer as the parse read it: UTF-8 for an answer in UTF-16 or UTF-32, as it arrived
    // otherwise; up to its first zero character.
    const std::string& GetResponseText() const { return m_responseText; }
    // The cause behind the last transport or parse failure, or an answer with an HTTP status
    // other than success; empty while the call went well.
    const ServiceFailure& GetLastFailure() const { return m_lastFailure; }
    // The records, items and fields as nested maps, made on each call: for walking a whole
    // answer in tests and checks, not for the lookups above.
    RecordMap Records() const;
    const std::map<std::string, std::string>& ResultAttributes() const { return m_resultAttributes; }
    // A flag that, once true, ends a call in progress as a send failure with the cause
    // "cancelled". The flag outlives the object; null: the call cannot be cancelled.
    void SetCancelFlag(const std::atomic<bool>* cancelled) { m_cancelled = cancelled; }
    // Where calls find and leave open connections; it must outlive the client. Null: every
    // call opens its own connection and closes it.
    void SetConnectionPool(const platform::HttpsConnectionPool* pool) { m_connections = pool; }
    // Replaces the HTTPS exchange (null: the platform's); for tests and benchmarks.
    void SetTransportForTesting(Transport transport) { m_transport = std::move(transport); }
    // The exchange of every client constructed from now on (null: the platform's), for a
    // fuzz target that runs the engine's own calls on one thread. Not for concurrent use.
    static void SetDefaultTransportForTesting(Transport transport);
    // Replaces kConcurrentReadingFromBytes for this client; 0 reads every answer that way.
    void SetConcurrentReadingForTesting(size_t fromBytes) { m_concurrentReadingFromBytes = fromBytes; }

    // "&gt;" becomes ">", then "&lt;" becomes "<"; no other entity is touched.
    static std::string ReplaceEscapedMarkup(std::string text);

protected:
    void FormatRequest();
    void SendRequest();
    // ParseComplexResponse on the answer SendRequest left, keeping the exchange's cause.
    void ParseSentAnswer();
    void ParseComplexResponse();

private:
    std::string SerializeRequestDocument() const;
    // Writes the body without a document when every name and text is plain; false otherwise.
    bool WritePlainRequest();
    // The answer as a standard SOAP stack writes it; false when it is not one.
    bool ReadEscapedResult();
    // The answer after "&lt;"/"&gt;" are turned back into markup, parsed once.
    void ReadReplacedMarkup();
    void ReadError(const AnswerReading& reading);
    void ReadResultElement(AnswerReading& reading);
    void ReleaseRequestDocument();
    // Overwrites every parameter's value, then drops them.
    void WipeParameters();

    XercesRuntime m_xmlRuntime;
    std::string m_serviceNamespace;
    std::string m_serviceUrl;
    std::string m_methodName;
    int32_t m_status = kNoUsableResult;
    std::string m_statusGuid;
    std::string m_responseText;
    platform::UrlParts m_urlParts;
    bool m_urlSplit = false;
    std::multimap<std::string, std::string> m_parameters;
    AnswerRecords m_records;
    std::map<std::string, std::string> m_resultAttributes;
    // Indices, not pointers: a second answer read into the same object moves the table.
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t m_openRecord = kNone;  // in document order
    size_t m_itemCursor = 0;      // the next item of the open record
    size_t m_cursorItem = kNone;  // the first item with the key given last, among all items
    xercesc::DOMDocument* m_requestDocument = nullptr;  // the request, when not written plainly
    std::string m_requestBody;                           // the request, written plainly
    bool m_formatThroughDocument = false;
    ServiceFailure m_lastFailure;
    Transport m_transport;
    Timings m_timings;
    const std::atomic<bool>* m_cancelled = nullptr;
    const platform::HttpsConnectionPool* m_connections = nullptr;
    size_t m_concurrentReadingFromBytes = kConcurrentReadingFromBytes;
};

} // namespace Korvane

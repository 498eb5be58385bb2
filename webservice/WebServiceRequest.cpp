// Building, serializing and posting the request of a WebServiceClient call.
#include "webservice/WebServiceClient.h"

#include "platform/Process.h"
#include "platform/SecretMemory.h"
#include "support/HalException.h"
#include "webservice/WipingMemory.h"

#include <korvane/LibrarySettings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {
namespace {

constexpr size_t kDefaultMaxAnswerBytes = size_t{64} << 20;

std::string ExceptionMessage(const XMLCh* message)
{
    try {
        return FromXmlText(message);
    } catch (...) {
        return {};
    }
}

size_t MaxAnswerBytes()
{
    const std::string text = LibrarySettings::Get(SettingName::MaxAnswerBytes);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) {
        return kDefaultMaxAnswerBytes;
    }
    const unsigned long long value = std::stoull(text);
    return value == 0 ? kDefaultMaxAnswerBytes : static_cast<size_t>(value);
}

struct SerializerDeleter {
    void operator()(DOMLSSerializer* serializer) const { serializer->release(); }
};
struct OutputDeleter {
    void operator()(DOMLSOutput* output) const { output->release(); }
};

bool IsPlainName(const std::string& name)
{
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) != 0 || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

// Printable ASCII: what the serializer writes as it stands, apart from the three escapes below.
bool IsPlainText(const std::string& text, bool inAttribute)
{
    return std::all_of(text.begin(), text.end(), [inAttribute](char c) {
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\'') return false;
        return !inAttribute || (c != '&' && c != '<' && c != '>');
    });
}

void AppendEscapedText(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
}

} // namespace

bool WebServiceClient::WritePlainRequest()
{
    if (!IsPlainName(m_methodName) || !IsPlainText(m_serviceNamespace, true)) return false;
    size_t bytes = 512 + m_serviceNamespace.size() + 2 * m_methodName.size();
    for (const auto& [name, value] : m_parameters) {
        if (!IsPlainName(name) || !IsPlainText(value, false)) return false;
        bytes += 2 * name.size() + value.size() + 16;
    }
    // What the document below serializes to: its attributes in name order, the method
    // element closed in its start tag when it has no parameters.
    std::string& out = m_requestBody;
    out.clear();
    out.reserve(bytes);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
           "<SOAP-ENV:Envelope xmlns:KvNS=\"";
    out += m_serviceNamespace;
    out += "\" xmlns:SOAP-ENC=\"http://www.w3.org/2003/05/soap-encoding\""
           " xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<SOAP-ENV:Body><KvNS:";
    out += m_methodName;
    if (m_parameters.empty()) {
        out += "/>";
    } else {
        out += '>';
        for (const auto& [name, value] : m_parameters) {
            // A value, even an empty one, is a text child: the element is never written empty.
            out += "<KvNS:";
            out += name;
            out += '>';
            AppendEscapedText(out, value);
            out += "</KvNS:";
            out += name;
            out += '>';
        }
        out += "</KvNS:";
        out += m_methodName;
        out += '>';
    }
    out += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return true;
}

void WebServiceClient::FormatRequest()
{
    try {
        ReleaseRequestDocument();
        m_requestBody.clear();
        // The request is written once, straight into its body; a name or text outside the
        // plain case is left to the document and its serializer.
        if (!m_formatThroughDocument && WritePlainRequest()) return;
        DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"Core");
        // The document holds the parameters (an enciphered password among them): its memory is
        // overwritten when it is released.
        m_requestDocument = implementation->createDocument(&WipingMemory::Instance());
        DOMDocument* document = m_requestDocument;

        DOMElement* envelope = document->createElement(u"SOAP-ENV:Envelope");
        envelope->setAttribute(u"xmlns:SOAP-ENV", u"http://www.w3.org/2003/05/soap-envelope");
        envelope->setAttribute(u"xmlns:SOAP-ENC", u"http://www.w3.org/2003/05/soap-encoding");
        envelope->setAttribute(u"xmlns:xsd", u"http://www.w3.org/2001/XMLSchema");
        envelope->setAttribute(u"xmlns:xsi", u"http://www.w3.org/2001/XMLSchema-instance");
        envelope->setAttribute(u"xmlns:KvNS", ToXmlText(m_serviceNamespace).c_str());
        document->appendChild(envelope);

        DOMElement* body = document->createElement(u"SOAP-ENV:Body");
        envelope->appendChild(body);
        DOMElement* method = document->createElement(ToXmlText("KvNS:" + m_methodName).c_str());
        body->appendChild(method);
        for (const auto& [name, value] : m_parameters) {
            DOMElement* parameter = document->createElement(ToXmlText("KvNS:" + name).c_str());
            std::u16string text = ToXmlText(value);
            parameter->setTextContent(text.c_str());
            platform::WipeSecret(text);
            method->appendChild(parameter);
        }
    } catch (const XMLException& e) {
        throw new HalException("[WebServiceClient::FormatRequest]-XMLException: " + ExceptionMessage(e.getMessage()));
    } catch (const DOMXPathException& e) {
        throw new HalException("[WebServiceClient::FormatRequest]-DOMXPathException: " + ExceptionMessage(e.getMessage()));
    } catch (const DOMException& e) {
        throw new HalException("[WebServiceClient::FormatRequest]-DOMException: " + ExceptionMessage(e.getMessage()));
    } catch (...) {
        throw new HalException(platform::LastErrorNumber(), "[WebServiceClient::FormatRequest]-Unhandled Exception GetLastError =");
    }
}

std::string WebServiceClient::SerializeRequest()
{
    FormatRequest();
    return m_requestDocument != nullptr ? SerializeRequestDocument() : m_requestBody;
}

std::string WebServiceClient::SerializeRequestDocument() const
{
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    // The serializer's buffers and the body hold the parameters too: overwritten when freed.
    xercesc::MemoryManager* const memory = &WipingMemory::Instance();
    std::unique_ptr<DOMLSSerializer, SerializerDeleter> serializer(
        static_cast<DOMImplementationLS*>(implementation)->createLSSerializer(memory));
    serializer->getDomConfig()->setParameter(XMLUni::fgDOMWRTDiscardDefaultContent, true);
    // The body is UTF-8, as its content type says, and its declaration says so too.
    MemBufFormatTarget target(1023, memory);
    std::unique_ptr<DOMLSOutput, OutputDeleter> output(static_cast<DOMImplementationLS*>(implementation)->createLSOutput(memory));
    output->setEncoding(u"UTF-8");
    output->setByteStream(&target);
    serializer->write(m_requestDocument, output.get());
    return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

void WebServiceClient::SendRequest()
{
    platform::HttpsPostAnswer answer;
    try {
        if (!m_urlSplit) {
            m_lastFailure.errorText = "the service URL could not be split: " + m_serviceUrl;
            throw new HalException("[WebServiceClient::SendRequest]- hConnection Failed");
        }
        platform::HttpsPostRequest request;
        request.url = m_serviceUrl;
        request.body = m_requestDocument != nullptr ? SerializeRequestDocument() : std::move(m_requestBody);
        request.headers = {
            "User-Agent: WebServiceClient",
            // SOAP 1.2 carries the action as a parameter of its media type.
            "Content-Type: application/soap+xml; charset=utf-8; action=\"" + m_serviceNamespace + "/" + m_methodName + "\"",
        };
        request.caBundle = LibrarySettings::Get(SettingName::CaBundle);
        request.connectTimeoutMs = m_timings.httpConnectTimeoutMs;
        request.receiveTimeoutMs = m_timings.httpReceiveTimeoutMs;
        request.deadlineMs = m_timings.httpCallDeadlineMs;
        request.minBytesPerSecond = m_timings.httpMinBytesPerSecond;
        request.rateWindowMs = m_timings.httpRateWindowMs;
        request.cancelled = m_cancelled;
        request.connections = m_connections;
        request.maxAnswerBytes = MaxAnswerBytes();

        answer = m_transport ? m_transport(request) : platform::HttpsPost(request);
        platform::WipeSecret(request.body);  // sent: its secrets are no longer needed
        const bool succeeded = answer.result == platform::HttpsPostResult::Ok && answer.httpStatus >= 200 && answer.httpStatus < 300;
        m_lastFailure = succeeded ? ServiceFailure{} : ServiceFailure{answer.errorText, answer.httpStatus, answer.errorNumber};
        switch (answer.result) {
        case platform::HttpsPostResult::Ok:
        case platform::HttpsPostResult::ReadFailed:  // the part that arrived is parsed
            break;
        case platform::HttpsPostResult::SetupFailed:
            throw new HalException("[WebServiceClient::SendRequest]- hInternet Failed");
        case platform::HttpsPostResult::BadUrl:
            throw new HalException("[WebServiceClient::SendRequest]- hHttpRequest Failed");
        case platform::HttpsPostResult::SendFailed:
            throw new HalException("[WebServiceClient::SendRequest]- HttpSendRequestA Failed");
        case platform::HttpsPostResult::AnswerTooLarge:
            throw new HalException("[WebServiceClient::SendRequest]-Answer Larger Than " + std::to_string(request.maxAnswerBytes) +
                                   " Bytes (MAX_ANSWER_BYTES)");
        }
    } catch (HalException*) {
        throw;
    } catch (...) {
        const int lastError = answer.errorNumber != 0 ? answer.errorNumber : platform::LastErrorNumber();
        throw new HalException("[WebServiceClient::SendRequest]-Unhandled Exception LastError(" + std::to_string(lastError) + ")");
    }
    // The answer's bytes as they came; the parse takes them as text (AnswerAsText).
    m_responseText = std::move(answer.body);
}

void WebServiceClient::ParseSentAnswer()
{
    // An answer that the exchange ended before its end (its cause given) is parsed as far as
    // it got; whatever that finds, the failure stays the exchange's: its cause in libcurl's
    // words and its HTTP status, not the parse of a body cut short.
    const ServiceFailure exchange = m_lastFailure;
    try {
        ParseComplexResponse();
    } catch (HalException*) {
        if (!exchange.errorText.empty()) m_lastFailure = exchange;
        throw;
    }
}

} // namespace Korvane

// Reading the answer of a WebServiceClient call: the markup replacement and the reading into
// status, result attributes and records, as a stream. The answer is outside input: no document
// type declaration is accepted, no entity is resolved outside the answer, nothing is loaded.
#include "webservice/WebServiceClient.h"

#include "support/HalException.h"
#include "webservice/AnswerEncoding.h"
#include "webservice/AnswerStreamHandler.h"
#include "webservice/ResultTextPipe.h"
#include "webservice/SafeXmlStreamReader.h"

#include <exception>
#include <iterator>
#include <system_error>
#include <thread>

namespace Korvane {
namespace {

const char* const kParseFailure = "[WebServiceClient::ParseComplexResponse]-Unhandled Exception ...";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    if (text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    for (size_t hit; (hit = text.find(from, start)) != std::string::npos; start = hit + from.size()) {
        out.append(text, start, hit - start);
        out.append(to);
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

// The answer read as an envelope whose <Method>Result element holds the result; the text in
// that element, if any, goes to resultText.
AnswerReading ReadEnvelope(SafeXmlStreamReader& reader, const std::string& text, const std::u16string& resultName,
                           ResultTextPipe* resultText = nullptr)
{
    AnswerReading reading;
    AnswerStreamHandler handler(AnswerStreamHandler::ResultAt::FirstChildOfResult, resultName, reading, resultText);
    reader.Read(text, "WebServiceClient", handler);
    return reading;
}

// The result text read as a document whose own element carries the result.
AnswerReading ReadResultDocument(SafeXmlStreamReader& reader, const ResultTextPipe& text, const std::u16string& resultName,
                                 size_t budgetBytes)
{
    AnswerReading reading;
    AnswerStreamHandler handler(AnswerStreamHandler::ResultAt::DocumentElement, resultName, reading);
    reader.Read(text.Source(), handler, budgetBytes);
    return reading;
}

// Rethrows what a reading threw, unless it found the text not well formed: then false.
bool WellFormedUnlessRethrown(const std::exception_ptr& failure)
{
    if (!failure) return true;
    try {
        std::rethrow_exception(failure);
    } catch (const XmlNotWellFormed&) {
        return false;
    }
}

} // namespace

std::string WebServiceClient::ReplaceEscapedMarkup(std::string text)
{
    ReplaceAll(text, "&gt;", ">");
    ReplaceAll(text, "&lt;", "<");
    return text;
}

void WebServiceClient::ReadAnswer(const std::string& answerText)
{
    m_responseText = answerText;
    ParseComplexResponse();
}

void WebServiceClient::ReadError(const AnswerReading& reading)
{
    m_status = LeadingDecimal(reading.errorStatus);
    if (m_status == 77) m_statusGuid = reading.errorGuid;
}

void WebServiceClient::ReadResultElement(AnswerReading& reading)
{
    m_status = reading.status;
    if (m_status != 0) return;  // a failed answer gives neither attributes nor records
    m_resultAttributes.insert(std::make_move_iterator(reading.attributes.begin()),
                              std::make_move_iterator(reading.attributes.end()));
    m_records.Append(std::move(reading.records));
}

bool WebServiceClient::ReadEscapedResult()
{
    // A standard SOAP stack sends the result document as the text of the Result element,
    // escaped once: the envelope's reading gives that text back, and it is read in its turn.
    // A large answer has both read at once: the envelope on a thread of its own, the result
    // document (and so the records, which stay with the caller's memory) here.
    // Read in turn, the two readings share one reader: it is set up once per answer.
    const std::u16string resultName = ToXmlText(m_methodName + "Result");
    ResultTextPipe resultText;
    AnswerReading envelope;
    AnswerReading result;
    std::exception_ptr envelopeFailure;
    std::exception_ptr resultFailure;
    SafeXmlStreamReader reader;
    auto readEnvelope = [&](SafeXmlStreamReader& envelopeReader) {
        try {
            envelope = ReadEnvelope(envelopeReader, m_responseText, resultName, &resultText);
        } catch (...) {
            envelopeFailure = std::current_exception();
        }
        resultText.Close();
    };
    auto readResult = [&] {
        try {
            result = ReadResultDocument(reader, resultText, resultName, XmlParseBudget(m_responseText.size()));
        } catch (...) {
            resultFailure = std::current_exception();
        }
    };
    bool resultRead = false;
    if (m_responseText.size() >= m_concurrentReadingFromBytes) {
        std::jthread envelopeReading;  // joined below, and by its destructor on any way out
        try {
            envelopeReading = std::jthread([&] {
                SafeXmlStreamReader envelopeReader;
                readEnvelope(envelopeReader);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the two readings in turn.
        }
        if (envelopeReading.joinable()) {
            readResult();
            envelopeReading.join();
            resultRead = true;
        }
    }
    if (!resultRead) readEnvelope(reader);

    // An envelope that is not well formed was built without escaping: the replacement rule.
    if (!WellFormedUnlessRethrown(envelopeFailure)) return false;
    if (envelope.errorFound) {
        ReadError(envelope);
        return true;
    }
    if (!envelope.resultFound) {
        m_status = kNoUsableResult;
        return true;
    }
    switch (envelope.resultFirstChild) {
    case AnswerReading::FirstChild::None:
        return true;
    case AnswerReading::FirstChild::Element:
        ReadResultElement(envelope);
        return true;
    case AnswerReading::FirstChild::Other:
        break;
    }
    if (!resultRead) readResult();
    // A result text that is no document: the replacement rule too.
    if (!WellFormedUnlessRethrown(resultFailure) || !result.resultElementFound) return false;
    if (result.errorFound) {
        ReadError(result);
        return true;
    }
    ReadResultElement(result);
    return true;
}

void WebServiceClient::ReadReplacedMarkup()
{
    // A service that writes its result without escaping it first: "&lt;" and "&gt;" turn back
    // into markup and the answer is read once.
    SafeXmlStreamReader reader;
    AnswerReading reading = ReadEnvelope(reader, ReplaceEscapedMarkup(m_responseText), ToXmlText(m_methodName + "Result"));
    if (reading.errorFound) {
        ReadError(reading);
        return;
    }
    if (!reading.resultFound) {
        m_status = kNoUsableResult;
        return;
    }
    if (reading.resultFirstChild != AnswerReading::FirstChild::Element) return;
    ReadResultElement(reading);
}

void WebServiceClient::ParseComplexResponse()
{
    try {
        m_responseText = AnswerAsText(std::move(m_responseText));
        // A SOAP message carries no document type declaration. The parser refuses one
        // whatever the encoding; this look for the plain bytes spares it the work.
        if (m_responseText.find("<!DOCTYPE") != std::string::npos) {
            m_lastFailure.errorText = "the answer carries a document type declaration";
            throw new HalException(kParseFailure);
        }
        if (!ReadEscapedResult()) ReadReplacedMarkup();
    } catch (HalException*) {
        throw;
    } catch (const XmlDoctypeRefused&) {
        m_lastFailure.errorText = "the answer carries a document type declaration";
        throw new HalException(kParseFailure);
    } catch (const XmlEntityRefused&) {
        m_lastFailure.errorText = "the answer asks for an entity from outside";
        throw new HalException(kParseFailure);
    } catch (const XmlMemoryBudgetExceeded&) {
        m_lastFailure.errorText = "the answer needs more memory to read than its size allows";
        throw new HalException(kParseFailure);
    } catch (const XmlNotWellFormed& e) {
        m_lastFailure.errorText = e.reason;
        throw new HalException(kParseFailure);
    } catch (...) {
        throw new HalException(kParseFailure);
    }
}

} // namespace Korvane

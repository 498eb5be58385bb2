/*
 * Turns parser events into an AnswerReading by comparing the depth of open elements with a few
 * remembered depths. startElement finds the result and the element that carries it; below that
 * element, level 1 is a record, level 2 an item and level 3 a field, so with the carrier at depth
 * 4 a field is at 7. endElement closes them in reverse, and the other events add text or fields to
 * the open item. Names, keys and texts go straight into the record table's buffer, so the order of
 * events is the order in which that table is built.
 */
#include "webservice/AnswerStreamHandler.h"

#include "webservice/ResultTextPipe.h"

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TranscodingException.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {
namespace {

// Code units turned into UTF-8 at a time; a UTF-16 code unit gives at most three bytes.
constexpr size_t kTranscodeChunk = 16384;
constexpr size_t kUtf8BytesPerUnit = 3;

bool IsLeadingSurrogate(XMLCh unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

} // namespace

// XMLPlatformUtils::Initialize must have run, since it sets up fgTransService. The reading and the
// pipe are held by reference and pointer, so both must outlive the handler's use.
AnswerStreamHandler::AnswerStreamHandler(ResultAt where, std::u16string resultName, AnswerReading& reading,
                                         ResultTextPipe* resultText)
    : m_where(where), m_resultName(std::move(resultName)), m_reading(reading), m_resultText(resultText)
{
    XMLTransService::Codes code = XMLTransService::Ok;
    m_toUtf8.reset(XMLPlatformUtils::fgTransService->makeNewTranscoderFor(XMLRecognizer::UTF_8, code, kTranscodeChunk));
    if (m_toUtf8 == nullptr) throw TranscodingException(__FILE__, __LINE__, XMLExcepts::Trans_CantCreateCvtrFor);
}

AnswerStreamHandler::~AnswerStreamHandler() = default;

void AnswerStreamHandler::Append(std::string& out, const XMLCh* text, size_t length)
{
    // Most of an answer is ASCII, which needs no transcoder: a leading run of it is narrowed
    // unit by unit straight into the text, and the transcoder takes over from the first other
    // character.
    {
        // The text is grown by one byte per unit and then cut back to the run's length. For "aé"
        // the run is 1, and the two bytes of "é" come from the transcoder below.
        const size_t start = out.size();
        out.resize(start + length);
        char* to = out.data() + start;
        size_t run = 0;
        while (run < length && text[run] < 0x80) {
            to[run] = static_cast<char>(text[run]);
            ++run;
        }
        out.resize(start + run);
        text += run;
        length -= run;
    }
    while (length > 0) {
        size_t chunk = std::min(length, kTranscodeChunk);
        // A surrogate pair stays in one chunk.
        if (chunk < length && chunk > 1 && IsLeadingSurrogate(text[chunk - 1])) --chunk;
        // Three bytes per unit is the worst case, so the chunk cannot run out of room; the unused
        // rest is cut off after the call.
        const size_t start = out.size();
        out.resize(start + chunk * kUtf8BytesPerUnit);
        XMLSize_t eaten = 0;
        const XMLSize_t written = m_toUtf8->transcodeTo(text, chunk, reinterpret_cast<XMLByte*>(out.data() + start),
                                                        chunk * kUtf8BytesPerUnit, eaten, XMLTranscoder::UnRep_Throw);
        out.resize(start + written);
        if (eaten == 0) break;
        text += eaten;
        length -= eaten;
    }
}

std::string AnswerStreamHandler::Text(const XMLCh* text)
{
    std::string out;
    if (text != nullptr) Append(out, text, XMLString::stringLen(text));
    return out;
}

std::string AnswerStreamHandler::AttributeText(const Attributes& attributes, const XMLCh* name)
{
    return Text(attributes.getValue(name));
}

// m_itemOpen is needed beside the depth test: with no carrier m_carrierDepth is -1, and the
// document element at depth 1 would match -1 + 2.
bool AnswerStreamHandler::AtItemLevel() const
{
    return m_itemOpen && m_skipDepth < 0 && m_fieldDepth < 0 && m_depth == m_carrierDepth + 2;
}

// BeginField also closes the field before it and takes start as that field's end, so the name has
// to be written first.
void AnswerStreamHandler::AddField(const XMLCh* name)
{
    std::string& text = m_reading.records.Text();
    const size_t start = text.size();
    Append(text, name, XMLString::stringLen(name));
    m_reading.records.BeginField(start);
}

void AnswerStreamHandler::AddField(const char* name)
{
    std::string& text = m_reading.records.Text();
    const size_t start = text.size();
    text.append(name);
    m_reading.records.BeginField(start);
}

// This ends the text run at any depth, because text after a comment or the like is a new run:
// text, a comment and more text in an item give three fields.
void AnswerStreamHandler::OtherChildStarts()
{
    m_textRunOpen = false;
    if (m_resultDepth >= 0 && m_depth == m_resultDepth && m_reading.resultFirstChild == AnswerReading::FirstChild::None) {
        m_reading.resultFirstChild = AnswerReading::FirstChild::Other;
    }
}

void AnswerStreamHandler::startElement(const XMLCh* const, const XMLCh* const localName, const XMLCh* const,
                                       const Attributes& attributes)
{
    ++m_depth;
    m_textRunOpen = false;
    const std::u16string_view name(localName);

    if (!m_reading.errorFound && name == u"Error") {
        m_reading.errorFound = true;
        m_reading.errorStatus = AttributeText(attributes, u"Status");
        m_reading.errorGuid = AttributeText(attributes, u"StatusGuid");
    }

    bool carriesResult = false;
    // The result is carried by an element that is the very first child. White space before it
    // already counts as a child and sets Other, so a later element is not taken.
    if (m_resultDepth >= 0 && m_depth == m_resultDepth + 1 &&
        m_reading.resultFirstChild == AnswerReading::FirstChild::None) {
        m_reading.resultFirstChild = AnswerReading::FirstChild::Element;
        carriesResult = m_where == ResultAt::FirstChildOfResult;
    }
    if (m_where == ResultAt::FirstChildOfResult && !m_reading.resultFound && name == m_resultName) {
        m_reading.resultFound = true;
        m_resultDepth = m_depth;
    }
    if (m_where == ResultAt::DocumentElement && m_depth == 1) carriesResult = true;

    if (carriesResult) {
        m_reading.resultElementFound = true;
        m_reading.status = LeadingDecimal(AttributeText(attributes, u"Status"));
        // m_carrierDepth stays -1 here, which keeps the whole subtree out of the records.
        if (m_reading.status != 0) return;  // a failed answer gives neither attributes nor records
        m_carrierDepth = m_depth;
        for (XMLSize_t i = 0; i < attributes.getLength(); ++i) {
            m_reading.attributes.emplace(Text(attributes.getQName(i)), Text(attributes.getValue(i)));
        }
        return;
    }
    if (m_carrierDepth < 0 || m_skipDepth >= 0 || m_fieldDepth >= 0) return;

    const int level = m_depth - m_carrierDepth;
    switch (level) {
    case 1:  // a record
    case 2: {  // an item of the open record
        const XMLCh* key = attributes.getValue(u"Key");
        // The whole subtree is passed over until endElement comes back to this depth, so keyed
        // elements under an unkeyed one are not read.
        if (key == nullptr) {
            m_skipDepth = m_depth;
            return;
        }
        std::string& text = m_reading.records.Text();
        const size_t start = text.size();
        Append(text, key, XMLString::stringLen(key));
        if (level == 1) {
            m_reading.records.BeginRecord(start);
        } else {
            m_itemOpen = true;
            m_reading.records.BeginItem(start);
        }
        return;
    }
    case 3:
        AddField(localName);
        m_fieldDepth = m_depth;
        return;
    default:
        return;
    }
}

void AnswerStreamHandler::endElement(const XMLCh* const, const XMLCh* const, const XMLCh* const)
{
    // m_depth still counts the closing element here. Fields and skipped elements are tested first,
    // so the end of an unkeyed record does not reach EndRecord, which would store a record that
    // was never begun.
    if (m_depth == m_fieldDepth) {
        m_fieldDepth = -1;
    } else if (m_depth == m_skipDepth) {
        m_skipDepth = -1;
    } else if (m_carrierDepth >= 0 && m_skipDepth < 0 && m_fieldDepth < 0) {
        switch (m_depth - m_carrierDepth) {
        case 2:
            m_reading.records.EndItem();
            m_itemOpen = false;
            break;
        case 1:
            m_reading.records.EndRecord();
            break;
        case 0:
            m_carrierDepth = -1;
            break;
        default:
            break;
        }
    }
    if (m_depth == m_resultDepth) m_resultDepth = -1;
    --m_depth;
    m_textRunOpen = false;
}

void AnswerStreamHandler::characters(const XMLCh* const chars, const XMLSize_t length)
{
    // An empty run must not count as the result's first child or open a field.
    if (length == 0) return;
    if (m_resultDepth >= 0) {
        if (m_depth == m_resultDepth && m_reading.resultFirstChild == AnswerReading::FirstChild::None) {
            m_reading.resultFirstChild = AnswerReading::FirstChild::Other;
        }
        if (m_reading.resultFirstChild == AnswerReading::FirstChild::Other && m_resultText != nullptr) {
            m_resultText->Append(chars, length);
        }
    }
    if (m_fieldDepth >= 0) {
        Append(m_reading.records.Text(), chars, length);  // a field element's text content
        return;
    }
    if (!AtItemLevel()) return;
    // The parser may deliver one text in several calls; "ab" and "cd" make a single "#text" field
    // "abcd". Inside CDATA the field was opened by startCDATA.
    if (!m_inCData && !m_textRunOpen) {
        AddField("#text");
        m_textRunOpen = true;
    }
    Append(m_reading.records.Text(), chars, length);
}

void AnswerStreamHandler::ignorableWhitespace(const XMLCh* const chars, const XMLSize_t length)
{
    characters(chars, length);
}

void AnswerStreamHandler::processingInstruction(const XMLCh* const target, const XMLCh* const data)
{
    OtherChildStarts();
    if (!AtItemLevel()) return;
    AddField(target);
    if (data != nullptr) Append(m_reading.records.Text(), data, XMLString::stringLen(data));
}

void AnswerStreamHandler::comment(const XMLCh* const chars, const XMLSize_t length)
{
    OtherChildStarts();
    if (!AtItemLevel()) return;
    AddField("#comment");
    Append(m_reading.records.Text(), chars, length);
}

// The parser reports CDATA and comments through the lexical handler, so this object has to be
// registered there too. Opening the field here gives an empty section a field as well.
void AnswerStreamHandler::startCDATA()
{
    OtherChildStarts();
    m_inCData = true;
    if (AtItemLevel()) AddField("#cdata-section");
}

void AnswerStreamHandler::endCDATA()
{
    m_inCData = false;
    m_textRunOpen = false;
}

} // namespace Korvane

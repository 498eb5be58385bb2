// Reading the answer of a WebServiceClient call: the markup replacement and the parse into
// status, result attributes and records. The answer is outside input: no document type
// declaration is accepted, no entity is resolved outside the answer, nothing is loaded.
#include "webservice/WebServiceClient.h"

#include "support/HalException.h"
#include "webservice/SafeXmlParser.h"

#include <memory>
#include <xercesc/dom/DOM.hpp>

XERCES_CPP_NAMESPACE_USE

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

std::string Attribute(const DOMElement* element, const XMLCh* name)
{
    return FromXmlText(element->getAttribute(name));
}

// Answers of any conformant service are read whether their elements carry a prefix or not.
std::string NodeName(const DOMNode* node)
{
    if (node->getNodeType() == DOMNode::ELEMENT_NODE && node->getLocalName() != nullptr) {
        return FromXmlText(node->getLocalName());
    }
    return FromXmlText(node->getNodeName());
}

const DOMElement* KeyedElement(const DOMNode* node)
{
    if (node->getNodeType() != DOMNode::ELEMENT_NODE) return nullptr;
    const auto* element = static_cast<const DOMElement*>(node);
    return element->hasAttribute(u"Key") ? element : nullptr;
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

namespace {

// The first element named by the method plus "Result", or null.
const DOMElement* ResultElement(const DOMDocument* document, const std::u16string& resultName)
{
    const DOMNodeList* found = document->getElementsByTagNameNS(u"*", resultName.c_str());
    return found->getLength() == 0 ? nullptr : static_cast<const DOMElement*>(found->item(0));
}

const DOMElement* ErrorElement(const DOMDocument* document)
{
    const DOMNodeList* found = document->getElementsByTagNameNS(u"*", u"Error");
    return found->getLength() == 0 ? nullptr : static_cast<const DOMElement*>(found->item(0));
}

} // namespace

void WebServiceClient::ReadError(const DOMElement* error)
{
    m_status = LeadingDecimal(Attribute(error, u"Status"));
    if (m_status == 77) m_statusGuid = Attribute(error, u"StatusGuid");
}

bool WebServiceClient::ReadEscapedResult()
{
    // A standard SOAP stack sends the result document as the text of the Result element,
    // escaped once: the envelope's parse gives that text back, and it is parsed in its turn.
    SafeXmlParser envelopeParser;
    const DOMDocument* envelope = nullptr;
    try {
        envelope = envelopeParser.Parse(m_responseText, "WebServiceClient");
    } catch (const SafeXmlParser::NotWellFormed&) {
        return false;  // an envelope built without escaping: read by the replacement rule
    }
    if (envelope == nullptr) return false;
    if (const DOMElement* error = ErrorElement(envelope)) {
        ReadError(error);
        return true;
    }
    const DOMElement* result = ResultElement(envelope, ToXmlText(m_methodName + "Result"));
    if (result == nullptr) {
        m_status = kNoUsableResult;
        return true;
    }
    const DOMNode* first = result->getFirstChild();
    if (first == nullptr) return true;
    if (first->getNodeType() == DOMNode::ELEMENT_NODE) {
        ReadResultElement(static_cast<const DOMElement*>(first));
        return true;
    }
    SafeXmlParser resultParser;
    const DOMDocument* document = nullptr;
    try {
        document = resultParser.Parse(FromXmlText(result->getTextContent()), "WebServiceClientResult");
    } catch (const SafeXmlParser::NotWellFormed&) {
        return false;  // the text is no document: read by the replacement rule
    }
    if (document == nullptr || document->getDocumentElement() == nullptr) return false;
    if (const DOMElement* error = ErrorElement(document)) {
        ReadError(error);
        return true;
    }
    ReadResultElement(document->getDocumentElement());
    return true;
}

void WebServiceClient::ReadReplacedMarkup()
{
    // A service that writes its result without escaping it first: "&lt;" and "&gt;" turn back
    // into markup and the answer is parsed once.
    SafeXmlParser parser;
    const DOMDocument* document = parser.Parse(ReplaceEscapedMarkup(m_responseText), "WebServiceClient");
    if (document == nullptr) throw new HalException(kParseFailure);
    if (const DOMElement* error = ErrorElement(document)) {
        ReadError(error);
        return;
    }
    const DOMElement* result = ResultElement(document, ToXmlText(m_methodName + "Result"));
    if (result == nullptr) {
        m_status = kNoUsableResult;
        return;
    }
    const DOMNode* first = result->getFirstChild();
    if (first == nullptr || first->getNodeType() != DOMNode::ELEMENT_NODE) return;
    ReadResultElement(static_cast<const DOMElement*>(first));
}

void WebServiceClient::ParseComplexResponse()
{
    try {
        // A SOAP message carries no document type declaration. The parser refuses one
        // whatever the encoding; this look for the plain bytes spares it the work.
        if (m_responseText.find("<!DOCTYPE") != std::string::npos) {
            m_lastFailure.errorText = "the answer carries a document type declaration";
            throw new HalException(kParseFailure);
        }
        if (!ReadEscapedResult()) ReadReplacedMarkup();
    } catch (HalException*) {
        throw;
    } catch (const SafeXmlParser::DoctypeRefused&) {
        m_lastFailure.errorText = "the answer carries a document type declaration";
        throw new HalException(kParseFailure);
    } catch (const SafeXmlParser::EntityRefused&) {
        m_lastFailure.errorText = "the answer asks for an entity from outside";
        throw new HalException(kParseFailure);
    } catch (const SafeXmlParser::MemoryBudgetExceeded&) {
        m_lastFailure.errorText = "the answer needs more memory to read than its size allows";
        throw new HalException(kParseFailure);
    } catch (const SafeXmlParser::NotWellFormed& e) {
        m_lastFailure.errorText = e.reason;
        throw new HalException(kParseFailure);
    } catch (...) {
        throw new HalException(kParseFailure);
    }
}

void WebServiceClient::ReadResultElement(const DOMElement* result)
{
    m_status = LeadingDecimal(Attribute(result, u"Status"));
    if (m_status != 0) return;  // a failed answer gives neither attributes nor records

    const DOMNamedNodeMap* attributes = result->getAttributes();
    for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
        const DOMNode* attribute = attributes->item(i);
        m_resultAttributes.emplace(FromXmlText(attribute->getNodeName()), FromXmlText(attribute->getNodeValue()));
    }
    for (const DOMNode* recordNode = result->getFirstChild(); recordNode != nullptr; recordNode = recordNode->getNextSibling()) {
        const DOMElement* record = KeyedElement(recordNode);
        if (record == nullptr) continue;
        ItemMap items;
        for (const DOMNode* itemNode = record->getFirstChild(); itemNode != nullptr; itemNode = itemNode->getNextSibling()) {
            const DOMElement* item = KeyedElement(itemNode);
            if (item == nullptr) continue;
            FieldMap fields;
            for (const DOMNode* field = item->getFirstChild(); field != nullptr; field = field->getNextSibling()) {
                fields.emplace(NodeName(field), FromXmlText(field->getTextContent()));
            }
            items.emplace(Attribute(item, u"Key"), std::move(fields));
        }
        m_records.emplace(Attribute(record, u"Key"), std::move(items));
    }
}

} // namespace Korvane

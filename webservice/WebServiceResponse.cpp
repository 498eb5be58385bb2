// Reading the answer of a WebServiceClient call: the markup replacement and the parse into
// status, result attributes and records. The answer is outside input: no document type
// declaration is accepted, no entity is resolved outside the answer, nothing is loaded.
#include "webservice/WebServiceClient.h"

#include "support/HalException.h"
#include "webservice/SafeXmlParser.h"

#include <memory>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLException.hpp>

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
    m_responseText = ReplaceEscapedMarkup(answerText);
    ParseComplexResponse();
}

void WebServiceClient::ParseComplexResponse()
{
    try {
        // A SOAP message carries no document type declaration; one in an answer is refused
        // before the parser sees it, so no entity of it is ever declared or expanded.
        if (m_responseText.find("<!DOCTYPE") != std::string::npos) {
            m_lastFailure.errorText = "the answer carries a document type declaration";
            throw new HalException(kParseFailure);
        }
        SafeXmlParser parser;
        const DOMDocument* document = parser.Parse(m_responseText, "WebServiceClient");
        if (document == nullptr) throw new HalException(kParseFailure);

        const DOMNodeList* errorElements = document->getElementsByTagNameNS(u"*", u"Error");
        if (errorElements->getLength() > 0) {
            const auto* error = static_cast<const DOMElement*>(errorElements->item(0));
            m_status = LeadingDecimal(Attribute(error, u"Status"));
            if (m_status == 77) m_statusGuid = Attribute(error, u"StatusGuid");
            return;
        }
        const std::u16string resultName = ToXmlText(m_methodName + "Result");
        const DOMNodeList* resultElements = document->getElementsByTagNameNS(u"*", resultName.c_str());
        if (resultElements->getLength() == 0) {
            m_status = kNoUsableResult;
            return;
        }
        const DOMNode* first = resultElements->item(0)->getFirstChild();
        if (first == nullptr || first->getNodeType() != DOMNode::ELEMENT_NODE) return;
        ReadResultElement(static_cast<const DOMElement*>(first));
    } catch (HalException*) {
        throw;
    } catch (const SAXParseException& e) {
        m_lastFailure.errorText = "line " + std::to_string(e.getLineNumber()) + ": " + FromXmlText(e.getMessage());
        throw new HalException(kParseFailure);
    } catch (const XMLException& e) {
        m_lastFailure.errorText = FromXmlText(e.getMessage());
        throw new HalException(kParseFailure);
    } catch (const DOMException& e) {
        m_lastFailure.errorText = FromXmlText(e.getMessage());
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

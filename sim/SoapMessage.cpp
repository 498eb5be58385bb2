/*
 * Reads SOAP 1.2 requests into a method name with its parameters, and writes the answers and
 * faults that go back. ReadSoapRequest walks the parsed document from envelope to body to method,
 * and turns each refusal into a reason and a fault code that suit SoapFault. On the way out,
 * ResultMarkup builds the result document piece by piece, and SoapAnswer then embeds that finished
 * markup as text inside the envelope. Values are therefore escaped twice under the standard
 * setting: once as they enter the markup, once with the markup as a whole.
 */
#include "sim/SoapMessage.h"

#include "sim/SafeXmlParser.h"
#include "webservice/XercesRuntime.h"

#include <xercesc/dom/DOM.hpp>
#include <xercesc/util/XMLException.hpp>

XERCES_CPP_NAMESPACE_USE

namespace Korvane::sim {
namespace {

// Thrown and caught within ReadSoapRequest, so a check at any depth can end the reading with its
// own reason. The code is "Sender" unless the throw names another.
struct RequestRefused {
    std::string reason;
    const char* faultCode = "Sender";
};


std::string Text(const XMLCh* text)
{
    // Xerces gives a null namespace for an element that has none; as an empty string it simply
    // fails the comparisons.
    return text == nullptr ? std::string() : FromXmlText(text);
}

const DOMElement* FirstElementChild(const DOMNode* node)
{
    // Skips the whitespace and comments between elements, so an indented request reads the same as
    // a compact one.
    for (const DOMNode* child = node->getFirstChild(); child != nullptr; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<const DOMElement*>(child);
    }
    return nullptr;
}

const DOMElement* NextElementSibling(const DOMNode* node)
{
    for (const DOMNode* next = node->getNextSibling(); next != nullptr; next = next->getNextSibling()) {
        if (next->getNodeType() == DOMNode::ELEMENT_NODE) return static_cast<const DOMElement*>(next);
    }
    return nullptr;
}

bool IsSoapElement(const DOMElement* element, const char* localName)
{
    return element != nullptr && Text(element->getNamespaceURI()) == kSoap12EnvelopeNamespace &&
           Text(element->getLocalName()) == localName;
}

// A header block the service must process (mustUnderstand "true" or "1"): it knows none.
const DOMElement* BlockToUnderstand(const DOMElement* header)
{
    for (const DOMElement* block = FirstElementChild(header); block != nullptr; block = NextElementSibling(block)) {
        // Looked up by namespace, so the sender may use any prefix. A missing attribute gives an
        // empty value and the block is passed over.
        const std::string value = Text(block->getAttributeNS(ToXmlText(kSoap12EnvelopeNamespace).c_str(), u"mustUnderstand"));
        if (value == "true" || value == "1") return block;
    }
    return nullptr;
}

// The result document as the text of an element: escaped once, as a standard SOAP stack
// writes it, or with only "<" and ">" replaced, as some services do.
void AppendResultText(std::string& out, const std::string& markup, ResultEscaping escaping)
{
    for (char c : markup) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&' && escaping == ResultEscaping::Standard) out += "&amp;";
        else out += c;
    }
}

} // namespace

std::string SoapRequest::Parameter(const std::string& name) const
{
    // An absent parameter and an empty one look the same to the caller.
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

bool ReadSoapRequest(const std::string& body, SoapRequest& request, std::string& error, std::string& faultCode)
{
    // Set up front because only RequestRefused brings its own code; the other failures below keep
    // this one.
    faultCode = "Sender";
    try {
        // A SOAP message has no document type declaration; refusing one keeps every entity out.
        if (body.find("<!DOCTYPE") != std::string::npos) throw RequestRefused{"the request carries a document type declaration"};
        SafeXmlParser parser;
        const DOMDocument* document = parser.Parse(body, "AccountServiceRequest");
        const DOMElement* envelope = document == nullptr ? nullptr : document->getDocumentElement();
        // Tested before the general check so that an envelope of another SOAP version, such as
        // 1.1, is answered with "VersionMismatch". A root with any other name falls through to the
        // plain "Sender" refusal.
        if (envelope != nullptr && Text(envelope->getLocalName()) == "Envelope" && !IsSoapElement(envelope, "Envelope")) {
            throw RequestRefused{"the envelope is not in the SOAP 1.2 namespace", "VersionMismatch"};
        }
        if (!IsSoapElement(envelope, "Envelope")) throw RequestRefused{"the document is not a SOAP 1.2 envelope"};
        const DOMElement* soapBody = FirstElementChild(envelope);
        // Steps over header elements until something else appears. That element has to be the
        // body, so a foreign element ahead of it is refused as a missing body.
        while (soapBody != nullptr && IsSoapElement(soapBody, "Header")) {
            if (const DOMElement* block = BlockToUnderstand(soapBody)) {
                throw RequestRefused{"the header block " + Text(block->getLocalName()) + " is not understood", "MustUnderstand"};
            }
            soapBody = NextElementSibling(soapBody);
        }
        if (!IsSoapElement(soapBody, "Body")) throw RequestRefused{"the envelope has no body"};
        const DOMElement* method = FirstElementChild(soapBody);
        if (method == nullptr) throw RequestRefused{"the body names no method"};
        if (NextElementSibling(method) != nullptr) throw RequestRefused{"the body holds more than one method element"};

        // Filled separately and moved out only at the end, so a refused request leaves the
        // caller's object as it was.
        SoapRequest read;
        read.method = Text(method->getLocalName());
        read.methodNamespace = Text(method->getNamespaceURI());
        for (const DOMElement* parameter = FirstElementChild(method); parameter != nullptr;
             parameter = NextElementSibling(parameter)) {
            // emplace keeps the first value when a name is repeated. Parameters are stored by
            // local name alone, and text from nested elements is joined into one value.
            read.parameters.emplace(Text(parameter->getLocalName()), Text(parameter->getTextContent()));
        }
        request = std::move(read);
        return true;
    } catch (const RequestRefused& e) {
        error = e.reason;
        faultCode = e.faultCode;
    } catch (const SafeXmlParser::EntityRefused&) {
        error = "an entity from outside was asked for";
    } catch (const SafeXmlParser::DoctypeRefused&) {
        error = "the request carries a document type declaration";
    } catch (const SafeXmlParser::MemoryBudgetExceeded&) {
        error = "the request needs more memory to read than its size allows";
    } catch (const SafeXmlParser::NotWellFormed& e) {
        error = "not well-formed XML: " + e.reason;
    } catch (...) {
        // Xerces exceptions do not derive from std::exception, so only a catch-all keeps them, and
        // everything else, from reaching the caller.
        error = "the request could not be read";
    }
    return false;
}

std::string EscapeResultText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
        // characters in the test below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&#60;"; break;
        case '>': out += "&#62;"; break;
        case '"': out += "&quot;"; break;
        default:
            // XML 1.0 allows no control characters below 0x20 except tab, line feed and carriage
            // return; a space takes the place of the others, so the length is kept.
            out += byte < 0x20 && c != '\t' && c != '\n' && c != '\r' ? ' ' : c;
        }
    }
    return out;
}

void ResultMarkup::EndStartTag()
{
    // The closing bracket is held back after Open so that attributes can still be added and an
    // element without content can end in the short form.
    if (m_inStartTag) {
        m_markup += '>';
        m_inStartTag = false;
    }
}

ResultMarkup& ResultMarkup::Open(const std::string& element)
{
    // A line feed in particular would split the entry in m_openElements, and an empty name would
    // break the search in Close.
    if (element.empty() || element.find_first_of("\n<>&\"' ") != std::string::npos) return *this;  // not a name
    EndStartTag();
    m_markup += '<';
    m_markup += element;
    // The open elements form a stack in one string, each name followed by a line feed: opening A
    // and then BC gives "A\nBC\n".
    m_openElements += element;
    m_openElements += '\n';
    m_inStartTag = true;
    return *this;
}

ResultMarkup& ResultMarkup::Attribute(const std::string& name, const std::string& value)
{
    if (!m_inStartTag) return *this;  // attributes belong to the start tag only
    m_markup += ' ';
    m_markup += name;
    m_markup += "=\"";
    // Only the value is escaped; the name is written as given and must already be a valid
    // attribute name.
    m_markup += EscapeResultText(value);
    m_markup += '"';
    return *this;
}

ResultMarkup& ResultMarkup::Text(const std::string& text)
{
    EndStartTag();
    m_markup += EscapeResultText(text);
    return *this;
}

ResultMarkup& ResultMarkup::Close()
{
    if (m_openElements.empty()) return *this;
    // Finds the last name on the stack. For "A\nBC\n" end is 4, the search from 3 finds the line
    // feed at 1, and nameStart is 2, which yields BC and leaves "A\n". For "A\n" nothing is found,
    // so the name starts at 0.
    const size_t end = m_openElements.size() - 1;
    const size_t start = m_openElements.rfind('\n', end - 1);
    const size_t nameStart = start == std::string::npos ? 0 : start + 1;
    if (m_inStartTag) {
        m_markup += "/>";
        m_inStartTag = false;
    } else {
        m_markup += "</";
        m_markup.append(m_openElements, nameStart, end - nameStart);
        m_markup += '>';
    }
    m_openElements.resize(nameStart);
    return *this;
}

ResultMarkup& ResultMarkup::Field(const std::string& name, const std::string& text)
{
    // Text ends the start tag even when the text is empty, so an empty field gets separate start
    // and end tags instead of the short form.
    return Open(name).Text(text).Close();
}

std::string ResultMarkup::Finish()
{
    while (!m_openElements.empty()) Close();
    // Moves the markup out, so a builder serves for one document.
    return std::move(m_markup);
}

std::string SoapAnswer(const std::string& method, const std::string& serviceNamespace, const std::string& resultMarkup,
                       ResultEscaping escaping)
{
    std::string out;
    // Leaves room for the envelope and for a quarter more text from escaping: 1000 characters
    // reserve 1762. A longer result still fits, as the string grows.
    out.reserve(resultMarkup.size() + resultMarkup.size() / 4 + 512);
    out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    out += "<soap:Envelope xmlns:soap=\"";
    out += kSoap12EnvelopeNamespace;
    out += "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
    // The method name becomes part of the element names unescaped, so it must be a valid XML name.
    out += "<soap:Body><" + method + "Response xmlns=\"" + EscapeResultText(serviceNamespace) + "\"><" + method + "Result>";
    AppendResultText(out, resultMarkup, escaping);
    out += "</" + method + "Result></" + method + "Response></soap:Body></soap:Envelope>";
    return out;
}

std::string SoapFault(const std::string& code, const std::string& reason)
{
    // The code follows the soap prefix directly, so it is passed bare, as ReadSoapRequest reports
    // it. The reason is escaped because it can quote names from the request.
    return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"") + kSoap12EnvelopeNamespace +
           "\"><soap:Body><soap:Fault><soap:Code><soap:Value>soap:" + code +
           "</soap:Value></soap:Code><soap:Reason><soap:Text xml:lang=\"en\">" + EscapeResultText(reason) +
           "</soap:Text></soap:Reason></soap:Fault></soap:Body></soap:Envelope>";
}

} // namespace Korvane::sim

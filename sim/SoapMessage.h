// The SOAP 1.2 messages of the simulator's account service: reading a request (the method
// element of the body and its parameter elements) and writing an answer as a standard SOAP
// stack does: the result element, its records, items and fields as XML text escaped inside the
// element named after the method plus "Result".
#pragma once

#include <map>
#include <string>

namespace Korvane::sim {

inline constexpr const char* kSoap12EnvelopeNamespace = "http://www.w3.org/2003/05/soap-envelope";

struct SoapRequest {
    std::string method;           // local name of the body's first element
    std::string methodNamespace;  // its namespace URI
    // Parameter elements by local name with their text; the first of two equal names counts.
    std::map<std::string, std::string> parameters;

    // The parameter's text, empty when absent.
    std::string Parameter(const std::string& name) const;
};

// Parses a request body with the XML library (no document type declaration, no entity from
// outside, nothing loaded). False with a reason in error for anything but a SOAP 1.2 envelope
// whose body holds one method element, and the fault code a SOAP 1.2 service answers with:
// "VersionMismatch" for an envelope of another version, "MustUnderstand" for a header block
// marked mustUnderstand (the service knows none), "Sender" otherwise. Needs a live XercesRuntime.
bool ReadSoapRequest(const std::string& body, SoapRequest& request, std::string& error, std::string& faultCode);

// Builds the markup of a result: elements with attributes and text, every text escaped so
// that it parses back to itself, also through a client that only turns "&gt;"/"&lt;" back.
class ResultMarkup {
public:
    ResultMarkup& Open(const std::string& element);
    ResultMarkup& Attribute(const std::string& name, const std::string& value);
    ResultMarkup& Text(const std::string& text);
    ResultMarkup& Close();
    // <name>text</name> inside the open element.
    ResultMarkup& Field(const std::string& name, const std::string& text);
    void Reserve(size_t bytes) { m_markup.reserve(bytes); }
    // Closes what is still open and returns the markup.
    std::string Finish();

private:
    void EndStartTag();

    std::string m_markup;
    std::string m_openElements;  // names joined by '\n', innermost last
    bool m_inStartTag = false;
};

// Escapes a text for the result markup: "&" as "&amp;", "<" and ">" as numeric references
// (which the client's replacement leaves alone), quotes as "&quot;", and characters that XML
// cannot carry (controls other than tab, line feed, carriage return) as blanks.
std::string EscapeResultText(const std::string& text);

// How the result document is written as the text of <method>Result.
enum class ResultEscaping {
    Standard,   // escaped once, as a standard SOAP stack does: "&", "<" and ">"
    MarkupOnly  // only "<" and ">" written "&lt;" and "&gt;"; "&" left as the markup has it
};

// The whole answer document: the result markup as the text of <method>Result inside
// <method>Response in the service namespace.
std::string SoapAnswer(const std::string& method, const std::string& serviceNamespace, const std::string& resultMarkup,
                       ResultEscaping escaping = ResultEscaping::Standard);
// A SOAP 1.2 fault; code is "Sender", "Receiver", "VersionMismatch" or "MustUnderstand".
std::string SoapFault(const std::string& code, const std::string& reason);

} // namespace Korvane::sim

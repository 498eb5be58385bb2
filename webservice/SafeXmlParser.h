// A DOM parser set up for documents from outside (service answers, and in the simulator
// service requests): no validation, namespaces on, no schema, no DTD loaded, no entity
// resolved or expanded (asking for one ends the parse), Xerces' security manager on, and the
// first error stops the parse, so a half-read document is never used.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <string>

namespace Korvane {

class SafeXmlParser {
public:
    // Thrown when the document asks for an entity or grammar from outside.
    struct EntityRefused {};

    SafeXmlParser();
    SafeXmlParser(const SafeXmlParser&) = delete;
    SafeXmlParser& operator=(const SafeXmlParser&) = delete;

    // Parses text and returns the document, owned by the parser. Throws EntityRefused, or
    // Xerces' SAXParseException, XMLException or DOMException. Callers refuse a document type
    // declaration before they parse (no SOAP message carries one).
    const xercesc::DOMDocument* Parse(const std::string& text, const char* sourceName);

private:
    class StopOnError : public xercesc::ErrorHandler {
    public:
        void warning(const xercesc::SAXParseException&) override {}
        void error(const xercesc::SAXParseException& e) override { throw e; }
        void fatalError(const xercesc::SAXParseException& e) override { throw e; }
        void resetErrors() override {}
    };
    class RefuseEntities : public xercesc::XMLEntityResolver {
    public:
        xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier*) override { throw EntityRefused{}; }
    };

    StopOnError m_errors;
    RefuseEntities m_entities;
    xercesc::SecurityManager m_security;
    xercesc::XercesDOMParser m_parser;
};

} // namespace Korvane

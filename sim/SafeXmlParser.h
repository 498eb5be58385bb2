// The account service's DOM parser, set up for the requests that reach it from outside: no
// validation, namespaces on, no schema, no DTD loaded, no entity resolved or expanded (asking
// for one ends the parse), Xerces' security manager on, and the first error stops the parse,
// so a half-read document is never used.
//
// A document type declaration ends the parse the moment the scanner has read it, after the
// bytes are decoded, so no encoding can slip one past; and the memory of one parse is bounded
// by a small multiple of the text's size.
#pragma once

#include "webservice/XmlInputGuards.h"

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstddef>
#include <string>

namespace Korvane::sim {

class SafeXmlParser {
public:
    using EntityRefused = XmlEntityRefused;
    using DoctypeRefused = XmlDoctypeRefused;
    using MemoryBudgetExceeded = XmlMemoryBudgetExceeded;
    using NotWellFormed = XmlNotWellFormed;

    SafeXmlParser();
    ~SafeXmlParser();
    SafeXmlParser(const SafeXmlParser&) = delete;
    SafeXmlParser& operator=(const SafeXmlParser&) = delete;

    // Parses text and returns the document, owned by the parser. One parse per object: after
    // a refusal the XML library's parser cannot be used again. Throws EntityRefused,
    // DoctypeRefused, MemoryBudgetExceeded or NotWellFormed. budgetBytes 0: the default budget for the text's size.
    const xercesc::DOMDocument* Parse(const std::string& text, const char* sourceName, size_t budgetBytes = 0);

private:
    class DoctypeRefusingParser : public xercesc::XercesDOMParser {
    public:
        explicit DoctypeRefusingParser(xercesc::MemoryManager* memory) : xercesc::XercesDOMParser(nullptr, memory) {}
        void doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                         const bool) override
        {
            throw DoctypeRefused{};
        }
    };

    XmlStopOnError m_errors;
    XmlRefuseEntities m_entities;
    XmlBudgetedMemory m_memory;
    xercesc::SecurityManager m_security;
    DoctypeRefusingParser m_parser;
};

} // namespace Korvane::sim

// A stream (SAX2) reader set up for documents from outside, with the guards of
// XmlInputGuards: no validation, namespaces on (declarations reported as attributes), no
// schema, no DTD loaded, no entity resolved or expanded, Xerces' security manager on, the
// first error ends the read, a document type declaration in any encoding is refused the
// moment the scanner has read it, and the memory of one read is bounded by a small multiple
// of the text's size. Nothing of the document is kept: the handler sees it go by.
#pragma once

#include "webservice/XmlInputGuards.h"

#include <xercesc/parsers/SAX2XMLReaderImpl.hpp>
#include <xercesc/sax/InputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/util/SecurityManager.hpp>

#include <cstddef>
#include <string>

namespace Korvane {

class SafeXmlStreamReader {
public:
    SafeXmlStreamReader();
    ~SafeXmlStreamReader();
    SafeXmlStreamReader(const SafeXmlStreamReader&) = delete;
    SafeXmlStreamReader& operator=(const SafeXmlStreamReader&) = delete;

    // Reads text through handler (its content and lexical events). Reads follow one another;
    // each has its own budget on top of what the reader holds.
    // Throws XmlEntityRefused, XmlDoctypeRefused, XmlMemoryBudgetExceeded or XmlNotWellFormed;
    // what the handler throws passes unchanged. budgetBytes 0: the default for the text's size.
    void Read(const std::string& text, const char* sourceName, xercesc::DefaultHandler& handler, size_t budgetBytes = 0);
    // The same for any source of the document; budgetBytes must be given.
    void Read(const xercesc::InputSource& source, xercesc::DefaultHandler& handler, size_t budgetBytes);

private:
    class DoctypeRefusingReader : public xercesc::SAX2XMLReaderImpl {
    public:
        explicit DoctypeRefusingReader(xercesc::MemoryManager* memory) : xercesc::SAX2XMLReaderImpl(memory) {}
        void doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                         const bool) override
        {
            throw XmlDoctypeRefused{};
        }
    };

    XmlStopOnError m_errors;
    XmlRefuseEntities m_entities;
    XmlBudgetedMemory m_memory;
    xercesc::SecurityManager m_security;
    DoctypeRefusingReader m_reader;
};

} // namespace Korvane

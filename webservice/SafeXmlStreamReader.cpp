/*
 * Runs a SAX2 parse whose events go straight to the caller's handler, under a memory limit set
 * anew for each read. The text overload wraps its bytes in an input source and passes it to the
 * other overload, which sets the limit, attaches the handler, parses and detaches the handler
 * again, whether the parse ends normally or by an exception.
 */
#include "webservice/SafeXmlStreamReader.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/XMLUni.hpp>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {

SafeXmlStreamReader::SafeXmlStreamReader() : m_reader(&m_memory)
{
    m_reader.setFeature(XMLUni::fgSAX2CoreValidation, false);
    m_reader.setFeature(XMLUni::fgSAX2CoreNameSpaces, true);
    // Namespace declarations are attributes of their element, as the document model has them.
    m_reader.setFeature(XMLUni::fgSAX2CoreNameSpacePrefixes, true);
    m_reader.setFeature(XMLUni::fgXercesSchema, false);
    m_reader.setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    m_reader.setFeature(XMLUni::fgXercesSkipDTDValidation, true);
    m_reader.setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    m_reader.setProperty(XMLUni::fgXercesSecurityManager, &m_security);
    m_reader.setXMLEntityResolver(&m_entities);
    m_reader.setErrorHandler(&m_errors);
}

SafeXmlStreamReader::~SafeXmlStreamReader()
{
    // The reader releases its tables through the budgeted memory: no limit now.
    m_memory.SetLimit(static_cast<size_t>(-1));
}

void SafeXmlStreamReader::Read(const std::string& text, const char* sourceName, DefaultHandler& handler, size_t budgetBytes)
{
    // The false leaves the buffer with text, which the source reads in place.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), sourceName, false, &m_memory);
    Read(source, handler, budgetBytes == 0 ? XmlParseBudget(text.size()) : budgetBytes);
}

void SafeXmlStreamReader::Read(const InputSource& source, DefaultHandler& handler, size_t budgetBytes)
{
    // A budgetBytes of 0 has no special meaning here: it adds nothing to what the reader already
    // holds.
    m_memory.SetLimit(m_memory.InUse() + budgetBytes);
    m_reader.setContentHandler(&handler);
    m_reader.setLexicalHandler(&handler);
    try {
        m_reader.parse(source);
    } catch (...) {
        // The handler belongs to the caller and may be gone before the next read, so no pointer to
        // it stays behind.
        m_reader.setContentHandler(nullptr);
        m_reader.setLexicalHandler(nullptr);
        RethrowAsXmlRefusal(m_memory);
    }
    m_reader.setContentHandler(nullptr);
    m_reader.setLexicalHandler(nullptr);
}

} // namespace Korvane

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
    ReadBytes(text.data(), text.size(), nullptr, sourceName, handler, budgetBytes);
}

void SafeXmlStreamReader::Read(const std::u16string& text, const char* sourceName, DefaultHandler& handler)
{
    const size_t size = text.size() * sizeof(XMLCh);
    ReadBytes(text.data(), size, XMLUni::fgXMLChEncodingString, sourceName, handler, 0);
}

void SafeXmlStreamReader::ReadBytes(const void* bytes, size_t size, const XMLCh* encoding, const char* sourceName,
                                    DefaultHandler& handler, size_t budgetBytes)
{
    if (budgetBytes == 0) budgetBytes = XmlParseBudget(size);
    m_memory.SetLimit(m_memory.InUse() + budgetBytes);
    m_reader.setContentHandler(&handler);
    m_reader.setLexicalHandler(&handler);
    MemBufInputSource source(static_cast<const XMLByte*>(bytes), size, sourceName, false, &m_memory);
    if (encoding != nullptr) source.setEncoding(encoding);
    try {
        m_reader.parse(source);
    } catch (...) {
        m_reader.setContentHandler(nullptr);
        m_reader.setLexicalHandler(nullptr);
        RethrowAsXmlRefusal(m_memory);
    }
    m_reader.setContentHandler(nullptr);
    m_reader.setLexicalHandler(nullptr);
}

} // namespace Korvane

/*
 * Sets up the Xerces parser once and runs a parse under a memory limit, handing whatever the parse
 * throws to RethrowAsXmlRefusal.
 */
#include "sim/SafeXmlParser.h"

#include <xercesc/framework/MemBufInputSource.hpp>

XERCES_CPP_NAMESPACE_USE

namespace Korvane::sim {

SafeXmlParser::SafeXmlParser() : m_parser(&m_memory)
{
    m_parser.setValidationScheme(XercesDOMParser::Val_Never);
    m_parser.setDoNamespaces(true);
    m_parser.setDoSchema(false);
    m_parser.setLoadExternalDTD(false);
    m_parser.setSkipDTDValidation(true);
    m_parser.setDisableDefaultEntityResolution(true);
    m_parser.setCreateEntityReferenceNodes(false);
    m_parser.setSecurityManager(&m_security);
    m_parser.setXMLEntityResolver(&m_entities);
    m_parser.setErrorHandler(&m_errors);
}

SafeXmlParser::~SafeXmlParser()
{
    // The parser releases its document and tables through the budgeted memory: no limit now.
    m_memory.SetLimit(static_cast<size_t>(-1));
}

const DOMDocument* SafeXmlParser::Parse(const std::string& text, const char* sourceName, size_t budgetBytes)
{
    if (budgetBytes == 0) budgetBytes = XmlParseBudget(text.size());
    // The parser already holds memory from its construction, so the budget is added to that: with
    // 40 KB in use and a budget of 100 KB the limit is 140 KB.
    m_memory.SetLimit(m_memory.InUse() + budgetBytes);
    // The false leaves the bytes with the caller's text.
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), sourceName, false, &m_memory);
    try {
        m_parser.parse(source);
    } catch (...) {
        RethrowAsXmlRefusal(m_memory);
    }
    return m_parser.getDocument();
}

} // namespace Korvane::sim

#include "webservice/SafeXmlParser.h"

#include <xercesc/framework/MemBufInputSource.hpp>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {

SafeXmlParser::SafeXmlParser()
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

const DOMDocument* SafeXmlParser::Parse(const std::string& text, const char* sourceName)
{
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), sourceName, false);
    m_parser.parse(source);
    return m_parser.getDocument();
}

} // namespace Korvane

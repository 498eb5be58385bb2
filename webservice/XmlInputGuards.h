// What every parse of a document from outside shares, for the stream reader here and the
// simulator's DOM parser alike: the refusals it ends with, an error handler that stops at the first error,
// an entity resolver that refuses every entity from outside, and memory bounded per parse.
#pragma once

#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <cstddef>
#include <string>

namespace Korvane {

// Thrown when the document asks for an entity or grammar from outside.
struct XmlEntityRefused {};
// Thrown when the document carries a document type declaration.
struct XmlDoctypeRefused {};
// Thrown when the parse needs more memory than its budget.
struct XmlMemoryBudgetExceeded {};
// Thrown for a document that is not well-formed, or that the XML library refuses. Xerces' own
// exceptions live in the parser's memory, so they do not leave it.
struct XmlNotWellFormed {
    std::string reason;
};

// Memory a parse may take: a fixed allowance plus this many bytes per byte of text.
constexpr size_t kXmlFixedBudgetBytes = size_t{4} << 20;
constexpr size_t kXmlBudgetBytesPerTextByte = 32;
size_t XmlParseBudget(size_t textBytes);

class XmlStopOnError : public xercesc::ErrorHandler {
public:
    void warning(const xercesc::SAXParseException&) override {}
    void error(const xercesc::SAXParseException& e) override { throw e; }
    void fatalError(const xercesc::SAXParseException& e) override { throw e; }
    void resetErrors() override {}
};

class XmlRefuseEntities : public xercesc::XMLEntityResolver {
public:
    xercesc::InputSource* resolveEntity(xercesc::XMLResourceIdentifier*) override { throw XmlEntityRefused{}; }
};

// Counts the bytes the parser and what it builds hold; refuses to go beyond the limit.
class XmlBudgetedMemory : public xercesc::MemoryManager {
public:
    struct Block;
    XmlBudgetedMemory() = default;
    ~XmlBudgetedMemory() override;
    XmlBudgetedMemory(const XmlBudgetedMemory&) = delete;
    XmlBudgetedMemory& operator=(const XmlBudgetedMemory&) = delete;
    xercesc::MemoryManager* getExceptionMemoryManager() override;
    void* allocate(XMLSize_t size) override;
    void deallocate(void* block) override;
    void SetLimit(size_t limit) { m_limit = limit; }
    size_t InUse() const { return m_inUse; }
    bool Exceeded() const { return m_exceeded; }

private:
    Block* m_live = nullptr;
    size_t m_inUse = 0;
    size_t m_limit = static_cast<size_t>(-1);
    bool m_exceeded = false;
};

// The translation of the exception in flight from the XML library into the refusals above;
// any other exception passes unchanged.
[[noreturn]] void RethrowAsXmlRefusal(const XmlBudgetedMemory& memory);

} // namespace Korvane

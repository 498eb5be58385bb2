// A DOM parser set up for documents from outside (service answers, and in the simulator
// service requests): no validation, namespaces on, no schema, no DTD loaded, no entity
// resolved or expanded (asking for one ends the parse), Xerces' security manager on, and the
// first error stops the parse, so a half-read document is never used.
//
// A document type declaration ends the parse the moment the scanner has read it, after the
// bytes are decoded, so no encoding can slip one past; and the memory of one parse is bounded
// by a small multiple of the text's size.
#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/framework/MemoryManager.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLEntityResolver.hpp>

#include <cstddef>
#include <string>

namespace Korvane {

class SafeXmlParser {
public:
    // Thrown when the document asks for an entity or grammar from outside.
    struct EntityRefused {};
    // Thrown when the document carries a document type declaration.
    struct DoctypeRefused {};
    // Thrown when the parse needs more memory than its budget.
    struct MemoryBudgetExceeded {};
    // Thrown for a document that is not well-formed, or that the XML library refuses.
    // Xerces' own exceptions live in the parser's memory, so they do not leave it.
    struct NotWellFormed {
        std::string reason;
    };

    // Memory a parse may take: a fixed allowance plus this many bytes per byte of text.
    static constexpr size_t kFixedBudgetBytes = size_t{4} << 20;
    static constexpr size_t kBudgetBytesPerTextByte = 32;

    SafeXmlParser();
    ~SafeXmlParser();
    SafeXmlParser(const SafeXmlParser&) = delete;
    SafeXmlParser& operator=(const SafeXmlParser&) = delete;

    // Parses text and returns the document, owned by the parser. One parse per object: after
    // a refusal the XML library's parser cannot be used again. Throws EntityRefused,
    // DoctypeRefused, MemoryBudgetExceeded or NotWellFormed. budgetBytes 0: the default budget for the text's size.
    const xercesc::DOMDocument* Parse(const std::string& text, const char* sourceName, size_t budgetBytes = 0);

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
    // Counts the bytes the parser and its document hold; refuses to go beyond the limit.
    class BudgetedMemory : public xercesc::MemoryManager {
    public:
        struct Block;
        BudgetedMemory() = default;
        ~BudgetedMemory() override;
        BudgetedMemory(const BudgetedMemory&) = delete;
        BudgetedMemory& operator=(const BudgetedMemory&) = delete;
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
    class DoctypeRefusingParser : public xercesc::XercesDOMParser {
    public:
        explicit DoctypeRefusingParser(xercesc::MemoryManager* memory) : xercesc::XercesDOMParser(nullptr, memory) {}
        void doctypeDecl(const xercesc::DTDElementDecl&, const XMLCh* const, const XMLCh* const, const bool,
                         const bool) override
        {
            throw DoctypeRefused{};
        }
    };

    StopOnError m_errors;
    RefuseEntities m_entities;
    BudgetedMemory m_memory;
    xercesc::SecurityManager m_security;
    DoctypeRefusingParser m_parser;
};

} // namespace Korvane

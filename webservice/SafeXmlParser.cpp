/*
 * Parses a text into a DOM document while counting the bytes the XML library takes through a
 * memory manager of its own. The constructor turns off validation and outside lookups and installs
 * the hooks that throw. Parse sets the byte limit, runs the parser and turns the library's
 * exceptions into the class's own types; refusals thrown by the hooks pass through as they are.
 * The manager is declared before the parser, so it is destroyed after it and can free the blocks
 * still on its list.
 */
#include "webservice/SafeXmlParser.h"

#include "webservice/XercesRuntime.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdlib>
#include <new>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {
struct SafeXmlParser::BudgetedMemory::Block {
    Block* previous;
    Block* next;
    size_t size;
};

namespace {

// Each block carries its size and its place in the list of live blocks in front, so a release
// gives the bytes back to the count and what the library leaves behind can be freed.
constexpr size_t kBlockHeader = 32;

} // namespace

SafeXmlParser::BudgetedMemory::~BudgetedMemory()
{
    // After a refused allocation the XML library does not release everything it held.
    while (m_live != nullptr) {
        Block* block = m_live;
        m_live = block->next;
        std::free(block);
    }
}

// Hands out the library's global manager, so memory taken through it for exceptions is not counted
// against the budget.
MemoryManager* SafeXmlParser::BudgetedMemory::getExceptionMemoryManager()
{
    return XMLPlatformUtils::fgMemoryManager;
}

void* SafeXmlParser::BudgetedMemory::allocate(XMLSize_t size)
{
    // The first test keeps m_limit - size from wrapping, and subtracting instead of adding keeps
    // the sum from overflowing. With a limit of 100 and 70 in use, 30 more bytes pass and 31 are
    // refused. The header is not counted.
    if (size > m_limit || m_inUse > m_limit - size) {
        m_exceeded = true;
        throw OutOfMemoryException();
    }
    // The header's length is a multiple of the strictest alignment, so the address after it is as
    // well aligned as malloc's own.
    static_assert(sizeof(Block) <= kBlockHeader && kBlockHeader % alignof(std::max_align_t) == 0);
    auto* block = static_cast<Block*>(std::malloc(size + kBlockHeader));
    if (block == nullptr) throw OutOfMemoryException();
    block->previous = nullptr;
    block->next = m_live;
    block->size = size;
    if (m_live != nullptr) m_live->previous = block;
    m_live = block;
    m_inUse += size;
    return reinterpret_cast<char*>(block) + kBlockHeader;
}

void SafeXmlParser::BudgetedMemory::deallocate(void* p)
{
    if (p == nullptr) return;
    // p must come from allocate of this same object: the header is found by stepping back a fixed
    // distance.
    auto* block = reinterpret_cast<Block*>(static_cast<char*>(p) - kBlockHeader);
    if (block->previous != nullptr) block->previous->next = block->next;
    else m_live = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    m_inUse -= block->size;
    std::free(block);
}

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
    if (budgetBytes == 0) {
        // The division tests for overflow before multiplying, and a text too long gets the largest
        // value. A text of 1 MiB gets 4 + 32 = 36 MiB.
        budgetBytes = text.size() > (static_cast<size_t>(-1) - kFixedBudgetBytes) / kBudgetBytesPerTextByte
                          ? static_cast<size_t>(-1)
                          : kFixedBudgetBytes + text.size() * kBudgetBytesPerTextByte;
    }
    m_memory.SetLimit(m_memory.InUse() + budgetBytes);
    MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), sourceName, false, &m_memory);
    try {
        m_parser.parse(source);
    } catch (const SAXParseException& e) {
        throw NotWellFormed{"line " + std::to_string(e.getLineNumber()) + ": " + FromXmlText(e.getMessage())};
    } catch (const XMLException& e) {
        throw NotWellFormed{FromXmlText(e.getMessage())};
    } catch (const DOMException& e) {
        throw NotWellFormed{FromXmlText(e.getMessage())};
    } catch (const OutOfMemoryException&) {
        // The same exception type reports a refused budget and a failed malloc; only the flag set
        // in allocate tells them apart.
        if (m_memory.Exceeded()) throw MemoryBudgetExceeded{};
        throw std::bad_alloc();
    }
    return m_parser.getDocument();
}

} // namespace Korvane

/*
 * Bounds the memory of an XML parse and turns the library's exceptions into the program's own
 * refusals. XmlParseBudget derives a limit from the text size, XmlBudgetedMemory refuses
 * allocations beyond the limit it was given, and RethrowAsXmlRefusal asks that same memory object
 * whether the budget or the heap ran out.
 */
#include "webservice/XmlInputGuards.h"

#include "webservice/XercesRuntime.h"

#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cstdlib>
#include <new>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {
struct XmlBudgetedMemory::Block {
    Block* previous;
    Block* next;
    size_t size;
};

namespace {

// Each block carries its size and its place in the list of live blocks in front, so a release
// gives the bytes back to the count and what the library leaves behind can be freed.
constexpr size_t kBlockHeader = 32;

} // namespace

size_t XmlParseBudget(size_t textBytes)
{
    // Dividing first keeps the product below from wrapping; a text too large for it gets the
    // highest size_t. A text of 1000 bytes gets 4194304 + 32000 = 4226304.
    if (textBytes > (static_cast<size_t>(-1) - kXmlFixedBudgetBytes) / kXmlBudgetBytesPerTextByte) {
        return static_cast<size_t>(-1);
    }
    return kXmlFixedBudgetBytes + textBytes * kXmlBudgetBytesPerTextByte;
}

XmlBudgetedMemory::~XmlBudgetedMemory()
{
    // After a refused allocation the XML library does not release everything it held.
    while (m_live != nullptr) {
        Block* block = m_live;
        m_live = block->next;
        std::free(block);
    }
}

MemoryManager* XmlBudgetedMemory::getExceptionMemoryManager()
{
    return XMLPlatformUtils::fgMemoryManager;
}

void* XmlBudgetedMemory::allocate(XMLSize_t size)
{
    // Testing size first keeps m_limit - size from wrapping. With a limit of 100 and 80 in use, a
    // request for 30 is refused (80 > 70) and one for 20 passes.
    if (size > m_limit || m_inUse > m_limit - size) {
        m_exceeded = true;
        throw OutOfMemoryException();
    }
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

void XmlBudgetedMemory::deallocate(void* p)
{
    if (p == nullptr) return;
    auto* block = reinterpret_cast<Block*>(static_cast<char*>(p) - kBlockHeader);
    // A block with no predecessor is the head of the list, so m_live moves on to its successor.
    if (block->previous != nullptr) block->previous->next = block->next;
    else m_live = block->next;
    if (block->next != nullptr) block->next->previous = block->previous;
    m_inUse -= block->size;
    std::free(block);
}

// Call it only from inside a catch block: the bare throw needs an exception in flight, and without
// one the program terminates.
void RethrowAsXmlRefusal(const XmlBudgetedMemory& memory)
{
    try {
        throw;
    } catch (const SAXParseException& e) {
        throw XmlNotWellFormed{"line " + std::to_string(e.getLineNumber()) + ": " + FromXmlText(e.getMessage())};
    } catch (const XMLException& e) {
        throw XmlNotWellFormed{FromXmlText(e.getMessage())};
    } catch (const DOMException& e) {
        throw XmlNotWellFormed{FromXmlText(e.getMessage())};
    } catch (const OutOfMemoryException&) {
        if (memory.Exceeded()) throw XmlMemoryBudgetExceeded{};
        throw std::bad_alloc();
    }
}

} // namespace Korvane

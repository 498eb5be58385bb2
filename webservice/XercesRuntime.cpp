/*
 * Starts the XML library with the first XercesRuntime in the process, stops it with the last, and
 * converts text between UTF-8 and the library's 16-bit units. One mutex guards the count together
 * with the start and stop. The conversions take no reference themselves, so their caller needs a
 * live XercesRuntime.
 */
#include "webservice/XercesRuntime.h"

#include "support/HalException.h"

#include <mutex>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

XERCES_CPP_NAMESPACE_USE

namespace Korvane {
namespace {

// A function-local static is built on first use, so the lock is ready even for a caller that runs
// during static initialisation.
std::mutex& RuntimeLock()
{
    static std::mutex lock;
    return lock;
}

int g_references = 0;  // guarded by RuntimeLock()

} // namespace

XercesRuntime::XercesRuntime()
{
    std::lock_guard<std::mutex> guard(RuntimeLock());
    if (g_references == 0) {
        try {
            XMLPlatformUtils::Initialize();
        } catch (const XMLException& e) {
            char* message = XMLString::transcode(e.getMessage());
            std::string text = "[XercesRuntime::XercesRuntime]-XMLException: " + std::string(message != nullptr ? message : "");
            XMLString::release(&message);
            throw new HalException(text);
        }
    }
    // Reached only with the library up: a failed Initialize leaves the count at 0, and the next
    // constructor tries again.
    ++g_references;
}

XercesRuntime::~XercesRuntime()
{
    std::lock_guard<std::mutex> guard(RuntimeLock());
    if (--g_references == 0) XMLPlatformUtils::Terminate();
}

int XercesRuntime::References()
{
    std::lock_guard<std::mutex> guard(RuntimeLock());
    return g_references;
}

std::u16string ToXmlText(const std::string& text)
{
    static_assert(sizeof(XMLCh) == sizeof(char16_t), "XMLCh is a 16-bit code unit");
    if (text.empty()) return {};
    TranscodeFromStr wide(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
    return std::u16string(wide.str(), wide.length());
}

std::string FromXmlText(const XMLCh* text)
{
    if (text == nullptr || *text == 0) return {};
    TranscodeToStr narrow(text, "UTF-8");
    return std::string(reinterpret_cast<const char*>(narrow.str()), narrow.length());
}

} // namespace Korvane

// Process-wide start and stop of the XML library. Several engines may live on several
// threads, and the library's own initialisation count is not thread-safe, so one lock and
// one count guard it: the first holder initialises it, the last one terminates it.
#pragma once

#include <string>
#include <xercesc/util/XercesDefs.hpp>

namespace Korvane {

class XercesRuntime {
public:
    // Takes one reference (initialising the library when it is the first). Throws a new
    // HalException when the library cannot start; no reference is held then.
    XercesRuntime();
    ~XercesRuntime();
    XercesRuntime(const XercesRuntime&) = delete;
    XercesRuntime& operator=(const XercesRuntime&) = delete;

    // Number of references held in the process.
    static int References();
};

// Narrow texts are UTF-8 here; these convert them to and from the library's 16-bit text.
// Invalid UTF-8 throws the library's TranscodingException.
std::u16string ToXmlText(const std::string& text);
std::string FromXmlText(const XMLCh* text);

} // namespace Korvane

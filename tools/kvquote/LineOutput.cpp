/*
 * Writes lines to a C stream and remembers the first failure, from which the later answers about
 * the cause are derived.
 */
#include "tools/kvquote/LineOutput.h"

#include "platform/Process.h"

#include <system_error>

namespace Korvane::kvquote {

bool LineOutput::WriteLine(const std::string& text)
{
    if (m_failed) return false;
    // The flush brings a buffered write error out on this line instead of a later one.
    const bool written = std::fwrite(text.data(), 1, text.size(), m_stream) == text.size() &&
                         std::fputc('\n', m_stream) != EOF && std::fflush(m_stream) == 0;
    if (!written) {
        m_failed = true;
        // Read before another library call can change it.
        m_errorNumber = platform::LastErrorNumber();
    }
    return written;
}

bool LineOutput::ClosedByReader() const
{
    return m_failed && m_errorNumber == static_cast<int>(std::errc::broken_pipe);
}

std::string LineOutput::FailureText() const
{
    if (!m_failed) return std::string();
    if (ClosedByReader()) return "the output was closed by its reader";
    return "the output could not be written (" + platform::ErrorText(m_errorNumber) + ")";
}

} // namespace Korvane::kvquote

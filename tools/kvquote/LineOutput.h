// Standard output for the price lines of a pipe or a file. A line counts only once it has
// gone out whole; the first failed write (a reader that closed the pipe, a full disk) closes
// the output for good, so the run can end at once and its summary count what was written.
#pragma once

#include <cstdio>
#include <string>

namespace Korvane::kvquote {

class LineOutput {
public:
    explicit LineOutput(std::FILE* stream) : m_stream(stream) {}

    // Writes the text and a line end and flushes them; false once the output has failed.
    bool WriteLine(const std::string& text);
    bool Failed() const { return m_failed; }
    // Why the output failed: "the output was closed by its reader" for a broken pipe, else
    // "the output could not be written" with the system's text.
    std::string FailureText() const;
    bool ClosedByReader() const;

private:
    std::FILE* m_stream;
    bool m_failed = false;
    int m_errorNumber = 0;
};

} // namespace Korvane::kvquote

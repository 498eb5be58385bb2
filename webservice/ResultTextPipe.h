// The text of an answer's <Method>Result element on its way from the envelope's reading to
// the reading of the result document that the text holds. The two readings may run on two
// threads at once: the envelope's reading appends and finally closes; the result document's
// reading takes the text through Source() in the order it was appended, waiting for more
// until the pipe is closed. Appending never waits. The text stays in the parser's own UTF-16,
// so the result document is read as it stands, whatever encoding its declaration names.
#pragma once

#include <xercesc/sax/InputSource.hpp>
#include <xercesc/util/XercesDefs.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

namespace Korvane {

class ResultTextPipe {
public:
    ResultTextPipe();
    ResultTextPipe(const ResultTextPipe&) = delete;
    ResultTextPipe& operator=(const ResultTextPipe&) = delete;

    // The appending side.
    void Append(const XMLCh* text, size_t length);
    void Close();

    // The reading side: a source for one parse of the text.
    const xercesc::InputSource& Source() const { return m_source; }

private:
    class Stream;
    class PipeSource : public xercesc::InputSource {
    public:
        explicit PipeSource(ResultTextPipe& pipe);
        xercesc::BinInputStream* makeStream() const override;

    private:
        ResultTextPipe& m_pipe;
    };

    void HandOnPending();
    // Copies up to `capacity` bytes of appended text into `to`, waiting for some; 0 once the
    // pipe is closed and everything has been taken.
    size_t Take(void* to, size_t capacity);

    std::u16string m_pending;  // appended, not yet handed on (appending side only)
    PipeSource m_source;

    std::mutex m_lock;
    std::condition_variable m_handedOnOrClosed;
    std::deque<std::u16string> m_handedOn;
    size_t m_frontTaken = 0;  // bytes of m_handedOn.front() already taken
    bool m_closed = false;
};

} // namespace Korvane

/*
 * Hands standard input to the caller in chunks, waiting for it and for the stop signals'
 * descriptor with one poll. m_inputOpen carries the end of input over to later calls.
 */
#include "platform/ConsoleInput.h"

#include "platform/Terminal.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace Korvane::platform {

ConsoleInput::ConsoleInput()
{
    CatchStopSignals();
    m_stopDescriptor = StopSignalDescriptor();
}

ConsoleInput::Result ConsoleInput::Next(std::string& chunk)
{
    chunk.clear();
    if (!IsReady()) return Result::Stop;
    for (;;) {
        pollfd fds[2] = {{m_stopDescriptor, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // An ended input polls readable at once, so watching it further would make this loop spin.
        const int ready = ::poll(fds, m_inputOpen ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Result::Stop;
        }
        // Looked at first, so a stop wins over waiting input.
        if (fds[0].revents != 0) return Result::Stop;
        if (!m_inputOpen || fds[1].revents == 0) continue;
        char buffer[4096];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            if (count < 0 && errno == EINTR) continue;
            m_inputOpen = false;
            return Result::EndOfInput;
        }
        chunk.assign(buffer, static_cast<size_t>(count));
        return Result::Data;
    }
}

} // namespace Korvane::platform

#include "platform/ConsoleInput.h"

#include <cerrno>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace Korvane::platform {
namespace {

// The write end of the pipe of the live ConsoleInput: the handler may only write to it.
volatile sig_atomic_t g_signalWriteEnd = -1;

void OnStopSignal(int)
{
    const int descriptor = g_signalWriteEnd;
    if (descriptor < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(descriptor, &byte, 1);
}

void SetStopHandler(void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

ConsoleInput::ConsoleInput()
{
    if (::pipe(m_signalPipe) != 0) {
        m_signalPipe[0] = m_signalPipe[1] = -1;
        return;
    }
    g_signalWriteEnd = m_signalPipe[1];
    SetStopHandler(OnStopSignal);
}

ConsoleInput::~ConsoleInput()
{
    if (!IsReady()) return;
    SetStopHandler(SIG_DFL);
    g_signalWriteEnd = -1;
    ::close(m_signalPipe[0]);
    ::close(m_signalPipe[1]);
}

ConsoleInput::Result ConsoleInput::Next(std::string& chunk)
{
    chunk.clear();
    if (!IsReady()) return Result::Stop;
    for (;;) {
        pollfd fds[2] = {{m_signalPipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        const int ready = ::poll(fds, m_inputOpen ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Result::Stop;
        }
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

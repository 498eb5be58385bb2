/*
 * Reads lines from the terminal and turns SIGINT and SIGTERM into a number that can be polled.
 * OnStopSignal stores the number before it writes to the pipe, so a thread woken by the read end
 * already finds it. CatchStopSignals makes the pipe before it installs the handler, so the first
 * signal can already wake a waiter.
 */
#include "platform/Terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

namespace Korvane::platform {
namespace {

std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler stores into it");
// The pipe the handler writes one byte to; made once, never closed.
std::atomic<int> g_stopPipeRead{-1};
std::atomic<int> g_stopPipeWrite{-1};

void OnStopSignal(int number)
{
    g_stopSignal.store(number);
    const int descriptor = g_stopPipeWrite.load();
    if (descriptor < 0) return;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(descriptor, &byte, 1);
}

} // namespace

bool IsTerminal(StandardStream stream)
{
    return ::isatty(static_cast<int>(stream)) == 1;
}

bool ReadLineWithoutEcho(const std::string& prompt, std::string& line)
{
    std::cerr << prompt << std::flush;
    termios saved{};
    const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the Enter key's newline, so later output starts on a fresh line.
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // getline removes only the newline, so a line with a CRLF end, read as "abc\r", is cut to
    // "abc" here.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return read;
}

void CatchStopSignals()
{
    // A repeated call keeps the first pipe, since threads may already wait on its read end.
    if (g_stopPipeRead.load() < 0) {
        int ends[2] = {-1, -1};
        if (::pipe(ends) == 0) {
            g_stopPipeRead.store(ends[0]);
            g_stopPipeWrite.store(ends[1]);
        }
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int StopSignalDescriptor()
{
    return g_stopPipeRead.load();
}

StopSignal StopSignalReceived()
{
    switch (g_stopSignal.load()) {
    case 0: return StopSignal::None;
    case SIGINT: return StopSignal::Interrupt;
    default: return StopSignal::Terminate;
    }
}

} // namespace Korvane::platform

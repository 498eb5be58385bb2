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

void OnStopSignal(int number)
{
    g_stopSignal.store(number);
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
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return read;
}

void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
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

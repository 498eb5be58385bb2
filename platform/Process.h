// Facts about the running process and machine.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace Korvane::platform {

uint32_t ProcessId();
// The machine's host name; empty when the system gives none.
std::string HostName();
// The name of the user the process runs as; empty when it cannot be found.
std::string UserName();
// The user's own folder for state that programs keep: $XDG_STATE_HOME when it is an absolute
// path, else ~/.local/state (the home folder from $HOME, else the user database); empty
// when neither is known.
std::string UserStateDirectory();
// Local calendar time of a moment.
std::tm LocalTime(std::time_t moment);
// The local calendar day that holds a moment, as the first second of that day and the first
// second of the next (a day may be shorter or longer than 24 hours at a change of clocks).
struct LocalDay {
    std::time_t start = 0;
    std::time_t nextStart = 0;
};
LocalDay LocalDayOf(std::time_t moment);
// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();
// Directory of the file that holds this code (the client library, or the executable it is
// linked into), with a trailing '/'; empty when it cannot be found.
std::string ModuleDirectory();
// errno of the calling thread, and the system's text for an error number.
int LastErrorNumber();
std::string ErrorText(int errorNumber);
// Blocks SIGPIPE for the calling thread and the threads it starts afterwards, so a write to
// a connection the peer has closed fails with EPIPE instead of ending the process (for
// servers whose sockets a library writes without MSG_NOSIGNAL).
void BlockBrokenPipeSignal();
// Ignores SIGPIPE in the whole process (for programs that own every thread they run).
void IgnoreBrokenPipeSignal();

} // namespace Korvane::platform

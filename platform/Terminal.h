// What a command-line program needs of its terminal and of the stop keys: whether a stream is
// a terminal, a line read without echo, and SIGINT/SIGTERM turned into a flag to poll.
#pragma once

#include <string>

namespace Korvane::platform {

enum class StandardStream { Input = 0, Output = 1, Error = 2 };

bool IsTerminal(StandardStream stream);

// Writes the prompt to the terminal (standard error), reads one line from standard input with
// echo off and gives it back without its line end. False at the end of input.
bool ReadLineWithoutEcho(const std::string& prompt, std::string& line);

enum class StopSignal { None, Interrupt, Terminate };

// From this call on, SIGINT and SIGTERM no longer end the process; StopSignalReceived tells
// which arrived last. Call once, from the main thread, before other threads start.
void CatchStopSignals();
StopSignal StopSignalReceived();
// A descriptor that becomes readable when a stop signal arrives (-1 before CatchStopSignals),
// so a thread blocked in poll wakes whichever thread the signal reached.
int StopSignalDescriptor();

} // namespace Korvane::platform

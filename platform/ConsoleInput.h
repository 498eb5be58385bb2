// Standard input for a program that takes commands one a line, together with its stop
// signals: SIGINT and SIGTERM (caught through CatchStopSignals) wake the reader instead of
// ending the process.
#pragma once

#include <string>

namespace Korvane::platform {

class ConsoleInput {
public:
    enum class Result {
        Data,        // chunk holds the next bytes of standard input
        EndOfInput,  // standard input has ended; later calls wait for a stop signal only
        Stop,        // a stop signal arrived, or waiting failed
    };

    // Catches the stop signals from now on.
    ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    // False when the stop signals cannot wake the reader.
    bool IsReady() const { return m_stopDescriptor >= 0; }
    // Waits for input or a stop signal.
    Result Next(std::string& chunk);

private:
    int m_stopDescriptor = -1;
    bool m_inputOpen = true;
};

} // namespace Korvane::platform

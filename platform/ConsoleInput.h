// Standard input for a program that takes commands one a line, together with its stop
// signals: SIGINT and SIGTERM wake the reader instead of ending the process. One per process;
// the handlers are the process's own while it lives.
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

    ConsoleInput();
    ~ConsoleInput();
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    // False when the signals could not be taken over.
    bool IsReady() const { return m_signalPipe[0] >= 0; }
    // Waits for input or a stop signal.
    Result Next(std::string& chunk);

private:
    int m_signalPipe[2] = {-1, -1};
    bool m_inputOpen = true;
};

} // namespace Korvane::platform

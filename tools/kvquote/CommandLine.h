// kvquote's command line: the options and their parsing, apart from main so that the tests and
// the fuzz target read any command line without starting a run.
#pragma once

#include "tools/kvquote/ExitStatus.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Korvane::kvquote {

struct Options {
    bool simulate = false;
    std::string host;
    std::string vendorToken;
    std::string user;
    int32_t account = 0;
    std::string passwordFile;
    std::string caFile;
    std::string format;
    double duration = 0.0;
    uint64_t count = 0;
    std::vector<std::string> symbols;
    // kvquote record FILE: prices and session events to a recording instead of the screen.
    std::string recordFile;
    uint64_t rotateMegabytes = 0;
    bool rotateDaily = false;
    // --simulate --replay FILE: the simulator plays recordings.
    std::vector<std::string> replayFiles;
    std::string replaySpeed = "1";
    bool replayLoop = false;
    // --nats URL: the board read from a gateway's bus, with no logon of its own.
    std::string nats;
    bool core = false;
};

// Reads the command line into options; `kvquote record FILE ...` is the quote run with its
// file named first. Empty when the run goes on; otherwise the exit status
// to end with: ExitOk after --help or --version (written to out), ExitUsage after a bad
// command line (the reason written to err).
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::ostream& out, std::ostream& err);

} // namespace Korvane::kvquote

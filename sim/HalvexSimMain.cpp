// halvex-sim: both Halvex servers on loopback for people, scripts and the demo. It prints the
// addresses, the CA file and the credentials of the data set, then takes control commands on
// standard input, one a line, until "quit", SIGINT or SIGTERM. The end of standard input
// leaves it serving until a signal, so it can run in the background.
#include "generated/ToolVersion.h"
#include "platform/ConsoleInput.h"
#include "platform/OwnerOnlyFile.h"
#include "platform/Process.h"
#include "sim/Simulator.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

namespace {

using Korvane::sim::SimDataSet;
using Korvane::sim::Simulator;
using Korvane::sim::SimulatorOptions;

// Printed to standard output by --help and to standard error after a failed parse. A missing value
// or a malformed number gets no message of its own from ParseCommandLine, so this text is the only
// explanation the user sees. The option names are repeated in the parser's comparisons; change
// both together.
constexpr const char* kUsage =
    "usage: halvex-sim [options]\n"
    "  --address A           account service address (default 127.0.0.1)\n"
    "  --price-address B     price server address (default: the address after A)\n"
    "  --ca-file PATH        where to write the CA certificate clients trust (default halvex-ca.pem)\n"
    "  --data FILE           users, accounts and contracts as JSON (default: the demo set)\n"
    "  --write-demo FILE     write a demo data set as JSON and exit\n"
    "  --credentials-file F  also write host, token, user, password and account as key=value lines\n"
    "  --session GUID        the price server also accepts this session GUID for the first user's first account\n"
    "  --first-access        answer the first login from an unknown machine with 75\n"
    "  --markup-only-escaping  write the result document with only \"<\" and \">\" escaped, as some services do\n"
    "  --rate N              prices per second per subscribed contract (default 10)\n"
    "  --batches             prices as batches of up to three records\n"
    "  --logon-error N       answer every price server logon with error N\n"
    "  --keep-alive-ms N     the price server's keep-alive interval (default 10000, 0: none)\n"
    "  --seed N              seed of the price walks\n"
    "  --replay FILE         play a recording's prices instead of the walks (again for more files, merged by time)\n"
    "  --speed S             replay speed: 1 (as recorded, the default), N times faster, or max\n"
    "  --loop                replay from the start again after the end\n"
    "  --quiet               do not print connections, logons, UDP acknowledgements and drops as they happen\n"
    "  --version             the program's name and the library's version\n"
    "  --help\n";

// What the parser hands to main: options goes into the Simulator, the rest steers main itself. An
// empty string means the option was not given, so an empty dataPath selects the demo set and an
// empty sessionGuid registers nothing.
struct CommandLine {
    SimulatorOptions options;
    std::string dataPath;
    std::string writeDemoPath;
    std::string credentialsPath;
    std::string sessionGuid;
    bool quiet = false;
};

// Every event line of both servers goes through here, whichever thread saw it.
void PrintEvent(const std::string& event)
{
    // Shared by all callers and held until the line is flushed, so events from two threads cannot
    // mix within one line.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::cout << "halvex-sim " << event << std::endl;
}

// Accepts a decimal integer only when the whole text is used up: "-12" gives -12, while "12x" and
// "2.5" stop at a character other than the terminator and give nothing. The empty text needs its
// own test, because there the end pointer already stands on the terminator.
std::optional<long long> Number(const std::string& text)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old error would make
    // a good number look bad.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0) return std::nullopt;
    return value;
}

// False with a message on a bad option; exits on --help and --version.
bool ParseCommandLine(int argc, char** argv, CommandLine& line)
{
    // Set before the loop so that --ca-file can replace it.
    line.options.caFilePath = "halvex-ca.pem";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Moves the loop's own index, so the value is not read again as an option. Each call uses
        // up one argument, which is why the branches below call it once and keep the result. It
        // takes whatever comes next, even with a leading dash; that is how "--logon-error -1"
        // works.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        // A missing value and a malformed one both come back empty, and the caller treats them
        // alike.
        auto numberValue = [&]() -> std::optional<long long> {
            auto text = value();
            return text ? Number(*text) : std::nullopt;
        };
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            // Exits from inside the parser, before main has created the console input or the
            // simulator, so nothing needs stopping.
            std::exit(0);
        } else if (option == "--version") {
            std::cout << Korvane::ToolVersionLine("halvex-sim") << "\n";
            std::exit(0);
        } else if (option == "--quiet") {
            line.quiet = true;
        } else if (option == "--first-access") {
            line.options.firstAccessCheck = true;
        } else if (option == "--markup-only-escaping") {
            line.options.resultEscaping = Korvane::sim::ResultEscaping::MarkupOnly;
        } else if (option == "--batches") {
            line.options.prices.batches = true;
        } else if (option == "--loop") {
            line.options.replay.loop = true;
        } else if (option == "--replay" || option == "--speed") {
            auto text = value();
            if (!text) return false;
            // Repeated --replay options add up in command-line order, unlike the single-valued
            // options, where the last one given wins.
            if (option == "--replay") line.options.replay.files.push_back(*text);
            if (option == "--speed" && !Korvane::sim::ParseReplaySpeed(*text, line.options.replay.speed)) {
                std::cerr << "halvex-sim: --speed takes 1, a number above 0 or max, not " << *text << "\n";
                return false;
            }
        } else if (option == "--address" || option == "--price-address" || option == "--ca-file" || option == "--data" ||
                   option == "--write-demo" || option == "--credentials-file" || option == "--session") {
            auto text = value();
            if (!text) return false;
            if (option == "--address") line.options.accountAddress = *text;
            if (option == "--price-address") line.options.priceAddress = *text;
            if (option == "--ca-file") line.options.caFilePath = *text;
            if (option == "--data") line.dataPath = *text;
            if (option == "--write-demo") line.writeDemoPath = *text;
            if (option == "--credentials-file") line.credentialsPath = *text;
            if (option == "--session") line.sessionGuid = *text;
        } else if (option == "--rate" || option == "--logon-error" || option == "--keep-alive-ms" || option == "--seed") {
            auto number = numberValue();
            // Zero passes for all four, which --keep-alive-ms needs to mean "none". Only
            // --logon-error may be negative. The test for a missing number comes first because the
            // second half reads it.
            if (!number || (*number < 0 && option != "--logon-error")) return false;
            if (option == "--rate") line.options.prices.pricesPerSecond = static_cast<double>(*number);
            if (option == "--logon-error") line.options.prices.logonErrorCode = static_cast<int32_t>(*number);
            if (option == "--keep-alive-ms") line.options.prices.keepAliveIntervalMs = static_cast<int>(*number);
            if (option == "--seed") line.options.prices.seed = static_cast<uint32_t>(*number);
        } else {
            std::cerr << "halvex-sim: unknown option " << option << "\n";
            return false;
        }
    }
    return true;
}

// The first user's credentials as key=value lines for scripts, readable by the owner only.
bool WriteCredentials(const std::string& path, const Simulator& simulator)
{
    // Only the first user is written, with that user's first token and first account. A missing
    // token or account leaves the key with an empty value, so a script finds the same five keys
    // each time. Without users nothing is written and the result is false, which main reports as a
    // failed write.
    const auto& users = simulator.Data().Users();
    if (users.empty()) return false;
    const auto& user = users.front();
    std::string text = "host=" + simulator.Options().accountAddress + "\n";
    text += "token=" + (user.vendorTokens.empty() ? std::string() : user.vendorTokens.front()) + "\n";
    text += "user=" + user.login + "\npassword=" + user.password + "\n";
    text += "account=" + (user.accounts.empty() ? std::string() : std::to_string(user.accounts.front())) + "\n";
    return Korvane::platform::WriteOwnerOnlyFile(path, text);
}

void PrintBanner(Simulator& simulator)
{
    std::cout << "halvex-sim account service " << simulator.Accounts().GateKeeperUrl() << "\n"
              << "halvex-sim client data     " << simulator.Accounts().DataRequestUrl() << "\n"
              << "halvex-sim price server    " << simulator.Options().priceAddress << ":" << simulator.Options().port << "\n"
              << "halvex-sim CA file         " << simulator.Options().caFilePath << "\n";
    for (const auto& user : simulator.Data().Users()) {
        // One line a user, for example "user U password P vendor token (none) accounts 1 2" for a
        // user without tokens and with two accounts.
        std::cout << "user " << user.login << " password " << user.password << " vendor token "
                  << (user.vendorTokens.empty() ? std::string("(none)") : user.vendorTokens.front()) << " accounts";
        for (int32_t account : user.accounts) std::cout << " " << account;
        std::cout << "\n";
    }
    // The lines above end in plain newlines and may sit in the buffer when output goes to a pipe;
    // endl flushes them together with this one, so a waiting script sees the whole banner.
    std::cout << "ready: commands on standard input, \"help\" lists them" << std::endl;
}

// Reads command lines until "quit" or a stop signal; the end of input only stops reading.
void CommandLoop(Simulator& simulator, Korvane::platform::ConsoleInput& input)
{
    using Result = Korvane::platform::ConsoleInput::Result;
    // Holds the unfinished line between reads, since a chunk can end anywhere. Chunks "cal" and
    // "ls\nhe" run "calls" and leave "he" waiting for its newline.
    std::string pending;
    std::string chunk;
    for (;;) {
        const Result result = input.Next(chunk);
        if (result == Result::Stop) return;
        // Not an exit: the loop goes back to Next to wait for the stop signal. It relies on Next
        // blocking from then on, as an immediate return would make this loop spin.
        if (result == Result::EndOfInput) continue;
        pending += chunk;
        // One chunk can carry several commands, so every complete line is run before the next
        // read. Each is removed from pending before it runs, and "quit" drops whatever follows it.
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            // Lines that end in CR LF would otherwise keep the CR, and "quit" would not match.
            if (!command.empty() && command.back() == '\r') command.pop_back();
            if (command.find_first_not_of(" \t") == std::string::npos) continue;
            if (command == "quit" || command == "exit") return;
            std::cout << simulator.HandleCommand(command) << std::endl;
        }
    }
}

} // namespace

// Returns 2 for a bad command line, 1 when a later step fails and 0 after a normal stop or a
// written demo file.
int main(int argc, char** argv)
{
    CommandLine line;
    if (!ParseCommandLine(argc, argv, line)) {
        std::cerr << kUsage;
        return 2;
    }
    // Comes before the data file is loaded and any server starts, so --data and the server options
    // have no effect together with --write-demo.
    if (!line.writeDemoPath.empty()) {
        std::ofstream out(line.writeDemoPath);
        out << SimDataSet::Demo().ToJson() << "\n";
        // A stream that failed to open ignores the output and tests false, so a bad path ends with
        // 1.
        return out ? 0 : 1;
    }

    // Stays in use when no --data is given; otherwise LoadFile fills the same object, and a
    // failure ends the program instead of falling back to the demo set.
    SimDataSet data = SimDataSet::Demo();
    if (!line.dataPath.empty()) {
        std::string error;
        if (!SimDataSet::LoadFile(line.dataPath, data, error)) {
            std::cerr << "halvex-sim: " << line.dataPath << ": " << error << "\n";
            return 1;
        }
    }

    // Declared before the simulator and therefore destroyed after it.
    Korvane::platform::ConsoleInput input;
    if (!input.IsReady()) return 1;
    // On POSIX systems, writing to a connection the other side has closed raises SIGPIPE, which by
    // default ends the process. This has to be in place before Start brings in clients.
    Korvane::platform::IgnoreBrokenPipeSignal();

    // Must be set before the constructor below receives the options. With --quiet the report keeps
    // its default.
    if (!line.quiet) line.options.report = PrintEvent;
    Simulator simulator(line.options, std::move(data));
    std::string error;
    if (!simulator.Start(error)) {
        std::cerr << "halvex-sim: " << error << "\n";
        return 1;
    }
    if (!line.sessionGuid.empty()) {
        const auto& users = simulator.Data().Users();
        // Both tests guard the front() calls below, which are undefined on an empty vector.
        if (users.empty() || users.front().accounts.empty()) {
            std::cerr << "halvex-sim: --session needs a user with an account\n";
            return 1;
        }
        simulator.Sessions().Register(line.sessionGuid, users.front().login, users.front().accounts.front());
        std::cout << "halvex-sim session " << line.sessionGuid << " accepted for account " << users.front().accounts.front()
                  << "\n";
    }
    PrintBanner(simulator);
    // Written only after Start has succeeded, so a failed start leaves no new credentials file. A
    // write failure ends the program although the servers are already up.
    if (!line.credentialsPath.empty() && !WriteCredentials(line.credentialsPath, simulator)) {
        std::cerr << "halvex-sim: cannot write " << line.credentialsPath << "\n";
        return 1;
    }
    CommandLoop(simulator, input);
    // Stops the servers before the last line is printed, so "stopped" is not announced while they
    // still run.
    simulator.Stop();
    std::cout << "halvex-sim stopped" << std::endl;
    return 0;
}

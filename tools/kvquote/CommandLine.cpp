/*
 * Fills an Options from the argument vector with CLI11 and starts nothing itself. The record form
 * is first reduced to a plain quote command line, then CLI11 parses it and checks single values,
 * and last come the rules that tie several options together. An empty result lets the run go on; a
 * number is the exit status to end with.
 */
#include "tools/kvquote/CommandLine.h"

#include "generated/ToolVersion.h"
#include "sim/RecordingReplay.h"

#include <CLI/CLI.hpp>

namespace Korvane::kvquote {
namespace {

// Shown in the help after the option list that CLI11 builds. The exit statuses are written out by
// hand, so a change in ExitStatus.h has to be repeated here. The raw string ends at the first
// closing parenthesis followed by a double quote, so the text must not contain that pair.
constexpr const char* kFooter = R"(
Examples:
  kvquote --simulate                      the board against the built-in simulator
  kvquote --simulate ESH7 NQH7 --duration 10 --format csv > prices.csv
  kvquote --host quotes.example.com --vendor-token TOKEN --user jane --account 210001 ESH7
  KORVANE_PASSWORD=secret kvquote --host quotes.example.com --vendor-token TOKEN --user jane --format json | jq .
  kvquote record day.kvrec --simulate ESH7 NQH7 --duration 60   record prices and session events to a file
  kvquote --simulate --replay day.kvrec --speed 10               the board on a recording, ten times as fast
  kvquote info day.kvrec                   contracts, counts, time span, gaps, drops and reconnects of a recording
  kvquote export day.kvrec --sqlite day.db (or --csv day.csv)    a recording's prices, decimal, with both times
  kvquote --nats nats://a:4222,nats://b:4222 --account 210001   the board a kvbridge publishes, no logon

In a terminal kvquote shows a board that redraws in place (q or Ctrl-C logs off and ends);
otherwise, or with --format, it writes one line per price, flushed line by line.
Prices are decimal, from each contract's price format; a format it does not know shows ticks.

Exit status: 0 ended as asked (q, --duration, --count, or the reader closed the output, as
`| head` does); 2 bad command line; 3 the service or the price server refused the logon; 4 the
account service could not be reached; 5 the price session was lost and not reconnected; 6 the
simulator could not start; 7 no symbol could be subscribed; 8 the output could not be
written; 9 (--nats) no NATS server could be reached, or it has no gateway's stream; 130 ended
by SIGINT and 143 by SIGTERM, after a clean log-off.
)";

} // namespace

// Options may be partly filled when a status is returned, so the caller should use them only after
// an empty result.
std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::ostream& out, std::ostream& err)
{
    // kvquote record FILE [options] [SYMBOL...]: the quote run with a recorder on its feed.
    std::vector<const char*> arguments(argv, argv + argc);
    // Only the first argument can select recording; further along, the same word is taken as a
    // symbol.
    if (argc > 1 && std::string(argv[1]) == "record") {
        // The count is tested first, so argv[2] is read only when it exists. A leading dash means
        // that the file name was left out and an option follows directly.
        if (argc < 3 || argv[2][0] == '-') {
            err << "kvquote record: give the file to record to first: kvquote record FILE [options] [SYMBOL...]\n";
            return ExitUsage;
        }
        options.recordFile = argv[2];
        // Removes the word record and the file name but keeps the program name, which CLI11 skips
        // when it parses. "kvquote record day.kvrec --simulate ESH7" becomes "kvquote --simulate
        // ESH7".
        arguments.erase(arguments.begin() + 1, arguments.begin() + 3);
    }
    CLI::App app("kvquote: live Halvex quotes, as a board in a terminal or one line per price", "kvquote");
    app.footer(kFooter);
    app.set_version_flag("--version", ToolVersionLine("kvquote"), "The program's name and the library's version");
    // A name without dashes makes this the positional argument, and the vector lets it take
    // several symbols.
    app.add_option("symbols", options.symbols,
                   "Contracts to show, by name (ESH7) or symbol (ES); default: the account's first eight\n"
                   "example: kvquote --simulate ESH7 NQH7");
    app.add_flag("--simulate", options.simulate,
                 "Start the Halvex simulator in this process and log on to it with its demo user\n"
                 "example: kvquote --simulate");
    app.add_option("--host", options.host,
                   "Bare host name of the account service (no scheme, port or path)\n"
                   "example: --host quotes.example.com");
    app.add_option("--vendor-token", options.vendorToken, "Your application's vendor token\nexample: --vendor-token 3F9A0C");
    app.add_option("--user", options.user, "Login name\nexample: --user jane");
    app.add_option("--account", options.account, "Account to log on to; default: the user's first\nexample: --account 210001");
    app.add_option("--password-file", options.passwordFile,
                   "File whose first line is the password; else KORVANE_PASSWORD, else a prompt without echo\n"
                   "example: --password-file ~/.config/korvane/password")
        ->check(CLI::ExistingFile);
    app.add_option("--ca-file", options.caFile,
                   "CA certificate (PEM) that signed the account service's certificate; same as KORVANE_CA_BUNDLE\n"
                   "example: --ca-file halvex-ca.pem");
    // The check limits the value to these three names, so the code that later looks the format up
    // by name gets one of them or an empty string.
    app.add_option("--format", options.format,
                   "One line per price instead of the board: text, csv (with a header) or json (JSON lines)\n"
                   "example: --format csv")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    // PositiveNumber refuses 0, which leaves 0 in Options to mean that no limit was given; --count
    // works the same way.
    app.add_option("--duration", options.duration, "Log off and end after this many seconds\nexample: --duration 30")
        ->check(CLI::PositiveNumber);
    app.add_option("--count", options.count, "Log off and end after this many price lines\nexample: --count 100")
        ->check(CLI::PositiveNumber);
    // Has no check of its own: 0 is the default and counts as not given in the rule on rotation
    // below.
    app.add_option("--rotate-mb", options.rotateMegabytes,
                   "kvquote record: start a new file once this many megabytes are written (FILE, FILE.1, ...)\nexample: --rotate-mb 512");
    app.add_flag("--rotate-daily", options.rotateDaily, "kvquote record: start a new file with the first record of each local day");
    // As a vector option it takes the arguments that follow it up to the next option, so symbols
    // belong before it.
    app.add_option("--replay", options.replayFiles,
                   "With --simulate: the simulator plays recordings (merged by time) instead of its random walk\n"
                   "example: --simulate --replay day.kvrec");
    // The check returns an empty string for a valid value and otherwise the error text. The parsed
    // number is discarded; options keep the text, so "max" stays "max".
    app.add_option("--speed", options.replaySpeed, "With --replay: 1 (as recorded), N times as fast, or max\nexample: --speed 10")
        ->check([](const std::string& text) {
            double speed = 0;
            return sim::ParseReplaySpeed(text, speed) ? std::string() : std::string("1, a number above 0, or max");
        });
    app.add_flag("--loop", options.replayLoop, "With --replay: start again after the end");
    app.add_option("--nats", options.nats,
                   "Read the board from NATS, as a kvbridge gateway publishes it (servers comma-separated); needs --account\n"
                   "example: kvquote --nats nats://127.0.0.1:4222 --account 210001 ESH7");
    app.add_flag("--core", options.core, "With --nats: live prices only, no last values from the gateway's JetStream stream");
    try {
        // Parses the reduced list, not argv, which may still hold the record form.
        app.parse(static_cast<int>(arguments.size()), arguments.data());
    } catch (const CLI::Success& e) {  // --help, --version
        // Success is itself a kind of ParseError, so it has to be caught first. Its exit code is
        // 0, and the help or version text goes to out.
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        // Called for the message it writes to err. The code it returns is CLI11's own and is
        // dropped, so that every bad command line ends with ExitUsage.
        app.exit(e, out, err);
        return ExitUsage;
    }
    // This rule and the next stand before the --nats branch because that branch returns early and
    // would skip them.
    if (!options.replayFiles.empty() && !options.simulate) {
        err << "kvquote: --replay plays through the built-in simulator: give --simulate too\n";
        return ExitUsage;
    }
    if (options.recordFile.empty() && (options.rotateMegabytes != 0 || options.rotateDaily)) {
        err << "kvquote: --rotate-mb and --rotate-daily belong to kvquote record FILE\n";
        return ExitUsage;
    }
    // The bus needs no logon, so this branch leaves before host, token and user are asked for.
    // Account 0 counts as not given: "--nats URL" alone is refused, while adding "--account
    // 210001" lets the run go on.
    if (!options.nats.empty()) {
        if (options.account != 0) return std::nullopt;
        err << "kvquote: --nats needs --account: the account whose gateway publishes (see --help)\n";
        return ExitUsage;
    }
    // The simulator supplies its own host, token and user, so these are required only without it.
    // The account may stay 0, which stands for the user's first.
    if (!options.simulate && (options.host.empty() || options.vendorToken.empty() || options.user.empty())) {
        err << "kvquote: give --simulate, or --host, --vendor-token and --user (see --help)\n";
        return ExitUsage;
    }
    return std::nullopt;
}

} // namespace Korvane::kvquote

#include "tools/kvquote/CommandLine.h"

#include "generated/ToolVersion.h"

#include <CLI/CLI.hpp>

namespace Korvane::kvquote {
namespace {

constexpr const char* kFooter = R"(
Examples:
  kvquote --simulate                      the board against the built-in simulator
  kvquote --simulate ESH7 NQH7 --duration 10 --format csv > prices.csv
  kvquote --host quotes.example.com --vendor-token TOKEN --user jane --account 210001 ESH7
  KORVANE_PASSWORD=secret kvquote --host quotes.example.com --vendor-token TOKEN --user jane --format json | jq .

In a terminal kvquote shows a board that redraws in place (q or Ctrl-C logs off and ends);
otherwise, or with --format, it writes one line per price, flushed line by line.
Prices are decimal, from each contract's price format; a format it does not know shows ticks.

Exit status: 0 ended as asked (q, --duration, --count, or the reader closed the output, as
`| head` does); 2 bad command line; 3 the service or the price server refused the logon; 4 the
account service could not be reached; 5 the price session was lost and not reconnected; 6 the
simulator could not start; 7 no symbol could be subscribed; 8 the output could not be
written; 130 ended by SIGINT and 143 by SIGTERM, after a clean log-off.
)";

} // namespace

std::optional<int> ParseCommandLine(int argc, const char* const* argv, Options& options, std::ostream& out, std::ostream& err)
{
    CLI::App app("kvquote: live Halvex quotes, as a board in a terminal or one line per price", "kvquote");
    app.footer(kFooter);
    app.set_version_flag("--version", ToolVersionLine("kvquote"), "The program's name and the library's version");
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
    app.add_option("--format", options.format,
                   "One line per price instead of the board: text, csv (with a header) or json (JSON lines)\n"
                   "example: --format csv")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    app.add_option("--duration", options.duration, "Log off and end after this many seconds\nexample: --duration 30")
        ->check(CLI::PositiveNumber);
    app.add_option("--count", options.count, "Log off and end after this many price lines\nexample: --count 100")
        ->check(CLI::PositiveNumber);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {  // --help, --version
        return app.exit(e, out, err);
    } catch (const CLI::ParseError& e) {
        app.exit(e, out, err);
        return ExitUsage;
    }
    if (!options.simulate && (options.host.empty() || options.vendorToken.empty() || options.user.empty())) {
        err << "kvquote: give --simulate, or --host, --vendor-token and --user (see --help)\n";
        return ExitUsage;
    }
    return std::nullopt;
}

} // namespace Korvane::kvquote

/*
 * Runs the export and info commands: each parses its own arguments, opens recordings through
 * RecordingReader and returns an exit code. The summaries of info go to standard output, while
 * failures and the export's closing count go to standard error. RecordingHeaderFor fills in the
 * library version, account and contracts of a new recording.
 */
#include "tools/kvquote/RecordingCommands.h"

#include "generated/ToolVersion.h"
#include "recording/RecordingExport.h"
#include "recording/RecordingInfo.h"
#include "recording/RecordingReader.h"

#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

namespace Korvane::kvquote {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
// The recording could not be read (not one, another version, damaged) or the export not written.
constexpr int kExitFailed = 1;

int Parse(CLI::App& app, int argc, char** argv)
{
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e) == 0 ? -1 : kExitUsage;
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return kExitUsage;
    }
    return kExitOk;
}

} // namespace

recording::RecordingHeader RecordingHeaderFor(int32_t account, std::vector<recording::RecordedContract> contracts)
{
    recording::RecordingHeader header;
    header.libraryVersion = KORVANE_LIBRARY_VERSION;
    header.account = account;
    header.contracts = std::move(contracts);
    return header;
}

int RunExport(int argc, char** argv)
{
    std::string path;
    std::string sqlite;
    std::string csv;
    CLI::App app("kvquote export: a recording's prices as an SQLite database or a CSV file, decimal, with both times",
                 "kvquote export");
    app.add_option("file", path, "The recording\nexample: kvquote export day.kvrec --csv day.csv")->required();
    auto* toSqlite = app.add_option("--sqlite", sqlite, "Write an SQLite database (tables recording, contracts, prices, events)");
    auto* toCsv = app.add_option("--csv", csv, "Write one CSV line per price, with a header line");
    toSqlite->excludes(toCsv);
    toCsv->excludes(toSqlite);
    const int parsed = Parse(app, argc, argv);
    // Maps -1 back to 0, so asking for help counts as success; a usage error passes through as 2.
    if (parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
    // The parser rules out both options together but not the lack of both, so that is caught here
    // before the recording is opened.
    if (sqlite.empty() && csv.empty()) {
        std::cerr << "kvquote export: give --sqlite OUT.db or --csv OUT.csv\n";
        return kExitUsage;
    }
    recording::RecordingReader reader;
    if (!reader.Open(path)) {
        std::cerr << "kvquote export: " << reader.Message() << "\n";
        return kExitFailed;
    }
    const auto result = sqlite.empty() ? recording::ExportCsv(reader, csv) : recording::ExportSqlite(reader, sqlite);
    if (!result.message.empty()) std::cerr << "kvquote export: " << result.message << "\n";
    if (!result.ok) return kExitFailed;
    std::cerr << "kvquote export: " << result.prices << " prices" << (sqlite.empty() ? "" : " and " + std::to_string(result.events) + " events")
              << " to " << (sqlite.empty() ? csv : sqlite) << "\n";
    return kExitOk;
}

int RunInfo(int argc, char** argv)
{
    std::vector<std::string> paths;
    double gapSeconds = 5.0;
    CLI::App app("kvquote info: the contracts, counts, time span, gaps, drops and reconnects of recordings", "kvquote info");
    app.add_option("files", paths, "Recordings\nexample: kvquote info day.kvrec")->required();
    app.add_option("--gap", gapSeconds, "Count spells without any record longer than this, in seconds (default 5)")
        ->check(CLI::PositiveNumber);
    const int parsed = Parse(app, argc, argv);
    if (parsed != kExitOk) return parsed < 0 ? kExitOk : parsed;
    int status = kExitOk;
    for (const auto& path : paths) {
        recording::RecordingReader reader;
        if (!reader.Open(path)) {
            std::cerr << "kvquote info: " << reader.Message() << "\n";
            status = kExitFailed;
            // One unreadable file does not stop the rest, but the exit code stays 1 even if later
            // ones read well.
            continue;
        }
        // Seconds to nanoseconds: the default 5.0 becomes 5000000000.
        const auto summary = recording::Summarize(reader, static_cast<int64_t>(gapSeconds * 1e9));
        recording::PrintSummary(std::cout, path, summary);
        // The summary is still printed when reading ended in an error; only the exit code tells.
        if (summary.end == recording::ReadStatus::Error) status = kExitFailed;
    }
    return status;
}

} // namespace Korvane::kvquote

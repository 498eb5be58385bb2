// kvquote: live Halvex quotes for a person or a script. It logs on to an account, subscribes
// symbols and shows a quote board in a terminal, or one line per price when its output goes
// to a pipe or a file. --simulate runs the Halvex simulator inside the process, so it needs
// no set-up at all.
#include "platform/PrivateFiles.h"
#include "platform/Process.h"
#include "platform/SecretMemory.h"
#include "platform/Terminal.h"
#include "tools/kvquote/AccountLogon.h"
#include "tools/kvquote/BusBoard.h"
#include "resources/ErrorTexts.h"
#include "tools/kvquote/CommandLine.h"
#include "tools/kvquote/EmbeddedSimulator.h"
#include "tools/kvquote/PriceLineOutput.h"
#include "tools/kvquote/PriceLines.h"
#include "tools/kvquote/PriceRate.h"
#include "tools/kvquote/QuoteBook.h"
#include "tools/kvquote/RecordingCommands.h"
#include "recording/Recorder.h"
#include "tools/kvquote/SessionNotes.h"
#include "tools/kvquote/TerminalBoard.h"

#include <korvane/AppVersion.h>
#include <korvane/KVWireTypes.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

KORVANE_APP_VERSION(1, 0, 0, 0)

namespace {

using namespace Korvane;
using namespace Korvane::kvquote;
using Clock = std::chrono::steady_clock;

constexpr size_t kDefaultSymbols = 8;

// Shared between the main thread and the thread that reads the feed.
struct Run {
    QuoteBook book;
    std::optional<LineFormat> lines;  // empty: the board
    std::mutex outputLock;  // guards printing
    PriceLineOutput printing;
    uint64_t dropped = 0;  // prices the feed's queue lost (pipe mode), pump thread only until it ends
    bool recordOnly = false;  // kvquote record: no price lines, the recorder keeps them
};

void OnPrice(Run& run, const CWirePrice& price)
{
    BoardRow row;
    if (!run.book.Update(price, &row) || !run.lines || run.recordOnly) return;
    std::lock_guard<std::mutex> guard(run.outputLock);
    // The main thread ends the run.
    if (WritePriceLine(run.printing, *run.lines, price, row)) run.book.Wake();
}

// One event of the feed into the book (and, in pipe mode, the output).
void Apply(Run& run, const FeedEvent& event)
{
    switch (event.kind) {
    case FeedEventKind::Price:
        if (!event.snapshot) OnPrice(run, event.price);
        break;
    case FeedEventKind::Admin:
        run.book.SetAdminMessage(event.text);
        break;
    case FeedEventKind::Risk:
        run.book.SetRiskMessage("account " + std::to_string(event.account) + " at " + std::to_string(event.value));
        break;
    case FeedEventKind::Reconnected:
        run.book.NoteReconnect();
        break;
    case FeedEventKind::Disconnected:
        // A loss the engine is bringing back shows in the status line; only the end ends the run.
        if (event.final) {
            run.book.NoteLost(event.text);
        } else {
            run.book.Wake();
        }
        break;
    case FeedEventKind::Stale:
        run.book.MarkStale(event.contractId);
        break;
    case FeedEventKind::Reconnecting:
        run.book.Wake();  // the main thread samples the session for the status line and the notes
        break;
    case FeedEventKind::Dropped:
        run.dropped += event.count;
        break;
    case FeedEventKind::Connected:
    case FeedEventKind::SlowConsumerOn:
    case FeedEventKind::SlowConsumerOff:
        break;
    }
}

// Reports a failed account-list or logon call; returns the exit status. accounts: the user's,
// once the account list has come.
int ReportLogonFailure(const CPriceEngineClass& engine, const std::string& step, enumErrors code, const Options& options,
                       CKVWireAccounts* accounts = nullptr)
{
    return ExplainLogonFailure("kvquote", engine, step, code, options.host, options.account, accounts) == LogonFailure::Unreachable
               ? ExitServiceUnreachable
               : ExitLogonRefused;
}

// The prices counted are those shown: on the board every price received, in pipe mode only
// the lines written whole.
void PrintSummary(Run& run, double seconds, const std::string& why)
{
    QuoteBook::Totals totals = run.book.GetTotals();
    if (run.lines && !run.recordOnly) {
        std::lock_guard<std::mutex> guard(run.outputLock);
        totals.prices = run.printing.printed;
        for (auto& [symbol, prices] : totals.pricesPerSymbol) prices = run.printing.printedPerSymbol[symbol];
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    std::cerr << "kvquote: " << why << " after " << duration << " s: " << totals.prices << " prices, " << totals.reconnects
              << " reconnects\n";
    for (const auto& [symbol, prices] : totals.pricesPerSymbol) std::cerr << "kvquote:   " << symbol << " " << prices << " prices\n";
    // Read once the pump has ended.
    if (run.dropped != 0) std::cerr << "kvquote: " << run.dropped << " prices lost: the output was read too slowly\n";
}

int Quote(const Options& given)
{
    Options options = given;
    std::unique_ptr<EmbeddedSimulator> simulator;
    std::string password;
    if (options.simulate) {
        simulator = std::make_unique<EmbeddedSimulator>();
        std::string error;
        sim::ReplayOptions replay;
        replay.files = options.replayFiles;
        replay.loop = options.replayLoop;
        sim::ParseReplaySpeed(options.replaySpeed, replay.speed);
        if (!simulator->Start(error, replay)) {
            std::cerr << "kvquote: the simulator could not start: " << error << "\n";
            return ExitSimulatorFailed;
        }
    }
    if (!TakeCredentials("kvquote", simulator.get(), options.passwordFile, options.host, options.vendorToken, options.user,
                         options.caFile, password)) {
        return ExitUsage;
    }
    if (simulator) std::cerr << "kvquote: simulator on " << options.host << ", user " << options.user << "\n";
    if (!options.caFile.empty()) LibrarySettings::Set(SettingName::CaBundle, options.caFile);

    Run run;
    if (!options.format.empty()) run.lines = LineFormatNamed(options.format);
    else if (!platform::IsTerminal(platform::StandardStream::Output)) run.lines = LineFormat::Text;
    run.printing.countLimit = options.count;
    // Recording: session notes and the summary on standard error, no price lines.
    if (!options.recordFile.empty()) {
        run.lines = LineFormat::Text;
        run.recordOnly = true;
    }

    CPriceEngineClass engine(options.host, options.vendorToken, options.user, password, APIModeInteractive);
    // The engine keeps the one copy that a new logon after a lost session needs.
    platform::WipeSecret(password);
    // Prices and session events come through a feed consumer, read on a thread of kvquote's
    // own: the board conflates to the latest price per contract, so a slow terminal never holds
    // the session up; lines keep every price, and count what a full queue lost.
    PriceFeed feed(engine);
    FeedConsumer consumer = feed.Subscribe(
        {}, run.lines ? ConsumerOptions{65536, OverflowPolicy::DropOldest} : ConsumerOptions{4096, OverflowPolicy::Conflate});
    // Made before logon, so the recording holds the session from its start.
    std::unique_ptr<recording::Recorder> recorder;
    if (!options.recordFile.empty()) {
        recording::RecorderOptions recording;
        recording.path = options.recordFile;
        recording.rotateBytes = options.rotateMegabytes << 20;
        recording.rotateDaily = options.rotateDaily;
        recorder = std::make_unique<recording::Recorder>(feed, recording);
    }
    std::jthread pump([&run, &consumer](std::stop_token stop) {
        std::vector<FeedEvent> events;
        while (!stop.stop_requested() && !consumer.IsClosed()) {
            consumer.NextBatch(events, 1024, std::chrono::milliseconds(100));
            for (const FeedEvent& event : events) Apply(run, event);
        }
    });

    enumErrors error = NoError;
    CKVWireAccounts* accounts = engine.GetAccountList(&error);
    if (error != NoError) return ReportLogonFailure(engine, "the account list", error, options);
    if (options.account == 0) {
        if (accounts->GetNumberOfAccounts() == 0) return ReportLogonFailure(engine, "the account list", NoAccountSet, options);
        options.account = accounts->GetAtIndex(0)->getAccountID();
    }
    CKVWireAccountContractCollection* contracts = engine.LogonAccount(options.account, &error);
    if (error != NoError || contracts == nullptr) {
        return ReportLogonFailure(engine, "the logon to account " + std::to_string(options.account), error, options, accounts);
    }
    std::cerr << "kvquote: logged on to account " << options.account << " at " << options.host << "; log "
              << engine.GetAPILogFileName() << "\n";

    std::vector<std::string> symbols = options.symbols;
    if (symbols.empty() && simulator) {
        // A replay's own contracts, when the account has them.
        for (const int32_t id : simulator->ReplayContracts()) {
            for (int32_t i = 0; i < contracts->GetNumberOfContracts(); ++i) {
                const CKVWireContract* contract = contracts->GetAtIndex(i)->getWireContract();
                if (contract->getContractID() == id) symbols.push_back(contract->getName());
            }
        }
    }
    if (symbols.empty()) {
        // The account's first contracts, so the board is never empty.
        for (int32_t i = 0; i < contracts->GetNumberOfContracts() && symbols.size() < kDefaultSymbols; ++i) {
            symbols.push_back(contracts->GetAtIndex(i)->getWireContract()->getName());
        }
    }
    size_t subscribed = 0;
    std::vector<recording::RecordedContract> recordedContracts;
    for (const std::string& symbol : symbols) {
        CKVWireAccountContract* entry = contracts->GetWireAccountContract(symbol);
        const enumErrors result = entry != nullptr ? engine.subscribePriceStream(*entry->getWireContract()) : ContractNotFound;
        if (result != NoError) {
            std::cerr << "kvquote: " << symbol << " not subscribed: " << CodeText(engine, result) << "\n";
            continue;
        }
        const CKVWireContract& contract = *entry->getWireContract();
        run.book.AddSymbol(contract.getContractID(), contract.getName(), contract.getPriceFormat(), entry->getPreviousSettle());
        recordedContracts.push_back({contract.getContractID(), contract.getExchangeID(), contract.getMonth(), contract.getYear(),
                                     contract.getPriceFormat(), contract.getSymbol(), contract.getName()});
        ++subscribed;
    }
    if (subscribed == 0) {
        engine.LogOff();
        std::cerr << "kvquote: no symbol could be subscribed\n";
        return ExitNothingSubscribed;
    }
    if (recorder) {
        recorder->Start(RecordingHeaderFor(options.account, recordedContracts));
        std::cerr << "kvquote: recording to " << options.recordFile << "\n";
    }
    if (run.lines && !run.recordOnly) {
        const std::string header = HeaderLine(*run.lines);
        if (!header.empty()) {
            std::lock_guard<std::mutex> guard(run.outputLock);
            run.printing.output.WriteLine(header);
        }
    }

    const auto started = Clock::now();
    const auto deadline = options.duration > 0
                              ? started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration))
                              : Clock::time_point::max();
    auto countReached = [&run] {
        std::lock_guard<std::mutex> guard(run.outputLock);
        return run.printing.countReached;
    };
    auto outputFailed = [&run] {
        std::lock_guard<std::mutex> guard(run.outputLock);
        return run.printing.output.Failed();
    };
    auto finished = [&] {
        return platform::StopSignalReceived() != platform::StopSignal::None || Clock::now() >= deadline || countReached() ||
               outputFailed() || run.book.GetTotals().lost || (recorder && recorder->Ended());
    };

    bool quitKey = false;
    if (run.lines) {
        SessionNotes notes;
        while (!finished()) {
            run.book.WaitForChange(std::chrono::milliseconds(100));
            const SessionSample sample{engine.GetSessionStatus(), engine.GetReconnectAttempt(), engine.GetReconnectAttemptLimit(),
                                       run.book.GetTotals().reconnects};
            for (const std::string& line : notes.Next(sample)) std::cerr << line << std::endl;
        }
    } else {
        PriceRate rate(started);
        auto status = [&] {
            const double pricesPerSecond = rate.At(Clock::now(), run.book.GetTotals().prices);
            BoardStatus session;
            session.session = engine.GetSessionStatus();
            session.reconnectAttempt = engine.GetReconnectAttempt();
            session.reconnectAttemptLimit = engine.GetReconnectAttemptLimit();
            session.pricesPerSecond = pricesPerSecond;
            return session;
        };
        const std::string title = "kvquote  account " + std::to_string(options.account) + " at " + options.host +
                                  (options.simulate ? " (simulator)" : "");
        quitKey = RunTerminalBoard(run.book, title, status, finished) == BoardEnd::QuitKey;
    }

    engine.LogOff();
    pump.request_stop();
    pump.join();
    // What the recorder's queue holds is written, and the file closed whole.
    const bool recorded = !recorder || recorder->Stop();
    if (recorder) {
        const recording::RecorderCounts counts = recorder->Counts();
        std::cerr << "kvquote: recorded " << counts.records << " records, " << counts.bytes << " bytes in " << counts.files
                  << (counts.files == 1 ? " file" : " files");
        for (const auto& file : recorder->Files()) std::cerr << " " << file;
        std::cerr << "\n";
        if (counts.dropped != 0) std::cerr << "kvquote: " << counts.dropped << " events lost by the recorder's queue, written as dropped records\n";
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const QuoteBook::Totals totals = run.book.GetTotals();
    const platform::StopSignal signal = platform::StopSignalReceived();
    if (totals.lost) {
        PrintSummary(run, seconds, "the price session was lost (" + totals.lostReason + ")");
        std::cerr << "kvquote: the price server closed the session and it did not come back; try again later, or see "
                  << engine.GetAPILogFileName() << "\n";
        return ExitSessionLost;
    }
    if (!recorded) {
        PrintSummary(run, seconds, "the recording failed (" + recorder->Error() + "), logged off");
        return ExitOutputFailed;
    }
    if (outputFailed()) {
        bool closedByReader = false;
        std::string failure;
        {
            std::lock_guard<std::mutex> guard(run.outputLock);
            closedByReader = run.printing.output.ClosedByReader();
            failure = run.printing.output.FailureText();
        }
        PrintSummary(run, seconds, failure + ", logged off");
        return closedByReader ? ExitOk : ExitOutputFailed;
    }
    if (signal != platform::StopSignal::None && !quitKey) {
        const bool interrupted = signal == platform::StopSignal::Interrupt;
        PrintSummary(run, seconds, interrupted ? "interrupted, logged off" : "terminated, logged off");
        return interrupted ? ExitInterrupted : ExitTerminated;
    }
    PrintSummary(run, seconds, quitKey ? "quit, logged off" : countReached() ? "count reached, logged off" : "duration reached, logged off");
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // The password and the session's secrets live in this process's memory: no core image of
    // it, and no other process of the user reads it.
    platform::KeepMemoryPrivate();
    Options options;
    // kvquote export and info read recordings and log on to nothing.
    const std::string word = argc > 1 ? argv[1] : "";
    if (word == "export") return RunExport(argc - 1, argv + 1);
    if (word == "info") return RunInfo(argc - 1, argv + 1);
    if (const std::optional<int> status = ParseCommandLine(argc, argv, options, std::cout, std::cerr)) return *status;
    if (!options.nats.empty()) {
        platform::CatchStopSignals();
        platform::IgnoreBrokenPipeSignal();
        return QuoteFromBus({options.nats, options.account, options.symbols, options.format, options.core, options.duration, options.count});
    }
    platform::CatchStopSignals();
    // A reader that closes the pipe (`| head`) ends the run through the failed write, at once.
    platform::IgnoreBrokenPipeSignal();
    return Quote(options);
}

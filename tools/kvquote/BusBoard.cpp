/*
 * Turns what a NATS subscription delivers into either price lines or a redrawn terminal board,
 * then reports how the run ended. The subscriber's callback sends prices to OnPrice and all other
 * events to OnSession; both write into one BusRun, while the calling thread waits in QuoteFromBus
 * for a reason to stop. The output format has to be chosen and the header written before the
 * subscription starts. The subscriber is dropped before the closing totals are read.
 */
#include "tools/kvquote/BusBoard.h"

#include "bridge/BusLink.h"
#include "bridge/BusSubscriber.h"
#include "platform/Terminal.h"
#include "tools/kvquote/ExitStatus.h"
#include "tools/kvquote/PriceLineOutput.h"
#include "tools/kvquote/PriceLines.h"
#include "tools/kvquote/PriceRate.h"
#include "tools/kvquote/QuoteBook.h"
#include "tools/kvquote/TerminalBoard.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>

namespace Korvane::kvquote {
namespace {

using Clock = std::chrono::steady_clock;

// What the bus has told of the session and the prices; filled on libnats's threads.
struct BusRun {
    // Outside the lock's cover: the callbacks and the waiting thread both call it directly.
    QuoteBook book;
    // Set before the subscription starts and only read afterwards, so it needs no lock. Empty
    // means the terminal board.
    std::optional<LineFormat> lines;
    std::mutex lock;  // guards what follows
    PriceLineOutput printing;
    // Starts as Connected, so the gateway's session reads as up until an event says otherwise. The
    // price rate stays 0 here; it is filled into the copy that the board's status callback
    // returns.
    BoardStatus session{Connected, 0, 0, 0, 0.0, {}, {}};
};

void OnPrice(BusRun& run, const FeedEvent& event, const bridge::BusContract& contract)
{
    run.book.AddSymbol(contract.id, contract.name, contract.format, contract.settle);
    BoardRow row;
    // Without a line format the price ends its way in the book, which the board is drawn from; the
    // row is wanted only for printing.
    if (!run.book.Update(event.price, &row) || !run.lines) return;
    std::lock_guard<std::mutex> guard(run.lock);
    // A true result wakes the loop in QuoteFromBus, so that finished() is tested at once and not
    // up to 100 ms later.
    if (WritePriceLine(run.printing, *run.lines, event.price, row)) run.book.Wake();
}

// Works in two passes: the session fields change under the lock, then the book and standard error
// are served with the lock released, so a slow write there does not hold up finished() or the
// board's status.
void OnSession(BusRun& run, const FeedEvent& event)
{
    {
        std::lock_guard<std::mutex> guard(run.lock);
        switch (event.kind) {
        case FeedEventKind::Connected: run.session.session = Connected; break;
        case FeedEventKind::Reconnected:
            run.session.session = Connected;
            ++run.session.reconnects;
            break;
        // The attempt number is left as it is: IsReconnecting reads it to tell the pause between
        // two attempts from a plain loss.
        case FeedEventKind::Disconnected: run.session.session = Disconnected; break;
        case FeedEventKind::Reconnecting:
            run.session.session = Reconnecting;
            run.session.reconnectAttempt = event.attempt;
            run.session.reconnectAttemptLimit = event.limit;
            break;
        default: break;
        }
    }
    switch (event.kind) {
    case FeedEventKind::Admin: run.book.SetAdminMessage(event.text); break;
    case FeedEventKind::Risk: run.book.SetRiskMessage("account " + std::to_string(event.account) + " at " + std::to_string(event.value)); break;
    case FeedEventKind::Reconnected: run.book.NoteReconnect(); break;
    case FeedEventKind::Stale: run.book.MarkStale(event.contractId); break;
    default: break;
    }
    if (event.kind == FeedEventKind::Disconnected || event.kind == FeedEventKind::Reconnecting) {
        std::cerr << "kvquote: the gateway's price session: " << FeedEventKindName(event.kind)
                  << (event.text.empty() ? std::string() : " (" + event.text + ")") << std::endl;
    }
    if (event.kind == FeedEventKind::Reconnected) std::cerr << "kvquote: the gateway's price session is back" << std::endl;
    // None of these events is a price, so the waiting side is woken here to take note of them.
    run.book.Wake();
}

} // namespace

int QuoteFromBus(const BusBoardOptions& options)
{
    BusRun run;
    // A named format wins even in a terminal. With none, output into a pipe or file gets text
    // lines, and only a terminal leaves lines empty and so gets the board.
    if (!options.format.empty()) run.lines = LineFormatNamed(options.format);
    else if (!platform::IsTerminal(platform::StandardStream::Output)) run.lines = LineFormat::Text;
    // Counted as lines are printed, which board mode does not do, so this limit ends only a run
    // that writes lines.
    run.printing.countLimit = options.count;

    bridge::BusLinkOptions linkOptions;
    linkOptions.servers = bridge::SplitServers(options.nats);
    linkOptions.name = "kvquote";
    std::string error;
    auto link = bridge::BusLink::Connect(linkOptions, [](const std::string& line) { std::cerr << "kvquote: " << line << std::endl; }, error);
    if (!link) {
        std::cerr << "kvquote: no NATS server could be reached at " << options.nats << ": " << error << "\n";
        return ExitBusUnreachable;
    }
    // Done before subscribing: the header precedes the first price line, and no callback can be
    // printing yet, so the lock is not needed.
    if (run.lines) {
        const std::string header = HeaderLine(*run.lines);
        if (!header.empty()) run.printing.output.WriteLine(header);
    }
    bridge::BusSubscriberOptions subscriberOptions;
    subscriberOptions.account = options.account;
    subscriberOptions.contracts = options.symbols;
    subscriberOptions.lastValues = !options.core;
    // The callback keeps a reference to run, which is declared first and therefore outlives both
    // link and subscriber.
    auto subscriber = bridge::BusSubscriber::Subscribe(
        *link, subscriberOptions,
        [&run](const FeedEvent& event, const bridge::BusContract* contract) {
            if (event.kind == FeedEventKind::Price) {
                // A price without its contract is dropped, as there is no name or price format to
                // show it with.
                if (contract != nullptr) OnPrice(run, event, *contract);
            } else {
                OnSession(run, event);
            }
        },
        error);
    if (!subscriber) {
        std::cerr << "kvquote: " << error << (options.core ? "" : ". Is a kvbridge publishing there with JetStream? Or give --core.") << "\n";
        return ExitBusUnreachable;
    }
    std::cerr << "kvquote: reading account " << options.account << " from NATS at " << link->Counts().url << std::endl;

    const auto started = Clock::now();
    // A duration of 0 means no limit: the deadline becomes the latest time the clock can express.
    // With 2.5 it lies two and a half seconds after started.
    const auto deadline = options.duration > 0
                              ? started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration))
                              : Clock::time_point::max();
    // Takes run.lock, which is not recursive, so it must not be called by code that already holds
    // it.
    auto finished = [&] {
        std::lock_guard<std::mutex> guard(run.lock);
        return platform::StopSignalReceived() != platform::StopSignal::None || Clock::now() >= deadline || run.printing.countReached ||
               run.printing.output.Failed();
    };
    bool quitKey = false;
    // In line mode the callbacks do the printing and this thread only waits; the 100 ms bound how
    // late a stop signal or the deadline is noticed.
    if (run.lines) {
        while (!finished()) run.book.WaitForChange(std::chrono::milliseconds(100));
    } else {
        PriceRate rate(started);
        // Hands the board a copy, so that drawing needs no lock.
        auto status = [&] {
            const double pricesPerSecond = rate.At(Clock::now(), run.book.GetTotals().prices);
            std::lock_guard<std::mutex> guard(run.lock);
            BoardStatus session = run.session;
            session.pricesPerSecond = pricesPerSecond;
            return session;
        };
        const std::string title = "kvquote  account " + std::to_string(options.account) + " from NATS " + options.nats;
        quitKey = RunTerminalBoard(run.book, title, status, finished) == BoardEnd::QuitKey;
    }
    // Read while the subscriber still exists; the next statement destroys it.
    const bridge::BusSubscriberCounts counts = subscriber->Counts();
    subscriber.reset();

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    QuoteBook::Totals totals = run.book.GetTotals();
    // Held until the function returns, which is why the code below reads run.printing directly and
    // does not call finished().
    std::lock_guard<std::mutex> guard(run.lock);
    // In line mode the report gives the lines printed, not the prices the book took in.
    if (run.lines) {
        totals.prices = run.printing.printed;
        for (auto& [symbol, prices] : totals.pricesPerSymbol) prices = run.printing.printedPerSymbol[symbol];
    }
    const platform::StopSignal signal = platform::StopSignalReceived();
    // Several reasons can hold at once, and the first in this order is told: failed output,
    // signal, q, count, duration. An interrupt that arrives after the count was reached reads
    // "interrupted". The exit status below follows the same order.
    const std::string why = run.printing.output.Failed() ? run.printing.output.FailureText()
                            : signal != platform::StopSignal::None && !quitKey
                                ? (signal == platform::StopSignal::Interrupt ? "interrupted" : "terminated")
                            : quitKey                   ? "quit"
                            : run.printing.countReached ? "count reached"
                                                        : "duration reached";
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.1f", seconds);
    std::cerr << "kvquote: " << why << " after " << duration << " s: " << totals.prices << " prices from the bus, "
              << totals.reconnects << " reconnects of the gateway's session\n";
    for (const auto& [symbol, prices] : totals.pricesPerSymbol) std::cerr << "kvquote:   " << symbol << " " << prices << " prices\n";
    if (counts.malformed + counts.unknown != 0) {
        std::cerr << "kvquote: " << counts.malformed << " messages did not decode, " << counts.unknown << " were of a kind not known\n";
    }
    if (counts.droppedByNats != 0) std::cerr << "kvquote: " << counts.droppedByNats << " messages lost: read too slowly (NATS slow consumer)\n";
    // A reader that closes the pipe, as head does once it has its lines, is a normal end; other
    // output failures are not.
    if (run.printing.output.Failed()) return run.printing.output.ClosedByReader() ? ExitOk : ExitOutputFailed;
    if (signal != platform::StopSignal::None && !quitKey) return signal == platform::StopSignal::Interrupt ? ExitInterrupted : ExitTerminated;
    return ExitOk;
}

} // namespace Korvane::kvquote

// kvbridge: one session's prices and session events published to NATS, for any number of
// processes on any number of machines. It logs on as kvquote does (--simulate for the
// simulator inside the process), subscribes the contracts named or all of them, and
// publishes each feed event; a JetStream stream keeps the last price of every contract for
// consumers that join late. docs/bus.md gives the subjects and the messages.
#include "bridge/BusGateway.h"
#include "bridge/BusLink.h"
#include "bridge/BusSubject.h"
#include "generated/ToolVersion.h"
#include "platform/PrivateFiles.h"
#include "platform/Process.h"
#include "platform/SecretMemory.h"
#include "platform/Terminal.h"
#include "tools/kvquote/AccountLogon.h"
#include "tools/kvquote/EmbeddedSimulator.h"
#include "tools/kvquote/ExitStatus.h"

#include <korvane/AppVersion.h>
#include <korvane/KVWireTypes.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

KORVANE_APP_VERSION(1, 0, 0, 0)

namespace {

using namespace Korvane;
using namespace Korvane::kvquote;
using Clock = std::chrono::steady_clock;

// The exit codes listed here are the ones Bridge and main return, so a new or changed return there
// needs its line here too. The text is a raw string: line breaks and the trailing backslash of the
// second example are printed as they stand.
constexpr const char* kFooter = R"(
Examples:
  kvbridge --simulate --nats nats://127.0.0.1:4222              every contract of the simulator's demo account
  kvbridge --host quotes.example.com --vendor-token TOKEN --user jane --account 210001 \
           --nats nats://a:4222,nats://b:4222 ESH7 NQH7
  kvquote --nats nats://a:4222 --account 210001                   a board fed by the bus

Subjects: halvex.<account>.price.<exchange>.<contract> and halvex.<account>.session; a byte
of a contract's name that NATS does not allow in a subject (space, '.', '*', '>') is written
%HH. Bodies are the record form of the recording (or JSON with --json); see docs/bus.md.

Exit status: 0 ended as asked (--duration); 2 bad command line; 3 the service or the price
server refused the logon; 4 the account service could not be reached; 5 the price session was
lost and not reconnected; 6 the simulator could not start; 7 no contract could be subscribed;
9 no NATS server could be reached at start, or it refused the JetStream stream; 130 ended by
SIGINT and 143 by SIGTERM, after a clean log-off. A NATS server lost later is waited for.
)";

// The initial values are also the command line's defaults: main binds options to these fields, and
// a field whose option is left out keeps its value. Bridge changes only its own copy.
struct Options {
    bool simulate = false;
    std::string host;
    std::string vendorToken;
    std::string user;
    // 0 stands for no choice made; Bridge replaces it with the first account of the user's list
    // before anything is named after the account.
    int32_t account = 0;
    std::string passwordFile;
    std::string caFile;
    std::vector<std::string> symbols;
    std::string nats = "nats://127.0.0.1:4222";
    bool json = false;
    bool core = false;
    int64_t window = 1;
    bool memory = false;
    // 0 means no time limit. The option itself accepts only positive numbers, so 0 can come only
    // from leaving it out.
    double duration = 0.0;
    double statusInterval = 10.0;
    int reconnectBuffer = 8 * 1024 * 1024;
    size_t queue = 65536;
};

// Log is also handed to the NATS link and the gateway as their callback; the lock keeps each line
// whole whichever thread writes it.
std::mutex g_logLock;

// One line on standard error, with the UTC time: kvbridge's log.
void Log(const std::string& line)
{
    using namespace std::chrono;
    // Cutting to whole seconds first leaves a remainder of whole seconds once the day is taken
    // off. For example, 1718000000 seconds after the epoch is day 19884 plus 22400 seconds, which
    // prints as 06:13:20.
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date(day);
    const hh_mm_ss time(now - day);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    // Taken only after the stamp is formatted, so threads wait for each other just for the write
    // itself. Stamps can therefore appear slightly out of order between two threads.
    std::lock_guard<std::mutex> guard(g_logLock);
    std::cerr << stamp << " kvbridge: " << line << std::endl;
}

std::string SessionText(const CPriceEngineClass& engine)
{
    switch (engine.GetSessionStatus()) {
    case Connected: return "connected";
    case Reconnecting:
        return "reconnecting " + std::to_string(engine.GetReconnectAttempt()) + " of " + std::to_string(engine.GetReconnectAttemptLimit());
    default: return "disconnected";
    }
}

// The link's counts tell how NATS is doing and the gateway's what became of the feed events.
// Bridge logs this line at each status interval and once more after the gateway has stopped, so
// the last line carries the final counts.
std::string StatusLine(const CPriceEngineClass& engine, const bridge::BusLink& link, const bridge::BusGateway& gateway)
{
    const bridge::BusLinkCounts nats = link.Counts();
    const bridge::BusGatewayCounts counts = gateway.Counts();
    return "status: session " + SessionText(engine) + "; NATS " +
           (nats.connected ? "connected to " + nats.url : nats.reconnecting ? std::string("away, reconnecting") : std::string("closed")) +
           ", " + std::to_string(nats.reconnects) + " reconnects, " + std::to_string(nats.bufferedBytes) + " bytes buffered; published " +
           std::to_string(counts.published) + " (" + std::to_string(counts.prices) + " prices), not published " +
           std::to_string(counts.unpublished) + ", dropped " + std::to_string(counts.dropped);
}

// Runs the whole life of the bridge and returns the process's exit status. The order of the locals
// matters: they are destroyed in reverse, so the gateway goes before the feed and the link it was
// built on, the feed before the engine, and the engine before the simulator it may be logged on
// to.
int Bridge(const Options& given)
{
    // A copy, because TakeCredentials may overwrite the host, token, user and CA file, and an
    // account of 0 is replaced by a real one below.
    Options options = given;
    bridge::BusLinkOptions linkOptions;
    linkOptions.servers = bridge::SplitServers(options.nats);
    linkOptions.name = "kvbridge";
    linkOptions.reconnectBufferBytes = options.reconnectBuffer;
    std::string error;
    // NATS comes first so that a missing server ends the run before a password is asked for or a
    // session is opened.
    std::unique_ptr<bridge::BusLink> link = bridge::BusLink::Connect(linkOptions, Log, error);
    if (!link) {
        std::cerr << "kvbridge: no NATS server could be reached at " << options.nats << ": " << error
                  << ". Start one (nats-server -js) or give its address with --nats.\n";
        return ExitBusUnreachable;
    }
    Log("connected to NATS at " + link->Counts().url);

    std::unique_ptr<EmbeddedSimulator> simulator;
    std::string password;
    if (options.simulate) {
        simulator = std::make_unique<EmbeddedSimulator>();
        if (!simulator->Start(error)) {
            std::cerr << "kvbridge: the simulator could not start: " << error << "\n";
            return ExitSimulatorFailed;
        }
    }
    // The simulator must have started by now, since its host and credentials are read from it.
    // Without --simulate the pointer is null, which makes TakeCredentials check the given host and
    // read a password instead.
    if (!TakeCredentials("kvbridge", simulator.get(), options.passwordFile, options.host, options.vendorToken, options.user,
                         options.caFile, password)) {
        return ExitUsage;
    }
    if (simulator) Log("simulator on " + options.host + ", user " + options.user);
    // Set before the engine is built, so the certificate is in place for its first connection.
    // With the simulator and no --ca-file, the path is the one TakeCredentials has just filled in.
    if (!options.caFile.empty()) LibrarySettings::Set(SettingName::CaBundle, options.caFile);

    CPriceEngineClass engine(options.host, options.vendorToken, options.user, password, APIModeUnattended);
    // The engine keeps the one copy that a new logon after a lost session needs.
    platform::WipeSecret(password);
    PriceFeed feed(engine);
    enumErrors code = NoError;
    CKVWireAccounts* accounts = engine.GetAccountList(&code);
    // Explains the failure on standard error and turns it into an exit status: 4 if the account
    // service could not be reached, 3 for everything else. It captures by reference, so it names
    // the account as chosen by the time of the call.
    auto failed = [&](const std::string& step, enumErrors failure, CKVWireAccounts* known) {
        return ExplainLogonFailure("kvbridge", engine, step, failure, options.host, options.account, known) == LogonFailure::Unreachable
                   ? ExitServiceUnreachable
                   : ExitLogonRefused;
    };
    if (code != NoError) return failed("the account list", code, nullptr);
    // An empty list is reported as NoAccountSet while the account is still 0, the pair for which
    // ExplainLogonFailure says that the user has no accounts. The choice has to be made before the
    // gateway's options are filled, as they carry the account number.
    if (options.account == 0) {
        if (accounts->GetNumberOfAccounts() == 0) return failed("the account list", NoAccountSet, nullptr);
        options.account = accounts->GetAtIndex(0)->getAccountID();
    }

    // Made before the logon, so the gateway's consumer hears the session from its start.
    bridge::BusGatewayOptions gatewayOptions;
    gatewayOptions.account = options.account;
    gatewayOptions.encoding = options.json ? bridge::BusEncoding::Json : bridge::BusEncoding::Record;
    gatewayOptions.jetStream = !options.core;
    gatewayOptions.window = options.window;
    gatewayOptions.memoryStorage = options.memory;
    gatewayOptions.queueCapacity = options.queue;
    bridge::BusGateway gateway(feed, *link, {}, gatewayOptions, Log);
    // A gateway that cannot start ends with the same status as an unreachable NATS server, 9, and
    // still before any logon to the account.
    if (!gateway.Start(error)) {
        std::cerr << "kvbridge: " << error << ". Does the server run JetStream (nats-server -js)? Or give --core for plain fan-out.\n";
        return ExitBusUnreachable;
    }

    CKVWireAccountContractCollection* contracts = engine.LogonAccount(options.account, &code);
    // A null collection counts as a failure even if the code reports none, because everything
    // below reads from it. The account list is known here, so a wrong --account can be answered
    // with the user's own numbers.
    if (code != NoError || contracts == nullptr) {
        return failed("the logon to account " + std::to_string(options.account), code, accounts);
    }
    Log("logged on to account " + std::to_string(options.account) + " at " + options.host + "; library log " +
        engine.GetAPILogFileName());
    // Every contract of the account is registered, not just those about to be subscribed, and
    // before the first subscription. The gateway thus has a contract's exchange, name, price
    // format and previous settle before the first price for it can arrive.
    for (int32_t i = 0; i < contracts->GetNumberOfContracts(); ++i) {
        const CKVWireAccountContract* entry = contracts->GetAtIndex(i);
        const CKVWireContract& contract = *entry->getWireContract();
        gateway.AddContract({contract.getContractID(), contract.getExchangeID(), contract.getName(), contract.getPriceFormat(),
                             entry->getPreviousSettle()});
    }

    std::vector<std::string> symbols = options.symbols;
    if (symbols.empty()) {
        for (int32_t i = 0; i < contracts->GetNumberOfContracts(); ++i) symbols.push_back(contracts->GetAtIndex(i)->getWireContract()->getName());
    }
    size_t subscribed = 0;
    // A symbol the account lacks gets ContractNotFound without a call to the engine. One that
    // fails is reported and passed over, so a single mistyped name does not stop the others; the
    // run ends only if none succeeds.
    for (const std::string& symbol : symbols) {
        CKVWireAccountContract* entry = contracts->GetWireAccountContract(symbol);
        const enumErrors result = entry != nullptr ? engine.subscribePriceStream(*entry->getWireContract()) : ContractNotFound;
        if (result != NoError) {
            std::cerr << "kvbridge: " << symbol << " not subscribed: " << CodeText(engine, result) << "\n";
            continue;
        }
        ++subscribed;
    }
    if (subscribed == 0) {
        // The session is already open at this point, so it is logged off before the early return.
        engine.LogOff();
        std::cerr << "kvbridge: no contract could be subscribed\n";
        return ExitNothingSubscribed;
    }
    Log("publishing " + std::to_string(subscribed) + " contracts to " + bridge::AccountPriceSubjects(options.account) + " and " +
        bridge::SessionSubject(options.account) + (options.core ? " (plain fan-out)" : ", last values in JetStream stream " +
                                                                                       bridge::PriceStreamName(options.account)));

    // The duration counts from here, after logon and subscription, and not from the start of the
    // process. The steady clock keeps it unaffected by changes to the system time.
    const auto started = Clock::now();
    const auto deadline = options.duration > 0
                              ? started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration))
                              : Clock::time_point::max();
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.statusInterval));
    auto nextStatus = started + interval;
    // No price passes through this loop. It only watches for the three ways to finish, a stop
    // signal, the deadline or the end of the session, and the 50 ms sleep bounds how late each is
    // noticed.
    while (platform::StopSignalReceived() == platform::StopSignal::None && Clock::now() < deadline && !gateway.Counts().sessionEnded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now() >= nextStatus) {
            Log(StatusLine(engine, *link, gateway));
            // Advancing from the planned time rather than from now keeps the lines from drifting:
            // at an interval of 10 s, a line written at 10.03 s is followed by one due at 20 s.
            // After a long stall the overdue lines come one per pass until it has caught up.
            nextStatus += interval;
        }
    }

    // Read before LogOff, so that a session end brought about by the log-off itself cannot pass
    // for a loss.
    const bool lost = gateway.Counts().sessionEnded;
    // The gateway is stopped only after the log-off, which leaves it running for session events
    // that the log-off may raise.
    engine.LogOff();
    gateway.Stop();
    Log(StatusLine(engine, *link, gateway));
    // Asked again here, so a signal that comes during the log-off also decides the exit status. A
    // lost session still takes precedence over it.
    const platform::StopSignal signal = platform::StopSignalReceived();
    if (lost) {
        Log("the price session was lost and did not come back; ended");
        return ExitSessionLost;
    }
    if (signal != platform::StopSignal::None) {
        Log(signal == platform::StopSignal::Interrupt ? "interrupted, logged off" : "terminated, logged off");
        return signal == platform::StopSignal::Interrupt ? ExitInterrupted : ExitTerminated;
    }
    // Neither a loss nor a signal ended the loop, so the deadline did.
    Log("duration reached, logged off");
    return ExitOk;
}

} // namespace

int main(int argc, char** argv)
{
    // The password and the session's secrets live in this process's memory.
    platform::KeepMemoryPrivate();
    Options options;
    CLI::App app("kvbridge: one Halvex price session published to NATS for any number of consumers", "kvbridge");
    app.footer(kFooter);
    app.set_version_flag("--version", ToolVersionLine("kvbridge"), "The program's name and the library's version");
    app.add_option("symbols", options.symbols, "Contracts to publish, by name (ESH7); default: every contract of the account");
    app.add_flag("--simulate", options.simulate, "Start the Halvex simulator in this process and log on to it with its demo user");
    app.add_option("--host", options.host, "Bare host name of the account service (no scheme, port or path)");
    app.add_option("--vendor-token", options.vendorToken, "Your application's vendor token");
    app.add_option("--user", options.user, "Login name");
    app.add_option("--account", options.account, "Account to log on to; default: the user's first");
    app.add_option("--password-file", options.passwordFile,
                   "File whose first line is the password; else KORVANE_PASSWORD, else a prompt without echo")
        ->check(CLI::ExistingFile);
    app.add_option("--ca-file", options.caFile, "CA certificate (PEM) that signed the account service's certificate");
    app.add_option("--nats", options.nats,
                   "NATS servers, comma-separated (a cluster: every one you know)\nexample: --nats nats://a:4222,nats://b:4222")
        ->capture_default_str();
    app.add_flag("--json", options.json, "JSON bodies instead of the record form");
    app.add_flag("--core", options.core, "Plain fan-out: no JetStream stream, so no last values for late consumers");
    // The bounds are spelled as int64_t so that they match the field's type. The default of 1
    // keeps just the last value of each contract.
    app.add_option("--window", options.window, "Messages the stream keeps per contract (the last value, or a short window)")
        ->check(CLI::Range(int64_t{1}, int64_t{1000000}))
        ->capture_default_str();
    app.add_flag("--memory", options.memory, "Keep the stream in the NATS server's memory rather than its files");
    app.add_option("--duration", options.duration, "Log off and end after this many seconds")->check(CLI::PositiveNumber);
    app.add_option("--status-interval", options.statusInterval, "Seconds between status lines")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    // From 1 KiB to 1 GiB; the default is 8 MiB, shown in the help as 8388608.
    app.add_option("--reconnect-buffer", options.reconnectBuffer,
                   "Bytes libnats keeps while the NATS server is away; what does not fit is counted as not published")
        ->check(CLI::Range(1024, 1 << 30))
        ->capture_default_str();
    app.add_option("--queue", options.queue, "Feed events the gateway's queue holds before it drops the oldest")
        ->check(CLI::Range(size_t{16}, size_t{1} << 24))
        ->capture_default_str();
    // CLI::Success, thrown for --help and --version, derives from ParseError and must be caught
    // first; otherwise asking for help would end as a bad command line.
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // Prints the message only; CLI11's own exit code is dropped in favour of the documented 2.
        app.exit(e);
        return ExitUsage;
    }
    // Tested by hand because these three are required only without --simulate.
    if (!options.simulate && (options.host.empty() || options.vendorToken.empty() || options.user.empty())) {
        std::cerr << "kvbridge: give --simulate, or --host, --vendor-token and --user (see --help)\n";
        return ExitUsage;
    }
    // Installed before Bridge, so a signal that comes during the logon is seen at the loop's first
    // test and still leads to a log-off.
    platform::CatchStopSignals();
    // Writing to a connection the other end has closed then fails with an error instead of ending
    // the process.
    platform::IgnoreBrokenPipeSignal();
    return Bridge(options);
}

// kvquote as a person or a script runs it: a real process against the simulator, its output
// parsed, its exit status and summary checked; the board in a real terminal through tmux.
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Korvane {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;

// Every command is bounded, so a hanging kvquote fails the test instead of stopping the suite.
constexpr const char* kBound = "timeout -s KILL 60";

// The status stays -1, and both texts empty, when the surrounding shell itself failed. Otherwise
// it is the script's exit status, 137 (128 + 9) if the time bound killed it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Makes one shell word of any text. A single quote inside closes the quoting, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'. RunScript quotes a whole script that already
// holds quoted words, so the result must survive being quoted a second time.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs a shell script in the folder; its standard output and error go to out and err.
Outcome RunScript(const TempFolder& folder, const std::string& script)
{
    // The cd comes first, so that out, err, status and every relative path in the script land in
    // the test's own folder. The $? stands outside the quoted script and is read by the outer
    // shell after the bounded command has ended.
    const std::string command = "cd " + Quoted(folder.Path().string()) + " && " + kBound + " sh -c " + Quoted(script) +
                                " >out 2>err; echo $? >status";
    Outcome outcome;
    // The last command is the echo, so a non-zero result here means that the status could not be
    // written, not that the script failed. A failing script still gets through and reports its
    // status by the file.
    if (std::system(command.c_str()) != 0) return outcome;
    outcome.status = std::stoi(ReadWholeFile(folder / "status"));
    outcome.out = ReadWholeFile(folder / "out");
    outcome.err = ReadWholeFile(folder / "err");
    return outcome;
}

std::string KvQuote()
{
    return Quoted(KVQUOTE_PATH);
}

// A newline at the end adds no empty last line, and empty text gives no lines, so the size is the
// number of lines printed.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Separators side by side give empty fields, but one at the end adds none: "a,,b" has three fields
// and "a,b," two. The callers index by position, so a doubled space in a text line would shift
// every word after it.
std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream stream(line);
    for (std::string field; std::getline(stream, field, separator);) fields.push_back(field);
    return fields;
}

// The point is required, so "6000" fails where "6000.0" passes; zero and negative prices fail too.
bool IsDecimalPrice(const std::string& text)
{
    return text.find('.') != std::string::npos && std::strtod(text.c_str(), nullptr) > 0;
}

// The symbol and its last price of every line, whatever the format.
std::multimap<std::string, std::string> PricesOf(const std::string& format, const std::string& out)
{
    // A multimap keeps every price of a symbol, so count(symbol) is the number of lines printed
    // for it. The test of all formats compares that with the count in the summary.
    std::multimap<std::string, std::string> prices;
    std::vector<std::string> lines = Lines(out);
    if (format == "csv") {
        EXPECT_FALSE(lines.empty());
        // An EXPECT records the failure and goes on, so front() and begin() need this guard of
        // their own.
        if (lines.empty()) return prices;
        EXPECT_EQ(lines.front(), "time,symbol,last,last_size,bid,bid_size,ask,ask_size,volume");
        lines.erase(lines.begin());
    }
    for (const std::string& line : lines) {
        if (format == "json") {
            // A line that is not valid JSON throws here, which fails the test that called.
            const auto object = nlohmann::json::parse(line);
            for (const char* key : {"time", "symbol", "last", "bid", "ask", "last_size", "bid_size", "ask_size"}) {
                EXPECT_TRUE(object.contains(key)) << key << " in " << line;
            }
            // The JSON text must carry a whole price as 6000.0; a plain 6000 would be read as an
            // integer and fail here.
            EXPECT_TRUE(object["last"].is_number_float()) << line;
            std::ostringstream last;
            last << object["last"].get<double>();
            // The stream writes 6000.0 as "6000", so the point is put back for IsDecimalPrice. It
            // also keeps only six significant digits (21000.27 becomes 21000.3), so these texts
            // serve to check the form of a price, not its exact value.
            prices.emplace(object["symbol"].get<std::string>(), last.str().find('.') == std::string::npos ? last.str() + ".0" : last.str());
        } else if (format == "csv") {
            const auto fields = Split(line, ',');
            EXPECT_EQ(fields.size(), 9u) << line;
            // By the header checked above, field 1 is the symbol and field 2 the last price. The
            // size is tested again because the EXPECT before it does not stop a short line from
            // being indexed.
            if (fields.size() == 9) prices.emplace(fields[1], fields[2]);
        } else {
            const auto words = Split(line, ' ');
            EXPECT_GE(words.size(), 4u) << line;
            // The size test keeps a line of fewer than three words from being read past its end;
            // it compares as "" and fails instead.
            EXPECT_EQ(words.size() >= 3 ? words[2] : "", "last") << line;
            if (words.size() >= 4) prices.emplace(words[1], words[3]);
        }
    }
    return prices;
}

TEST(KvQuoteProcess, SimulatedRunPrintsEveryFormatAndASummary)
{
    // "" is the default when standard output is no terminal: plain text lines.
    for (const std::string format : {"text", "csv", "json", ""}) {
        SCOPED_TRACE("format '" + format + "'");
        TempFolder folder;
        // RunScript sends standard output to a file, so leaving out --format for "" exercises the
        // choice made when there is no terminal.
        const Outcome outcome = RunScript(folder, "KORVANE_LOG_FOLDER=logs " + KvQuote() + " --simulate --duration 2 " +
                                                      (format.empty() ? "" : "--format " + format) + " ESH7 NQH7");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const auto prices = PricesOf(format.empty() ? "text" : format, outcome.out);
        for (const char* symbol : {"ESH7", "NQH7"}) {
            EXPECT_GT(prices.count(symbol), 0u) << symbol << "\n" << outcome.out;
            auto [first, end] = prices.equal_range(symbol);
            for (auto price = first; price != end; ++price) EXPECT_TRUE(IsDecimalPrice(price->second)) << price->second;
        }
        EXPECT_NE(outcome.err.find("duration reached, logged off after"), std::string::npos) << outcome.err;
        // The summary must agree with the output: its count for ESH7 is the number of ESH7 lines
        // parsed above.
        EXPECT_NE(outcome.err.find("ESH7 " + std::to_string(prices.count("ESH7")) + " prices"), std::string::npos) << outcome.err;
    }
}

// The summary line's price total and the per-contract counts beneath it.
struct Summary {
    // -1 tells a missing total from a run that printed nothing, so the lower bound checked by the
    // caller fails when there was no summary line.
    long total = -1;
    long perSymbol = 0;
};

// Reads two kinds of line from kvquote's standard error. Those that begin with "kvquote:" and
// three spaces are per-contract counts and are added up; another line with both " s: " and "
// prices" gives the total. Lines of neither kind are passed over.
Summary SummaryOf(const std::string& err)
{
    Summary summary;
    for (const std::string& line : Lines(err)) {
        const size_t prices = line.find(" prices");
        if (line.rfind("kvquote:   ", 0) == 0 && prices != std::string::npos) {
            // The search starts one place before " prices" and so finds the space in front of the
            // number. In "kvquote:   ESH7 12 prices" the word starts at 18, the search from 17
            // finds the space at 15, and stol reads "12" from 16.
            summary.perSymbol += std::stol(line.substr(line.rfind(' ', prices - 1) + 1));
        } else if (const size_t at = line.find(" s: "); at != std::string::npos && prices != std::string::npos) {
            // The number follows the four characters of " s: ", and stol stops at the space after
            // it.
            summary.total = std::stol(line.substr(at + 4));
        }
    }
    return summary;
}

TEST(KvQuoteProcess, AReaderThatClosesTheOutputEndsTheRunAtOnce)
{
    TempFolder folder;
    // head reads three lines and exits; the moments it closed and kvquote ended are noted in
    // nanoseconds. kvquote itself is bounded, so a run that ignores the closed pipe is killed.
    const Outcome outcome = RunScript(folder, "{ KORVANE_LOG_FOLDER=logs timeout -s KILL 20 " + KvQuote() +
                                                  " --simulate --format csv 2>kvquote.err; echo $? >kvquote.status; } | "
                                                  "{ head -3 >head.out; date +%s%N >closed; }; date +%s%N >ended");
    // This is the status of the script's last date command. The pipe hides kvquote's own status,
    // which is why the script saves it in kvquote.status.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string err = ReadWholeFile(folder / "kvquote.err");
    EXPECT_EQ(std::stoi(ReadWholeFile(folder / "kvquote.status")), 0) << err;
    // The shell waits for both sides of the pipe before it notes the second time, so the
    // difference covers kvquote's whole way out, log off included. Nanoseconds divided by 1e9 give
    // seconds.
    const double seconds = static_cast<double>(std::stoll(ReadWholeFile(folder / "ended")) - std::stoll(ReadWholeFile(folder / "closed"))) / 1e9;
    EXPECT_LT(seconds, 1.0) << "kvquote ended " << seconds << " s after its reader closed the pipe";
    // The header and two prices, which is where the lower bound of 2 below comes from.
    EXPECT_EQ(Lines(ReadWholeFile(folder / "head.out")).size(), 3u);
    EXPECT_NE(err.find("the output was closed by its reader, logged off after"), std::string::npos) << err;
    // Honest: the lines written, at least the two read, at most what the pipe could still
    // take after them (64 KiB, lines of 40 bytes or more); never the prices received meanwhile.
    const Summary summary = SummaryOf(err);
    EXPECT_GE(summary.total, 2) << err;
    // 65536 / 40 is 1638 in whole numbers, so the bound is 1640 prices.
    EXPECT_LE(summary.total, 2 + 65536 / 40) << err;
    EXPECT_EQ(summary.perSymbol, summary.total) << err;
    std::string log;
    // Every file in the log folder is joined, so the check depends neither on the log's name nor
    // on how many files there are.
    for (const auto& file : std::filesystem::directory_iterator(folder / "logs")) log += ReadWholeFile(file.path().string());
    EXPECT_NE(log.find("CPriceEngineClass::LogOff Enter"), std::string::npos);
}

TEST(KvQuoteProcess, EveryToolNamesItselfAndTheLibraryVersion)
{
    const std::pair<std::string, std::string> tools[] = {
        {"kvquote", KVQUOTE_PATH}, {"halvex-sim", HALVEX_SIM_PATH}, {"kvtopbook", KVTOPBOOK_PATH}};
    for (const auto& [name, path] : tools) {
        SCOPED_TRACE(name);
        TempFolder folder;
        // With its input at an end from the start, a tool that went on to read it could not sit
        // waiting.
        const Outcome outcome = RunScript(folder, Quoted(path) + " --version </dev/null");
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        // The whole output is compared, so one extra line fails. KORVANE_VERSION is a string
        // literal that the compiler joins with its neighbours before the + is applied.
        EXPECT_EQ(outcome.out, name + " (Korvane price engine " KORVANE_VERSION ")\n");
    }
}

TEST(KvQuoteProcess, CountEndsTheRunAfterThatManyLines)
{
    TempFolder folder;
    // There is no --duration, so only the count can end this run before the time bound does.
    const Outcome outcome = RunScript(folder, "KORVANE_LOG_FOLDER=logs " + KvQuote() + " --simulate --count 5 --format csv");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(Lines(outcome.out).size(), 6u) << outcome.out;  // the header and five prices
    EXPECT_NE(outcome.err.find("count reached, logged off"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find(": 5 prices"), std::string::npos) << outcome.err;
}

// A simulator in the test's own process, so kvquote can be given wrong settings against it.
class KvQuoteAgainstService : public ::testing::Test {
protected:
    // Every test gets a simulator of its own, so a command such as refuse-logon does not reach the
    // next one. If the start fails, the fatal assertion here keeps the test body from running.
    void SetUp() override
    {
        sim::SimulatorOptions options;
        options.accountAddress = testing::NextLoopbackAddress();
        // The price server takes the address after it: no other case may use that one.
        EXPECT_EQ(testing::NextLoopbackAddress(), sim::NextIpv4Address(options.accountAddress));
        options.caFilePath = m_folder / "ca.pem";
        m_simulator = std::make_unique<sim::Simulator>(options, sim::SimDataSet::Demo());
        std::string error;
        ASSERT_TRUE(m_simulator->Start(error)) << error;
    }

    // kvquote logged on to the simulator, with no end of its own and the board in a terminal.
    std::string Board(const std::string& password, const std::string& caFile) const
    {
        // The password travels in the environment, not on the command line. Token and login go in
        // unquoted, so the demo data must keep them free of spaces and shell characters. An empty
        // caFile leaves the option out, which the untrusted certificate case relies on.
        const auto& user = m_simulator->Data().Users().front();
        return "KORVANE_LOG_FOLDER=logs KORVANE_PASSWORD=" + Quoted(password) + " " + KvQuote() + " --host " +
               m_simulator->Options().accountAddress + " --vendor-token " + user.vendorTokens.front() + " --user " + user.login +
               (caFile.empty() ? "" : " --ca-file " + Quoted(caFile));
    }

    std::string Logon(const std::string& password, const std::string& caFile, int seconds = 1) const
    {
        return Board(password, caFile) + " --duration " + std::to_string(seconds) + " --format csv";
    }

    std::string Password() const { return m_simulator->Data().Users().front().password; }
    std::string CaFile() const { return m_folder / "ca.pem"; }

    // A loss the reconnect cycle cannot heal at once: connects are refused for a while.
    void DropForAWhile()
    {
        // The refusal must be in force before the drop. The other way round, kvquote could
        // reconnect in between and the loss would be over before anyone saw it.
        EXPECT_EQ(m_simulator->HandleCommand("refuse 2500").rfind("ok", 0), 0u);
        EXPECT_EQ(m_simulator->HandleCommand("drop").rfind("ok", 0), 0u);
    }

    // Members are destroyed in reverse order, so the simulator goes first, while the folder that
    // holds its certificate file is still there.
    TempFolder m_folder;
    std::unique_ptr<sim::Simulator> m_simulator;
};

TEST_F(KvQuoteAgainstService, EachFailureSaysWhatHappenedAndWhatToDo)
{
    const std::string password = m_simulator->Data().Users().front().password;
    const std::string ca = m_folder / "ca.pem";
    struct Case {
        std::string name;
        std::string command;
        // The cases expect 2 for arguments refused before any logon, 3 for a logon the service
        // turned down and 4 for a connection that was refused or not trusted.
        int status;
        std::vector<std::string> said;
    };
    // The first case proves that the settings shared by the others work, so each later failure
    // comes from the one thing it changes. The refused connection uses a fresh loopback address,
    // not the one the simulator was given.
    const Case cases[] = {
        {"right password", Logon(password, ca), 0, {"logged on to account 210001", "duration reached"}},
        {"wrong password", Logon(password + "x", ca), 3, {"failed: 13 ", "check --user and the password"}},
        {"an account of someone else", Logon(password, ca) + " --account 999999", 3,
         {"logon to account 999999 failed: ", "the user's accounts: 210001"}},
        {"untrusted certificate", Logon(password, ""), 4, {"failed: 60 ", "certificate is not trusted", "KORVANE_CA_BUNDLE"}},
        {"refused connection",
         "KORVANE_LOG_FOLDER=logs KORVANE_PASSWORD=x " + KvQuote() + " --host " + testing::NextLoopbackAddress() +
             " --vendor-token t --user u --ca-file " + Quoted(ca),
         4, {"failed: 60 Error Accessing RuruZuroda", "was refused", "Check --host"}},
        {"host with a scheme",
         "KORVANE_PASSWORD=x " + KvQuote() + " --host https://quotes.example.com --vendor-token t --user u", 2,
         {"carries a scheme", "bare host name"}},
        {"no password at all", KvQuote() + " --host quotes.example.com --vendor-token t --user u </dev/null", 2,
         {"no password"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const Outcome outcome = RunScript(folder, c.command);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        for (const std::string& text : c.said) EXPECT_NE(outcome.err.find(text), std::string::npos) << text << "\n" << outcome.err;
        // Only the wrong password case sends this text, but it is looked for in every case's
        // messages.
        EXPECT_EQ(outcome.err.find(password + "x"), std::string::npos) << "a password is never shown";
    }
}

TEST_F(KvQuoteAgainstService, ALogonThePriceServerRefusesShowsTheServersCode)
{
    // The account service still accepts the user here; it is the price server that answers with
    // 71. The message must carry both the engine's own code, 1, and the server's, and the exit
    // status is the same 3 as for a wrong password.
    ASSERT_EQ(m_simulator->HandleCommand("refuse-logon 71").rfind("ok", 0), 0u);
    TempFolder folder;
    const Outcome outcome = RunScript(folder, Logon(Password(), CaFile()));
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_NE(outcome.err.find("failed: 1 "), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("the price server refused the logon: 71"), std::string::npos) << outcome.err;
}

TEST_F(KvQuoteAgainstService, ASessionTheServerEndsEndsTheRunWithItsOwnStatus)
{
    TempFolder folder;
    // The thread writes this, so it may be read only after join().
    Outcome outcome;
    // Long enough that only the server's kill can end the run in time.
    std::thread run([&] { outcome = RunScript(folder, Logon(m_simulator->Data().Users().front().password, m_folder / "ca.pem", 50)); });
    // The kill must hit a session that is already streaming. The result is kept and asserted only
    // after join(): a fatal assertion here would return and destroy a running thread, which ends
    // the whole test program.
    const bool streaming = m_simulator->Prices().WaitForPricesSent(1, std::chrono::seconds(20));
    EXPECT_EQ(m_simulator->HandleCommand("kill").rfind("ok", 0), 0u);
    run.join();
    ASSERT_TRUE(streaming);
    // The run's own 50 seconds lie under the 60 second bound, so a run that ignored the kill would
    // end by its duration and not show this status.
    EXPECT_EQ(outcome.status, 5) << outcome.err;
    EXPECT_NE(outcome.err.find("the price session was lost (Connection Closed By Korvane)"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("did not come back"), std::string::npos) << outcome.err;
}

TEST_F(KvQuoteAgainstService, PipeModeSaysWhenTheSessionIsLostAndWhenItIsBack)
{
    TempFolder folder;
    Outcome outcome;
    // kvquote runs until its standard error says the session is back (bounded), then SIGINT ends it.
    std::thread run([&] {
        // Standard error goes to a file of its own so that the loop can search it while kvquote
        // runs. 300 rounds of 0.1 s give it about 30 seconds, after which the interrupt is sent
        // anyway and the checks below report what is absent.
        outcome = RunScript(folder, Logon(Password(), CaFile(), 50) + " 2>kvquote.err & pid=$!; "
                                    "for i in $(seq 300); do grep -q 'is back' kvquote.err && break; sleep 0.1; done; "
                                    "kill -INT $pid; wait $pid; echo $? >kvquote.status");
    });
    const bool streaming = m_simulator->Prices().WaitForPricesSent(1, std::chrono::seconds(20));
    DropForAWhile();
    run.join();
    ASSERT_TRUE(streaming);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string err = ReadWholeFile(folder / "kvquote.err");
    // 130 is 128 + 2, the shell's usual status for SIGINT.
    EXPECT_EQ(std::stoi(ReadWholeFile(folder / "kvquote.status")), 130) << err;
    const size_t lost = err.find("kvquote: the price session was lost; reconnecting (up to 12 attempts)\n");
    const size_t back = err.find("kvquote: the price session is back; reconnects so far 1\n");
    EXPECT_NE(lost, std::string::npos) << err;
    EXPECT_NE(back, std::string::npos) << err;
    EXPECT_LT(lost, back) << err;
}

TEST_F(KvQuoteAgainstService, BoardShowsTheReconnectUnderWay)
{
    TempFolder folder;
    // Named after the temporary folder, the socket gives this test a tmux server of its own, apart
    // from a user's sessions and from other tests.
    const std::string socket = "kvquote-test-" + folder.Path().filename().string();
    const std::string tmux = "tmux -L " + socket + " -f /dev/null";
    // Polls the screen (tmux has no event for screen content) until it shows the text; bounded.
    auto waitForScreen = [&](const std::string& pattern, const std::string& file) {
        // Gives 0 once the pattern is seen and 1 after 300 rounds. The last capture stays in the
        // file, so a failed check can print the screen as it was.
        return RunScript(folder, "for i in $(seq 300); do " + tmux + " capture-pane -p >" + file + "; grep -q " + Quoted(pattern) +
                                     " " + file + " && exit 0; sleep 0.1; done; exit 1")
            .status;
    };
    // The tmux server outlives the script that started it, and the time bound does not reach it.
    // The destructor ends it on every way out, a failed ASSERT included. Declared after the
    // folder, it runs while RunScript can still use that folder.
    struct EndTmux {
        std::function<void()> end;
        ~EndTmux() { end(); }
    } endTmux{[&] { RunScript(folder, tmux + " kill-server 2>/dev/null; true"); }};
    // The session's command stands in double quotes, so $? is escaped: the shell inside tmux must
    // expand it after kvquote ends, not the outer one before it starts. The status is written
    // before the "ended" signal, so whoever waits for the signal can read it.
    ASSERT_EQ(RunScript(folder, tmux + " new-session -d -x 110 -y 20 \"" + Board(Password(), CaFile()) +
                                    " ESH7 2>board.err; echo \\$? >board.status; " + tmux + " wait-for -S ended\"")
                  .status,
              0);
    ASSERT_EQ(waitForScreen("^ESH7 .*[0-9]\\.[0-9]", "streaming"), 0) << ReadWholeFile(folder / "streaming");
    // No prices from here on, so the row stays stale after the reconnect.
    m_simulator->Prices().SetPricesPerSecond(0);
    DropForAWhile();
    // The counter still shows 0 while the attempts run and goes to 1 only when the session is
    // back, which the next check waits for.
    EXPECT_EQ(waitForScreen("^reconnecting [0-9]* of 12  reconnects 0", "reconnecting"), 0) << ReadWholeFile(folder / "reconnecting");
    EXPECT_EQ(waitForScreen("^connected  reconnects 1", "back"), 0) << ReadWholeFile(folder / "back");
    // A question mark at the end of the row marks a price that has not been renewed since the
    // loss.
    EXPECT_EQ(waitForScreen("^ESH7 .*[?] *$", "stale"), 0) << ReadWholeFile(folder / "stale");
    EXPECT_EQ(RunScript(folder, tmux + " send-keys q; " + tmux + " wait-for ended").status, 0);
    EXPECT_EQ(std::stoi(ReadWholeFile(folder / "board.status")), 0) << ReadWholeFile(folder / "board.err");
}

// Opening the named pipe blocks until both ends are there, so kvquote and the script meet at the
// exec. After the signal, cat drains the pipe to its end; if the reader closed instead, the run
// could end for that reason and not for the interrupt.
TEST(KvQuoteProcess, InterruptLogsOffAndSummarises)
{
    TempFolder folder;
    // The first price line is read from a pipe, so the signal comes mid-stream, not before it.
    const Outcome outcome = RunScript(folder, "mkfifo prices; KORVANE_LOG_FOLDER=logs " + KvQuote() +
                                                  " --simulate --format text ESH7 >prices 2>kvquote.err & pid=$!; "
                                                  "exec 3<prices; read -r first <&3; kill -INT $pid; cat <&3 >/dev/null; "
                                                  "wait $pid; echo $? >kvquote.status");
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(std::stoi(ReadWholeFile(folder / "kvquote.status")), 130);
    const std::string err = ReadWholeFile(folder / "kvquote.err");
    EXPECT_NE(err.find("interrupted, logged off after"), std::string::npos) << err;
    EXPECT_NE(err.find("ESH7 "), std::string::npos) << err;
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(folder / "logs")) log += ReadWholeFile(file.path().string());
    EXPECT_NE(log.find("CPriceEngineClass::LogOff Enter"), std::string::npos);
}

TEST(KvQuoteProcess, BoardInATerminalShowsRowsAndStatusFollowsItsSizeAndQuitsOnQ)
{
    TempFolder folder;
    // A private server again, so the key press and the kill-server below touch nothing but this
    // board.
    const std::string socket = "kvquote-test-" + folder.Path().filename().string();
    const std::string tmux = "tmux -L " + socket + " -f /dev/null";
    // Polls the screen until the board shows prices (tmux has no event for screen content);
    // every poll and the whole script are bounded.
    const Outcome outcome = RunScript(
        folder, tmux + " new-session -d -x 110 -y 20 \"KORVANE_LOG_FOLDER=logs " + KvQuote() +
                    " --simulate ESH7 NQH7 2>board.err; echo \\$? >board.status; " + tmux + " wait-for -S ended\"; "
                    "for i in $(seq 200); do " + tmux + " capture-pane -p >screen; "
                    "grep -q 'prices/s' screen && grep -q '^NQH7 .*[0-9]\\.[0-9]' screen && break; sleep 0.1; done; " +
                    tmux + " resize-window -x 50 -y 20; "
                    "for i in $(seq 200); do " + tmux + " capture-pane -p >narrow; "
                    "grep -q '^Symbol' narrow && ! grep -q 'Volume' narrow && break; sleep 0.1; done; " +
                    tmux + " send-keys q; " + tmux + " wait-for ended; " + tmux + " kill-server 2>/dev/null; true");
    // The script ends in true, so a 0 says only that it finished within its bound. The two polls
    // take about 20 seconds each at most; if one runs out, the last capture is kept and the checks
    // below fail on it.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string screen = ReadWholeFile(folder / "screen");
    for (const char* part : {"Symbol", "Last", "Change", "Bid", "Ask", "Volume", "ESH7 ", "NQH7 ", "connected  reconnects 0"}) {
        EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
    }
    // Narrowed to 50 columns, the board drops the columns it has no room for and keeps its rows.
    const std::string narrow = ReadWholeFile(folder / "narrow");
    EXPECT_EQ(narrow.find("Volume"), std::string::npos) << narrow;
    for (const char* part : {"Symbol", "Last", "Bid", "Ask", "ESH7 ", "NQH7 "}) {
        EXPECT_NE(narrow.find(part), std::string::npos) << part << "\n" << narrow;
    }
    // size() counts bytes, so this holds for a board drawn in one-byte characters, where bytes and
    // columns are the same.
    for (const std::string& line : Lines(narrow)) EXPECT_LE(line.size(), 50u) << line;
    EXPECT_EQ(std::stoi(ReadWholeFile(folder / "board.status")), 0);
    // The reason given must be the key press, not an interrupt or a lost session.
    EXPECT_NE(ReadWholeFile(folder / "board.err").find("quit, logged off"), std::string::npos) << ReadWholeFile(folder / "board.err");
}

TEST(KvQuoteProcess, LogMovesToTheUsersFolderWhenItsOwnCannotBeWritten)
{
    struct Case {
        std::string name;
        // Has to end in an env command, because XDG_STATE_HOME=... is put straight after it and
        // must be taken as one of env's settings.
        std::string prefix;  // how kvquote is started
        bool needsRoot;
    };
    const Case cases[] = {
        // As nobody, the folder beside the program (the build tree, owned by root) cannot be written.
        {"run by an unprivileged user", "setpriv --reuid=65534 --regid=65534 --clear-groups env -u KORVANE_LOG_FOLDER", true},
        // No one can make a folder below a plain file.
        {"a LOG_FOLDER that cannot be made", "env KORVANE_LOG_FOLDER=/dev/null/logs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        // Only root may change to another user, so without it this one case is left out and the
        // loop goes on to the next.
        if (c.needsRoot && RunScript(folder, "test $(id -u) -eq 0").status != 0) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        const std::filesystem::path state = folder.Path() / "state";
        std::filesystem::create_directories(state);
        // The folder belongs to the user who runs the test, but kvquote may run as nobody and must
        // be able to create its log folder in here.
        std::filesystem::permissions(state, std::filesystem::perms::all);
        // The outer shell opens out and err before the prefix changes the user, so the output is
        // caught even when kvquote itself could not write to the test's folder.
        const Outcome outcome = RunScript(folder, c.prefix + " XDG_STATE_HOME=" + Quoted(state.string()) + " " + KvQuote() +
                                                      " --simulate --count 2 --format csv");
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        const std::string fallback = (state / "korvane").string();
        EXPECT_NE(outcome.err.find("cannot be written; the log goes to " + fallback + "/RURodizAduvedIZO_"), std::string::npos)
            << outcome.err;
        std::string log;
        // The iterator throws if the fallback folder was never made, so a message that names it
        // without a log behind it still fails the test.
        for (const auto& file : std::filesystem::directory_iterator(fallback)) log += ReadWholeFile(file.path().string());
        EXPECT_NE(log.find("CPriceEngineClass::LogOff Enter"), std::string::npos);
    }
}

} // namespace
} // namespace Korvane

// The quote board's layout, the price lines and the failure texts, as pure functions.
#include "tools/kvquote/BoardLayout.h"
#include "tools/kvquote/FailureAdvice.h"
#include "tools/kvquote/PriceLines.h"
#include "tools/kvquote/SessionNotes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace Korvane::kvquote {
namespace {

constexpr auto kTickOfAQuarter = static_cast<enumPriceFormatCode>(252);  // two decimals, tick 0.25

// Prices are whole ticks, turned into decimals only by the layout: with a tick of 0.25, last 27609
// shows as 6902.25, the bid 27608 as 6902.00 and the ask 27610 as 6902.50. The change is last
// minus settlement, here one tick or +0.25. The tests alter single fields of this row, so a new
// value here moves the expected texts of many of them.
BoardRow PricedRow(const std::string& symbol, enumPriceFormatCode format = kTickOfAQuarter)
{
    BoardRow row;
    row.symbol = symbol;
    row.priceFormat = format;
    row.hasLast = true;
    row.last = 27609;
    row.lastSize = 3;
    row.hasSettle = true;
    row.settle = 27608;
    row.bid = 27608;
    row.bidSize = 12;
    row.ask = 27610;
    row.askSize = 8;
    row.volume = 1500;
    row.recentLast = {27600, 27604, 27609};
    return row;
}

BoardModel ModelOf(std::vector<BoardRow> rows)
{
    BoardModel model;
    model.title = "kvquote  account 210001";
    model.rows = std::move(rows);
    model.status.session = Connected;
    model.status.pricesPerSecond = 20.0;
    return model;
}

// The line of the board that starts with the symbol.
std::string RowOf(const std::vector<std::string>& lines, const std::string& symbol)
{
    // Searching backwards from position 0 can match only at the start of the line. The added space
    // stops a symbol from matching a longer one that begins with it, and the empty result tells
    // callers that the row is not on the board.
    for (const std::string& line : lines) {
        if (line.rfind(symbol + " ", 0) == 0) return line;
    }
    return std::string();
}

TEST(BoardLayout, RowsShowPricesInDecimalWithTheirChange)
{
    // Without a known format the layout cannot place a decimal point, so it shows the raw ticks:
    // 27609, and a change of +1.
    BoardRow unknownFormat = PricedRow("XXH7", PriceFormatDefault);
    BoardRow falling = PricedRow("NQH7");
    falling.last = 27600;  // eight ticks of 0.25 below the settlement: -2.00
    BoardRow oneSided = PricedRow("CLG7");
    // A size of 0 marks a side as missing although its price is still filled in; price and size
    // then both show as a dash, four dashes for the two sides.
    oneSided.bidSize = 0;
    oneSided.askSize = 0;
    // One tick is 0.0000005 here: 12875 ticks give 0.0064375, and the single tick above the
    // settlement gives +0.0000005, wider than the usual cells.
    BoardRow fineTick = PricedRow("6JH7", static_cast<enumPriceFormatCode>(57));  // seven decimals
    fineTick.last = 12875;
    fineTick.settle = 12874;
    BoardRow unpriced;
    unpriced.symbol = "ZNH7";
    unpriced.priceFormat = kTickOfAQuarter;
    // Both flags are set to show which one wins: the row carries the question mark of a stale
    // price and not the star of a fresh one.
    BoardRow stale = PricedRow("GCG7");
    stale.stale = true;
    stale.justUpdated = true;

    struct Case {
        std::string name;
        BoardRow row;
        std::vector<std::string> present;  // in this order on the symbol's line
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"decimal prices, a rise", PricedRow("ESH7"), {"ESH7", "6902.25", "+0.25", "12", "6902.00", "6902.50", "8", "1500"}, {"27609"}},
        {"unknown format shows ticks", unknownFormat, {"XXH7", "27609", "+1", "27608", "27610"}, {"6902"}},
        {"negative change", falling, {"NQH7", "6900.00", "-2.00"}, {"+"}},
        {"missing sides", oneSided, {"CLG7", "6902.25", "+0.25", "-", "-", "-", "-", "1500"}, {"6902.00", "6902.50"}},
        {"no price yet", unpriced, {"ZNH7", "-", "-"}, {"0.00"}},
        {"long numbers are never cut", fineTick, {"6JH7", "0.0064375", "+0.0000005"}, {}},
        {"stale across a reconnect", stale, {"GCG7", "6902.25", "?"}, {"*"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = LayoutBoard(ModelOf({c.row}), BoardSize{120, 10, false});
        const std::string line = RowOf(lines, c.row.symbol);
        ASSERT_FALSE(line.empty());
        size_t at = 0;
        // Each search starts behind the previous hit, so the parts must come in column order and
        // four dashes in the list need four separate dashes on the line. The assertion stops the
        // test on a miss, since no position would be left to continue from.
        for (const std::string& part : c.present) {
            const size_t found = line.find(part, at);
            ASSERT_NE(found, std::string::npos) << "'" << part << "' in '" << line << "'";
            at = found + part.size();
        }
        for (const std::string& part : c.absent) EXPECT_EQ(line.find(part), std::string::npos) << line;
    }
}

TEST(BoardLayout, FollowsTheTerminalSize)
{
    const BoardModel model = ModelOf({PricedRow("ESH7"), PricedRow("NQH7"), PricedRow("RTYH7")});
    struct Case {
        std::string name;
        BoardSize size;
        bool showsTrend;
        bool showsVolume;
        size_t rowsShown;
    };
    const Case cases[] = {
        {"wide", {132, 24, false}, true, true, 3},
        {"standard", {80, 24, false}, false, true, 3},
        {"narrow", {50, 24, false}, false, false, 3},
        {"very narrow", {20, 24, false}, false, false, 3},
        {"short", {80, 6, false}, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = LayoutBoard(model, c.size);
        // The checks below index into the lines, so a wrong count has to end the test first.
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.size.height));
        for (const std::string& line : lines) EXPECT_LE(DisplayWidth(line), static_cast<size_t>(c.size.width)) << line;
        EXPECT_EQ(lines[1].find("Trend") != std::string::npos, c.showsTrend) << lines[1];
        EXPECT_EQ(lines[1].find("Volume") != std::string::npos, c.showsVolume) << lines[1];
        size_t rows = 0;
        for (const char* symbol : {"ESH7", "NQH7", "RTYH7"}) rows += RowOf(lines, symbol).empty() ? 0 : 1;
        EXPECT_EQ(rows, c.rowsShown);
        // The status line stays at the bottom whatever the size.
        EXPECT_EQ(lines[lines.size() - 2].rfind("connected", 0), 0u) << lines[lines.size() - 2];
    }
    // With six lines, two remain for three rows: one shows ESH7 and the next says that 2 more are
    // hidden. A height of 0 gives no lines at all.
    const auto shortBoard = LayoutBoard(model, BoardSize{80, 6, false});
    EXPECT_NE(shortBoard[3].find("2 more"), std::string::npos) << shortBoard[3];
    EXPECT_TRUE(LayoutBoard(model, BoardSize{80, 0, false}).empty());
}

// Around each width where a column comes or goes, the columns shown are whole: every head is
// complete and every word of a row is one of its cells as a whole, never a cut number.
TEST(BoardLayout, AColumnFitsWholeOrIsLeftOut)
{
    BoardRow row = PricedRow("ESH7");
    // The update star takes up room on the row too, so it is switched on to be part of the fit.
    row.justUpdated = true;
    const std::set<std::string> cells = {"ESH7", "6902.25", "+0.25", "12", "6902.00", "6902.50", "8", "1500", "*", "_~#"};
    const std::set<std::string> heads = {"Symbol", "Last", "Change", "BidSz", "Bid", "Ask", "AskSz", "Volume", "Trend"};
    struct Case {
        int width;
        std::vector<std::string> shown;  // the heads, in order
    };
    // Most widths sit on either side of a limit: Trend needs 93, Volume 80, Ask 44, Bid 32 and
    // Last 20. As the board narrows, Trend goes first, then Volume, the two sizes, Change, Ask,
    // Bid and Last; the symbol stays.
    const Case cases[] = {
        {93, {"Symbol", "Last", "Change", "BidSz", "Bid", "Ask", "AskSz", "Volume", "Trend"}},
        {92, {"Symbol", "Last", "Change", "BidSz", "Bid", "Ask", "AskSz", "Volume"}},
        {80, {"Symbol", "Last", "Change", "BidSz", "Bid", "Ask", "AskSz", "Volume"}},
        {79, {"Symbol", "Last", "Change", "BidSz", "Bid", "Ask", "AskSz"}},
        {56, {"Symbol", "Last", "Change", "Bid", "Ask"}},
        {45, {"Symbol", "Last", "Bid", "Ask"}},
        {44, {"Symbol", "Last", "Bid", "Ask"}},
        {43, {"Symbol", "Last", "Bid"}},
        {40, {"Symbol", "Last", "Bid"}},
        {32, {"Symbol", "Last", "Bid"}},
        {31, {"Symbol", "Last"}},
        {20, {"Symbol", "Last"}},
        {19, {"Symbol"}},
        {8, {"Symbol"}},
    };
    auto words = [](const std::string& line) {
        std::vector<std::string> found;
        std::istringstream stream(line);
        for (std::string word; stream >> word;) found.push_back(word);
        return found;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("width " + std::to_string(c.width));
        const auto lines = LayoutBoard(ModelOf({row}), BoardSize{c.width, 8, false});
        EXPECT_EQ(words(lines[1]), c.shown) << lines[1];
        for (const std::string& head : words(lines[1])) EXPECT_TRUE(heads.count(head)) << head;
        ASSERT_EQ(lines.size(), 8u);
        const std::string& rowLine = lines[2];
        const auto rowWords = words(rowLine);
        ASSERT_FALSE(rowWords.empty());
        EXPECT_EQ(rowWords.front(), "ESH7") << rowLine;
        // A number cut short, such as 6902.2, is not in the set and fails here, whichever column
        // it came from.
        for (const std::string& word : rowWords) EXPECT_TRUE(cells.count(word)) << "'" << word << "' is cut: " << rowLine;
        // Each price column shown has its number whole on the row.
        for (const auto& [head, cell] : {std::pair{"Last", "6902.25"}, {"Bid", "6902.00"}, {"Ask", "6902.50"}}) {
            // The three prices differ, so finding one identifies its column. Comparing the two
            // booleans catches both a head without its number and a number without its head.
            const bool shown = std::find(c.shown.begin(), c.shown.end(), head) != c.shown.end();
            EXPECT_EQ(std::find(rowWords.begin(), rowWords.end(), cell) != rowWords.end(), shown) << head;
        }
    }
}

// The lowest recent price gets the lowest mark and the highest the full one. Of 100, 107 and 103
// the last lies 3 steps up a range of 7, which is the fourth of the eight Unicode blocks and the
// middle mark in ASCII. The width of 132 leaves room for the Trend column.
TEST(BoardLayout, SparklineSpansTheRecentRange)
{
    BoardRow row = PricedRow("ESH7");
    row.recentLast = {100, 107, 103};
    for (bool unicode : {false, true}) {
        const std::string line = RowOf(LayoutBoard(ModelOf({row}), BoardSize{132, 8, unicode}), "ESH7");
        const std::string expected = unicode ? "\u2581\u2588\u2584" : "_#~";
        EXPECT_NE(line.find(expected), std::string::npos) << line;
    }
}

// The attempt number separates a pause between attempts from a real disconnect: Disconnected with
// attempt 3 still reads as reconnecting, with 0 as disconnected. Once the session is Connected, a
// leftover attempt number is ignored.
TEST(BoardLayout, StatusLineNamesTheSessionState)
{
    BoardStatus status;
    status.session = Reconnecting;
    status.reconnectAttempt = 3;
    status.reconnectAttemptLimit = 12;
    struct Case {
        SessionStatusEnums session;
        int32_t attempt;
        std::string text;
    };
    const Case cases[] = {
        {Reconnecting, 3, "reconnecting 3 of 12"},
        // Between two attempts the session reads Disconnected: still a reconnect under way.
        {Disconnected, 3, "reconnecting 3 of 12"},
        {Disconnected, 0, "disconnected"},
        {Connected, 3, "connected"},
    };
    for (const Case& c : cases) {
        status.session = c.session;
        status.reconnectAttempt = c.attempt;
        EXPECT_EQ(SessionText(status), c.text) << c.session << " " << c.attempt;
    }

    BoardModel model = ModelOf({PricedRow("ESH7")});
    model.status.reconnects = 2;
    model.status.adminMessage = "Market closes early";
    model.status.riskMessage = "account 210001 at 0.5";
    const auto lines = LayoutBoard(model, BoardSize{120, 10, false});
    EXPECT_EQ(lines[8], "connected  reconnects 2  20.0 prices/s  q quits");
    EXPECT_EQ(lines[9], "admin: Market closes early  risk: account 210001 at 0.5");
}

// The session's course as the main thread samples it, and the lines that pipe mode writes.
TEST(SessionNotes, SayWhenTheSessionIsLostAndWhenItIsBack)
{
    const std::string lost = "kvquote: the price session was lost; reconnecting (up to 12 attempts)";
    // The number is the sample's last field, the count of completed reconnects, not the attempt
    // that succeeded.
    auto back = [](int reconnects) { return "kvquote: the price session is back; reconnects so far " + std::to_string(reconnects); };
    struct Step {
        SessionSample sample;
        std::vector<std::string> lines;
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
    };
    // The return is announced when the completed count rises, not when the session turns
    // Connected. A loss that falls between two samples is known only from that count, so going
    // from 0 to 1 while Connected yields both lines at once, the loss first.
    const std::vector<Case> cases = {
        {"a reconnect seen throughout",
         {{{Connected, 0, 12, 0}, {}},
          {{Reconnecting, 1, 12, 0}, {lost}},
          {{Disconnected, 1, 12, 0}, {}},
          {{Reconnecting, 2, 12, 0}, {}},
          {{Connected, 2, 12, 0}, {}},  // connected, but not yet resubscribed
          {{Connected, 2, 12, 1}, {back(1)}},
          {{Connected, 2, 12, 1}, {}}}},
        {"a reconnect healed between two samples", {{{Connected, 0, 12, 0}, {}}, {{Connected, 1, 12, 1}, {lost, back(1)}}}},
        {"two losses", {{{Reconnecting, 1, 12, 0}, {lost}}, {{Connected, 1, 12, 1}, {back(1)}}, {{Reconnecting, 1, 12, 1}, {lost}},
                        {{Connected, 1, 12, 2}, {back(2)}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Next compares a sample with what it saw before, so each case needs a fresh object and
        // its steps in order.
        SessionNotes notes;
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_EQ(notes.Next(c.steps[i].sample), c.steps[i].lines) << "step " << i;
    }
}

TEST(PriceLines, EachFormatCarriesTheSamePrice)
{
    BoardRow row = PricedRow("ESH7");
    const int64_t time = 1805455805042;  // 2027-03-19T11:30:05.042Z
    EXPECT_EQ(PriceLine(LineFormat::Text, time, row),
              "2027-03-19T11:30:05.042Z ESH7 last 6902.25 size 3 bid 6902.00 size 12 ask 6902.50 size 8 volume 1500");
    EXPECT_EQ(HeaderLine(LineFormat::Csv), "time,symbol,last,last_size,bid,bid_size,ask,ask_size,volume");
    EXPECT_EQ(PriceLine(LineFormat::Csv, time, row), "2027-03-19T11:30:05.042Z,ESH7,6902.25,3,6902.00,12,6902.50,8,1500");
    // Parsing the line keeps the check independent of member order and of how the numbers are
    // written.
    const auto json = nlohmann::json::parse(PriceLine(LineFormat::Json, time, row));
    EXPECT_EQ(json["time"], "2027-03-19T11:30:05.042Z");
    EXPECT_EQ(json["symbol"], "ESH7");
    EXPECT_DOUBLE_EQ(json["last"].get<double>(), 6902.25);
    EXPECT_DOUBLE_EQ(json["bid"].get<double>(), 6902.0);
    EXPECT_DOUBLE_EQ(json["ask"].get<double>(), 6902.5);
    EXPECT_EQ(json["bid_size"], 12);
    EXPECT_EQ(json["ask_size"], 8);

    row.bidSize = 0;  // an empty side has no price in any format
    // A comma or a quote in a symbol would break the CSV columns, so the field is wrapped in
    // quotes and its inner quotes are doubled. The missing bid leaves its field empty but keeps
    // its place, with the size 0 after it; text shows a dash and JSON a null.
    row.symbol = "A,\"B\"";
    EXPECT_EQ(PriceLine(LineFormat::Csv, time, row), "2027-03-19T11:30:05.042Z,\"A,\"\"B\"\"\",6902.25,3,,0,6902.50,8,1500");
    EXPECT_NE(PriceLine(LineFormat::Text, time, row).find("bid - size 0"), std::string::npos);
    EXPECT_TRUE(nlohmann::json::parse(PriceLine(LineFormat::Json, time, row))["bid"].is_null());
    EXPECT_EQ(HeaderLine(LineFormat::Json), "");
}

// The defaults of 0 stand for no HTTP answer and no system error, so a case names only the details
// it has.
ServiceFailure FailureOf(const std::string& text, long httpStatus = 0, int errorNumber = 0)
{
    ServiceFailure failure;
    failure.errorText = text;
    failure.httpStatus = httpStatus;
    failure.errorNumber = errorNumber;
    return failure;
}

TEST(FailureAdvice, NamesTheCauseBeneathAnAccessError)
{
    struct Case {
        std::string name;
        ServiceFailure failure;
        std::string expected;
    };
    // The refused case is recognised by its error number: its text never says refused, so the word
    // cannot simply be echoed. With neither text nor numbers the advice still has to say
    // something, here that there was no usable answer.
    const std::vector<Case> cases = {
        {"untrusted certificate", FailureOf("SSL certificate problem: unable to get local issuer certificate"), "KORVANE_CA_BUNDLE"},
        {"refused", FailureOf("Failed to connect to 127.0.0.9 port 1869 after 0 ms: Couldn't connect to server", 0,
                              static_cast<int>(std::errc::connection_refused)), "refused"},
        {"unknown host", FailureOf("Could not resolve host: quotes.example.invalid"), "was not found"},
        {"HTTP status", FailureOf("", 503), "HTTP status 503"},
        {"no detail", FailureOf(""), "no usable answer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string advice = ExplainServiceFailure(c.failure, "quotes.example.invalid");
        EXPECT_NE(advice.find(c.expected), std::string::npos) << advice;
    }
}

// HostProblem answers with an empty string for a usable name and otherwise with a description of
// the problem. A scheme, a path, a port, a blank or no name at all is refused, while an IPv4
// address and localhost pass. Only the presence of a description is checked, so its wording may
// change freely.
TEST(FailureAdvice, AHostIsABareHostName)
{
    for (const char* good : {"quotes.example.com", "127.0.0.1", "localhost"}) EXPECT_EQ(HostProblem(good), "") << good;
    for (const char* bad : {"https://quotes.example.com", "quotes.example.com/zorv", "quotes.example.com:1869", "", "a b"}) {
        EXPECT_NE(HostProblem(bad), "") << bad;
    }
}

} // namespace
} // namespace Korvane::kvquote

/*
 * Turns a board model into the lines of text that fill a terminal of a given size. LayoutBoard has
 * ColumnsThatFit render every cell, widen the columns to their contents and drop the least
 * important ones, then builds the rows with Line and puts the status lines at the bottom. Widths
 * are counted in code points, not bytes, so that the block characters of the trend line up.
 * Nothing is kept between calls except the fixed column table.
 */
#include "tools/kvquote/BoardLayout.h"

#include "tools/kvquote/PriceText.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace Korvane::kvquote {
namespace {

constexpr const char* kNoValue = "-";
constexpr int kSparklineWidth = 12;
// Columns with this keep are never dropped, however narrow the terminal.
constexpr int kKeepAlways = 100;

struct Column {
    const char* head;
    int width;  // the least width; a column grows to its widest cell, so no number is ever cut
    int keep;  // columns with the lowest keep are left out first when the terminal is narrow
               // (ask before bid, so a narrow board still pairs the last price with a side)
    bool rightAligned;
    std::function<std::string(const BoardRow&, bool unicode)> cell;
};

// Draws the last 12 values at most, oldest on the left, scaled between their own lowest and
// highest. An empty history gives an empty cell.
std::string Sparkline(const std::vector<int32_t>& values, bool unicode)
{
    static const char* const kBlocks[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
    static const char kAscii[] = "_.-~=+*#";
    const size_t count = std::min(values.size(), static_cast<size_t>(kSparklineWidth));
    if (count == 0) return std::string();
    const auto first = values.end() - static_cast<std::ptrdiff_t>(count);
    const auto [low, high] = std::minmax_element(first, values.end());
    std::string line;
    for (auto value = first; value != values.end(); ++value) {
        // Maps low to 0 and high to 7, rounding down: 100, 102, 104 give levels 0, 3 and 7, in
        // ASCII "_~#". Equal values would divide by zero, so they get the middle level 3. The
        // 64-bit arithmetic holds even the full spread of two int32 values.
        const int level = *high == *low ? 3
                                        : static_cast<int>((static_cast<int64_t>(*value) - *low) * 7 /
                                                           (static_cast<int64_t>(*high) - *low));
        if (unicode) {
            line += kBlocks[level];
        } else {
            line += kAscii[level];
        }
    }
    return line;
}

std::string SideSize(int32_t size)
{
    return size == 0 ? kNoValue : std::to_string(size);
}

// Built once on first use and never changed, so the pointers that LaidColumn keeps into it stay
// valid.
const std::vector<Column>& Columns()
{
    static const std::vector<Column> columns = {
        {"Symbol", 8, kKeepAlways, false, [](const BoardRow& r, bool) { return r.symbol; }},
        {"Last", 11, 90, true,
         [](const BoardRow& r, bool) { return r.hasLast ? PriceText(r.priceFormat, r.last) : kNoValue; }},
        {"Change", 9, 40, true,
         [](const BoardRow& r, bool) {
             // The difference is taken in ticks and formatted afterwards, and it needs both
             // prices.
             return r.hasLast && r.hasSettle ? ChangeText(r.priceFormat, r.last - r.settle) : kNoValue;
         }},
        {"BidSz", 6, 30, true, [](const BoardRow& r, bool) { return SideSize(r.bidSize); }},
        {"Bid", 11, 80, true,
         [](const BoardRow& r, bool) { return r.bidSize != 0 ? PriceText(r.priceFormat, r.bid) : kNoValue; }},
        {"Ask", 11, 79, true,
         [](const BoardRow& r, bool) { return r.askSize != 0 ? PriceText(r.priceFormat, r.ask) : kNoValue; }},
        {"AskSz", 6, 30, true, [](const BoardRow& r, bool) { return SideSize(r.askSize); }},
        {"Volume", 9, 20, true, [](const BoardRow& r, bool) { return std::to_string(r.volume); }},
        {"Trend", kSparklineWidth, 10, false, [](const BoardRow& r, bool unicode) { return Sparkline(r.recentLast, unicode); }},
        // "*" just updated; "?" stale: no price since the session came back from a loss.
        {"", 1, 50, false,
         [](const BoardRow& r, bool) { return std::string(r.stale ? "?" : r.justUpdated ? "*" : ""); }},
    };
    return columns;
}

// The text cut to width characters, counting code points.
std::string FitToWidth(const std::string& text, int width)
{
    if (width <= 0) return std::string();
    int characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls where
        // the first character too many begins, so none is split: "aéb" at width 2 gives the three
        // bytes of "aé".
        if ((byte & 0xC0) != 0x80 && characters++ == width) return text.substr(0, i);
    }
    return text;
}

std::string Aligned(const std::string& text, int width, bool right)
{
    const size_t used = DisplayWidth(text);
    const std::string padding(used < static_cast<size_t>(width) ? static_cast<size_t>(width) - used : 0, ' ');
    return right ? padding + text : text + padding;
}

// A column with the cells of every row and the width that holds them all.
struct LaidColumn {
    const Column* column;
    int width;
    std::vector<std::string> cells;
};

// Cells are rendered before anything is dropped, since a long price or symbol can widen its
// column. With the least widths the ten columns take 84 characters and 9 spaces, 93 in all; on a
// terminal 80 wide, dropping Trend and its space leaves exactly 80.
std::vector<LaidColumn> ColumnsThatFit(const BoardModel& model, BoardSize size)
{
    std::vector<LaidColumn> chosen;
    for (const Column& column : Columns()) {
        LaidColumn laid{&column, std::max(column.width, static_cast<int>(DisplayWidth(column.head))), {}};
        for (const BoardRow& row : model.rows) {
            laid.cells.push_back(column.cell(row, size.unicode));
            laid.width = std::max(laid.width, static_cast<int>(DisplayWidth(laid.cells.back())));
        }
        chosen.push_back(std::move(laid));
    }
    // Each column counts one space after it; the last column has none, hence the 1 taken off.
    auto total = [&] {
        int sum = 0;
        for (const LaidColumn& laid : chosen) sum += laid.width + 1;
        return sum - 1;
    };
    while (total() > size.width && chosen.size() > 1) {
        // Of equal values min_element returns the first, so BidSz goes before AskSz.
        auto least = std::min_element(chosen.begin(), chosen.end(), [](const LaidColumn& a, const LaidColumn& b) {
            return a.column->keep < b.column->keep;
        });
        if (least->column->keep >= kKeepAlways) break;  // the symbol stays; the line is cut instead
        chosen.erase(least);
    }
    return chosen;
}

// Line `row` of the columns; row -1 is the line of column heads.
std::string Line(const std::vector<LaidColumn>& columns, int row)
{
    std::string line;
    for (const LaidColumn& laid : columns) {
        if (!line.empty()) line += ' ';
        const std::string cell = row < 0 ? std::string(laid.column->head) : laid.cells[static_cast<size_t>(row)];
        line += Aligned(cell, laid.width, laid.column->rightAligned);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string MessagesText(const BoardStatus& status)
{
    std::string text = "admin: " + (status.adminMessage.empty() ? std::string(kNoValue) : status.adminMessage);
    text += "  risk: " + (status.riskMessage.empty() ? std::string(kNoValue) : status.riskMessage);
    return text;
}

std::string StatusText(const BoardStatus& status)
{
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", status.pricesPerSecond);
    return SessionText(status) + "  reconnects " + std::to_string(status.reconnects) + "  " + rate +
           " prices/s  q quits";
}

} // namespace

// Counts each byte that does not continue a UTF-8 character, so a block character of three bytes
// counts as one.
size_t DisplayWidth(const std::string& text)
{
    return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool IsReconnecting(SessionStatusEnums session, int32_t reconnectAttempt)
{
    // A positive attempt count on a session that is not connected also counts as reconnecting,
    // whatever other status it reports.
    return session == Reconnecting || (reconnectAttempt > 0 && session != Connected);
}

std::string SessionText(const BoardStatus& status)
{
    if (status.session == Connected) return "connected";
    if (IsReconnecting(status.session, status.reconnectAttempt)) {
        return "reconnecting " + std::to_string(status.reconnectAttempt) + " of " + std::to_string(status.reconnectAttemptLimit);
    }
    return "disconnected";
}

std::vector<std::string> LayoutBoard(const BoardModel& model, BoardSize size)
{
    // Past this point a valid size gives exactly as many lines as the terminal is high, none wider
    // than it.
    if (size.height <= 0 || size.width <= 0) return {};
    const std::vector<LaidColumn> columns = ColumnsThatFit(model, size);

    std::vector<std::string> bottom = {StatusText(model.status), MessagesText(model.status)};
    // With a single line of height only the status line remains, and no room is left for the
    // board.
    if (size.height < 2) bottom.pop_back();
    std::vector<std::string> top = {model.title, Line(columns, -1)};
    for (size_t row = 0; row < model.rows.size(); ++row) top.push_back(Line(columns, static_cast<int>(row)));
    const size_t room = static_cast<size_t>(size.height) - bottom.size();
    if (top.size() > room) {
        // The extra 1 is the row that the notice itself covers. With 12 rows and a height of 10
        // there is room for 8 of 14 lines: title, heads, 5 rows and the notice, which reports 7
        // more.
        const size_t hidden = top.size() - room + 1;
        top.resize(room);
        // Two lines or more of room: the last one says how many rows are missing.
        if (room >= 2) top.back() = std::to_string(hidden).insert(0, 1, '(') + " more; enlarge the terminal)";
    }

    std::vector<std::string> lines = top;
    // Blank lines fill a short board, which keeps the status lines at the bottom edge.
    lines.resize(room);
    lines.insert(lines.end(), bottom.begin(), bottom.end());
    for (std::string& line : lines) line = FitToWidth(line, size.width);
    return lines;
}

} // namespace Korvane::kvquote

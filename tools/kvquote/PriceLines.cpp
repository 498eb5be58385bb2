/*
 * Formats one board row as a line of text, CSV or JSON, with the time in UTC. PriceLine works out
 * which sides are present and builds the time once, then each format renders a missing price in
 * its own way. Nothing here is written out or kept between calls.
 */
#include "tools/kvquote/PriceLines.h"

#include "tools/kvquote/PriceText.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>

namespace Korvane::kvquote {
namespace {

// A symbol as one CSV field: quoted when it holds a separator, a quote or a line break.
std::string CsvField(const std::string& text)
{
    // Inner quotes are doubled, so A"B becomes "A""B", while a plain symbol passes through
    // unchanged.
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

std::optional<LineFormat> LineFormatNamed(const std::string& name)
{
    if (name == "text") return LineFormat::Text;
    if (name == "csv") return LineFormat::Csv;
    if (name == "json") return LineFormat::Json;
    return std::nullopt;
}

std::string HeaderLine(LineFormat format)
{
    // The column order must match the fields that PriceLine joins for CSV.
    return format == LineFormat::Csv ? "time,symbol,last,last_size,bid,bid_size,ask,ask_size,volume" : "";
}

std::string UtcTimeText(int64_t timeMs)
{
    using namespace std::chrono;
    const sys_time<milliseconds> moment{milliseconds(timeMs)};
    // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms gives
    // 1969-12-31T23:59:59.999Z.
    const sys_days day = floor<days>(moment);
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(moment - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                  static_cast<int>(time.subseconds().count()));
    return text;
}

std::string PriceLine(LineFormat format, int64_t timeMs, const BoardRow& row)
{
    // The size decides whether a side exists, not the price, so a price of 0 ticks is still shown.
    const bool hasBid = row.bidSize != 0;
    const bool hasAsk = row.askSize != 0;
    const std::string time = UtcTimeText(timeMs);
    switch (format) {
    case LineFormat::Json: {
        // Prices start as null, so every line carries the same keys even when a side is empty. The
        // library's default object sorts its keys, so the output order is alphabetical and not the
        // one written here.
        nlohmann::json line = {{"time", time},          {"symbol", row.symbol},
                               {"last", nullptr},       {"last_size", row.lastSize},
                               {"bid", nullptr},        {"bid_size", row.bidSize},
                               {"ask", nullptr},        {"ask_size", row.askSize},
                               {"volume", row.volume}};
        if (row.hasLast) line["last"] = PriceNumber(row.priceFormat, row.last);
        if (hasBid) line["bid"] = PriceNumber(row.priceFormat, row.bid);
        if (hasAsk) line["ask"] = PriceNumber(row.priceFormat, row.ask);
        // Indent -1 keeps the object on one line. The replace handler puts a substitute character
        // for invalid UTF-8 in a symbol, where the default handler would throw.
        return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    case LineFormat::Csv: {
        // A missing price is an empty field, so the later columns keep their places.
        auto price = [&](bool present, int32_t ticks) { return present ? PriceText(row.priceFormat, ticks) : std::string(); };
        return time + "," + CsvField(row.symbol) + "," + price(row.hasLast, row.last) + "," + std::to_string(row.lastSize) +
               "," + price(hasBid, row.bid) + "," + std::to_string(row.bidSize) + "," + price(hasAsk, row.ask) + "," +
               std::to_string(row.askSize) + "," + std::to_string(row.volume);
    }
    // Text leaves the switch and is built below, with "-" for a missing price so the count of
    // words stays the same.
    case LineFormat::Text: break;
    }
    auto price = [&](bool present, int32_t ticks) { return present ? PriceText(row.priceFormat, ticks) : std::string("-"); };
    return time + " " + row.symbol + " last " + price(row.hasLast, row.last) + " size " + std::to_string(row.lastSize) +
           " bid " + price(hasBid, row.bid) + " size " + std::to_string(row.bidSize) + " ask " + price(hasAsk, row.ask) +
           " size " + std::to_string(row.askSize) + " volume " + std::to_string(row.volume);
}

} // namespace Korvane::kvquote

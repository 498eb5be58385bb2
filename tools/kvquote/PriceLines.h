// One line per price for a pipe or a file: plain text, CSV (with a header) or JSON lines.
#pragma once

#include "tools/kvquote/BoardLayout.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Korvane::kvquote {

enum class LineFormat { Text, Csv, Json };

std::optional<LineFormat> LineFormatNamed(const std::string& name);
// The first line of CSV output; empty for the other formats.
std::string HeaderLine(LineFormat format);
// One price of a row, at a moment in milliseconds since 1970 UTC; without its line end.
// An empty side shows no price ("-" in text, an empty CSV field, null in JSON) and size 0.
std::string PriceLine(LineFormat format, int64_t timeMs, const BoardRow& row);
// "2027-03-19T14:30:05.042Z"
std::string UtcTimeText(int64_t timeMs);

} // namespace Korvane::kvquote

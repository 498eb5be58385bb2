/*
 * Stamps, writes and counts one price line, telling the caller once when the run should end.
 */
#include "tools/kvquote/PriceLineOutput.h"

#include <chrono>

namespace Korvane::kvquote {
namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

bool WritePriceLine(PriceLineOutput& lines, LineFormat format, const CWirePrice& price, const BoardRow& row)
{
    // False although the run is over: the call that ended it has already returned true.
    if (lines.countReached || lines.output.Failed()) return false;
    const int64_t time = price.GetTimeStamp() != 0 ? price.GetTimeStamp() : NowMs();
    // A failed line leaves both counts untouched.
    if (!lines.output.WriteLine(PriceLine(format, time, row))) return true;
    ++lines.printedPerSymbol[row.symbol];
    ++lines.printed;
    if (lines.countLimit != 0 && lines.printed >= lines.countLimit) {
        lines.countReached = true;
        return true;
    }
    return false;
}

} // namespace Korvane::kvquote

// The price lines of a run in pipe mode, as kvquote writes them from its own session and from
// the bus: each price's line out whole, counted per contract, until --count lines are out or
// the output fails. The caller holds the lock that guards this state.
#pragma once

#include "tools/kvquote/BoardLayout.h"
#include "tools/kvquote/LineOutput.h"
#include "tools/kvquote/PriceLines.h"

#include <korvane/CWirePrice.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

namespace Korvane::kvquote {

struct PriceLineOutput {
    LineOutput output{stdout};
    uint64_t countLimit = 0;  // 0: no limit
    uint64_t printed = 0;     // price lines written whole
    std::map<std::string, uint64_t> printedPerSymbol;
    bool countReached = false;
};

// Writes the row's line, stamped with the price's time (else now), unless the count is reached
// or the output has failed. True when the run should end now: this write failed or reached
// the count.
bool WritePriceLine(PriceLineOutput& lines, LineFormat format, const CWirePrice& price, const BoardRow& row);

} // namespace Korvane::kvquote

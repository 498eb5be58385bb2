// kvquote export and kvquote info: a recording's prices to SQLite or CSV, and what it holds.
// Each takes the command line from its own word on (argv[0] is "export" or "info").
#pragma once

#include <korvane/PriceFeed.h>

#include "recording/RecordingFormat.h"

namespace Korvane::kvquote {

int RunExport(int argc, char** argv);
int RunInfo(int argc, char** argv);

// The header of a recording made now by kvquote record.
recording::RecordingHeader RecordingHeaderFor(int32_t account, std::vector<recording::RecordedContract> contracts);

} // namespace Korvane::kvquote

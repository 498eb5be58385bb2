// A recording's prices as rows: to CSV (one header line, then a line per price) or to an SQLite
// database (tables recording, contracts, prices, events; WAL, a transaction per 1000 rows).
// Prices are decimal through each contract's price format; docs/recording.md gives the schema.
#pragma once

#include "recording/RecordingReader.h"

#include <cstdint>
#include <string>

namespace Korvane::recording {

struct ExportResult {
    bool ok = false;
    uint64_t prices = 0;
    uint64_t events = 0;  // session markers, drops, admin and risk (SQLite only)
    // The reader's note on a file cut short (the rows before it are written), or the fault.
    std::string message;
};

inline constexpr size_t kExportBatchRows = 1000;

ExportResult ExportCsv(RecordingReader& reader, const std::string& outPath);
ExportResult ExportSqlite(RecordingReader& reader, const std::string& outPath);

} // namespace Korvane::recording

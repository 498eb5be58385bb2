// What a recording holds, for kvquote info: its header, counts per contract and per kind, its
// time span, the gaps between records, the drops and the session's losses and returns.
#pragma once

#include "recording/RecordingReader.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Korvane::recording {

struct ContractSummary {
    uint64_t prices = 0;
    int64_t firstNs = 0;
    int64_t lastNs = 0;
};

struct Gap {
    int64_t fromNs = 0;  // the record before the gap
    int64_t toNs = 0;    // the record after it
};

struct RecordingSummary {
    RecordingHeader header;
    std::map<int32_t, ContractSummary> contracts;
    uint64_t records = 0;
    uint64_t prices = 0;
    uint64_t snapshots = 0;
    uint64_t admin = 0;
    uint64_t risk = 0;
    uint64_t staleMarks = 0;
    uint64_t dropRecords = 0;
    uint64_t droppedEvents = 0;
    uint64_t connects = 0;
    uint64_t disconnects = 0;
    uint64_t reconnectAttempts = 0;
    uint64_t reconnects = 0;
    int64_t firstNs = 0;
    int64_t lastNs = 0;
    // Spells without any record longer than the gap asked for, longest first (at most 10 kept).
    std::vector<Gap> gaps;
    uint64_t gapCount = 0;
    uint64_t chunks = 0;
    uint64_t fileBytes = 0;  // of whole chunks and header
    ReadStatus end = ReadStatus::End;
    std::string endMessage;
};

// Reads the whole file; end says how it ended (End, Truncated, or Error with the message).
RecordingSummary Summarize(RecordingReader& reader, int64_t gapNs);

// The summary as kvquote info prints it.
void PrintSummary(std::ostream& out, const std::string& path, const RecordingSummary& summary);

// "2026-12-25T14:10:10.123456789Z"
std::string UtcTimeText(int64_t nanosecondsSinceEpoch);

} // namespace Korvane::recording

/*
 * Reads a recording through once, gathers totals and prints them as text. Summarize drives the
 * reader's Next until it stops returning Record, counting by event kind and tracking times, then
 * takes the end status, chunk count and byte count from the reader. PrintSummary only formats that
 * result, joining the header's contract list with the contracts actually seen. Times stay
 * nanoseconds since the epoch and become UTC text or seconds only when printed.
 */
#include "recording/RecordingInfo.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace Korvane::recording {

// floor rounds toward the past, so times before 1970 work too: -1 gives the day 1969-12-31 and the
// time 23:59:59.999999999 within it.
std::string UtcTimeText(int64_t nanosecondsSinceEpoch)
{
    using namespace std::chrono;
    const sys_time<nanoseconds> moment{nanoseconds(nanosecondsSinceEpoch)};
    const auto day = floor<days>(moment);
    const year_month_day date{day};
    const hh_mm_ss<nanoseconds> time{moment - day};
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%09lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                  static_cast<long long>(time.subseconds().count()));
    return text;
}

// Starts at the reader's present position and uses it up, so pass a freshly opened one to count
// the whole file. A gapNs of 0 or less turns gap detection off.
RecordingSummary Summarize(RecordingReader& reader, int64_t gapNs)
{
    RecordingSummary summary;
    summary.header = reader.Header();
    FeedEvent event;
    int64_t previous = 0;
    ReadStatus status;
    while ((status = reader.Next(event)) == ReadStatus::Record) {
        const int64_t time = event.receiveTimeNs;
        if (summary.records == 0) summary.firstNs = time;
        // firstNs is the time of the first record read, while lastNs is the latest seen, so a
        // record stamped earlier than the one before it does not pull the span's end back.
        summary.lastNs = std::max(summary.lastNs, time);
        // previous means nothing until one record has been read. With gapNs at 5 s, records at 10
        // s and 16 s make a 6 s gap; a difference of exactly 5 s, or a step back in time, makes
        // none.
        if (summary.records != 0 && gapNs > 0 && time - previous > gapNs) {
            ++summary.gapCount;
            summary.gaps.push_back({previous, time});
            // Longest first, so dropping the last of 11 drops the shortest. gapCount still counts
            // the dropped ones.
            std::sort(summary.gaps.begin(), summary.gaps.end(),
                      [](const Gap& a, const Gap& b) { return a.toNs - a.fromNs > b.toNs - b.fromNs; });
            if (summary.gaps.size() > 10) summary.gaps.pop_back();
        }
        previous = time;
        ++summary.records;
        switch (event.kind) {
        case FeedEventKind::Price: {
            // Snapshots count as records and take part in gap detection, but stay out of prices
            // and the per-contract figures.
            if (event.snapshot) {
                ++summary.snapshots;
                break;
            }
            ++summary.prices;
            auto& contract = summary.contracts[event.contractId];
            if (contract.prices++ == 0) contract.firstNs = time;
            contract.lastNs = time;
            break;
        }
        case FeedEventKind::Connected: ++summary.connects; break;
        case FeedEventKind::Disconnected: ++summary.disconnects; break;
        case FeedEventKind::Reconnecting: ++summary.reconnectAttempts; break;
        case FeedEventKind::Reconnected: ++summary.reconnects; break;
        case FeedEventKind::Stale: ++summary.staleMarks; break;
        case FeedEventKind::Dropped:
            ++summary.dropRecords;
            summary.droppedEvents += event.count;
            break;
        case FeedEventKind::Admin: ++summary.admin; break;
        case FeedEventKind::Risk: ++summary.risk; break;
        default: break;
        }
    }
    // The reader's message and counts are final only once Next has stopped, so they are taken
    // after the loop.
    summary.end = status;
    summary.endMessage = reader.Message();
    summary.chunks = reader.ChunksRead();
    summary.fileBytes = reader.WholeBytes();
    return summary;
}

namespace {

std::string Seconds(int64_t ns)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ns) / 1e9);
    return text;
}

} // namespace

void PrintSummary(std::ostream& out, const std::string& path, const RecordingSummary& summary)
{
    const RecordingHeader& header = summary.header;
    out << path << ": recording format " << header.formatVersion << ", library " << header.libraryVersion << ", account "
        << header.account << ", started " << UtcTimeText(header.startTimeNs) << "\n";
    out << "  " << summary.records << " records in " << summary.chunks << " chunks, " << summary.fileBytes << " bytes\n";
    if (summary.records != 0) {
        out << "  span " << UtcTimeText(summary.firstNs) << " to " << UtcTimeText(summary.lastNs) << " ("
            << Seconds(summary.lastNs - summary.firstNs) << ")\n";
    }
    out << "  prices " << summary.prices << " (and " << summary.snapshots << " last values at the start), admin " << summary.admin
        << ", risk " << summary.risk << "\n";
    out << "  session: connected " << summary.connects << ", disconnected " << summary.disconnects << ", reconnecting "
        << summary.reconnectAttempts << ", reconnected " << summary.reconnects << ", stale marks " << summary.staleMarks << "\n";
    out << "  drops: " << summary.dropRecords << " records, " << summary.droppedEvents << " events lost\n";
    out << "  contracts (" << header.contracts.size() << " in the header):\n";
    for (const auto& contract : header.contracts) {
        // A contract in the header without any price is still listed, with a count of zero.
        const auto found = summary.contracts.find(contract.id);
        const ContractSummary seen = found != summary.contracts.end() ? found->second : ContractSummary{};
        out << "    " << contract.id << " " << contract.name << " (" << contract.symbol << ", price format " << contract.priceFormat
            << "): " << seen.prices << " prices";
        if (seen.prices != 0) out << ", " << UtcTimeText(seen.firstNs) << " to " << UtcTimeText(seen.lastNs);
        out << "\n";
    }
    // Prices can carry an id that the header does not list; those contracts are shown here rather
    // than left out.
    for (const auto& [id, seen] : summary.contracts) {
        if (header.Contract(id) == nullptr) out << "    " << id << " (not in the header): " << seen.prices << " prices\n";
    }
    out << "  gaps: " << summary.gapCount;
    if (!summary.gaps.empty()) out << ", longest:";
    out << "\n";
    for (const auto& gap : summary.gaps)
        out << "    " << Seconds(gap.toNs - gap.fromNs) << " after " << UtcTimeText(gap.fromNs) << "\n";
    switch (summary.end) {
    case ReadStatus::End: out << "  ends after its last chunk\n"; break;
    case ReadStatus::Truncated: out << "  cut short: " << summary.endMessage << "\n"; break;
    case ReadStatus::Error: out << "  damaged: " << summary.endMessage << "\n"; break;
    case ReadStatus::Record: break;
    }
}

} // namespace Korvane::recording

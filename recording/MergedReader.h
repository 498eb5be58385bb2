// Several recordings read as one stream, merged by receive time (a tie keeps the order of the
// files as given). A file cut short ends where its last whole chunk ends and the others go on;
// a damaged file ends the stream with an error.
#pragma once

#include "recording/RecordingReader.h"

#include <string>
#include <vector>

namespace Korvane::recording {

class MergedReader {
public:
    // Opens every file; false with the first file's fault in Message.
    bool Open(const std::vector<std::string>& paths);
    // Back to the first record of every file.
    bool Rewind();

    // The earliest next record of all files: Record, End or Error (Message).
    ReadStatus Next(FeedEvent& event);

    // The headers, in the order of the files.
    std::vector<const RecordingHeader*> Headers() const;
    // Every contract of the files' tables, first seen first, each id once.
    std::vector<RecordedContract> Contracts() const;
    // Files cut short, one line each, as their readers told it.
    const std::vector<std::string>& Notes() const { return m_notes; }
    const std::string& Message() const { return m_message; }

private:
    struct Head {
        RecordingReader reader;
        FeedEvent event;
        bool has = false;
    };
    bool Advance(Head& head);

    std::vector<std::string> m_paths;
    std::vector<Head> m_heads;
    std::vector<std::string> m_notes;
    std::string m_message;
    bool m_failed = false;
};

} // namespace Korvane::recording

/*
 * Merges files by keeping one record of each read ahead in its Head. Rewind opens them and loads
 * the first records; Next hands out the head with the smallest receive time and refills that one
 * alone. A failure stays in m_failed until the next Rewind, so Next goes on answering Error.
 */
#include "recording/MergedReader.h"

namespace Korvane::recording {

bool MergedReader::Open(const std::vector<std::string>& paths)
{
    m_paths = paths;
    return Rewind();
}

bool MergedReader::Rewind()
{
    m_heads.clear();
    m_notes.clear();
    m_message.clear();
    m_failed = false;
    m_heads.resize(m_paths.size());
    for (size_t i = 0; i < m_paths.size(); ++i) {
        if (!m_heads[i].reader.Open(m_paths[i])) {
            m_message = m_heads[i].reader.Message();
            m_failed = true;
            return false;
        }
    }
    // Starts once all files are open, so a file that cannot be opened is reported before damage in
    // another's records.
    for (auto& head : m_heads)
        if (!Advance(head)) return false;
    return true;
}

bool MergedReader::Advance(Head& head)
{
    switch (head.reader.Next(head.event)) {
    case ReadStatus::Record: head.has = true; return true;
    case ReadStatus::End: head.has = false; return true;
    case ReadStatus::Truncated:
        head.has = false;
        m_notes.push_back(head.reader.Message());
        return true;
    case ReadStatus::Error:
        head.has = false;
        m_message = head.reader.Message();
        m_failed = true;
        return false;
    }
    return false;
}

ReadStatus MergedReader::Next(FeedEvent& event)
{
    if (m_failed) return ReadStatus::Error;
    Head* earliest = nullptr;
    for (auto& head : m_heads) {
        // Strictly less, so a tie stays with the earlier file: heads at 200, 100 and 100 give the
        // second.
        if (head.has && (earliest == nullptr || head.event.receiveTimeNs < earliest->event.receiveTimeNs)) earliest = &head;
    }
    if (earliest == nullptr) return ReadStatus::End;
    event = std::move(earliest->event);
    if (!Advance(*earliest)) return ReadStatus::Error;
    return ReadStatus::Record;
}

std::vector<const RecordingHeader*> MergedReader::Headers() const
{
    std::vector<const RecordingHeader*> headers;
    // These point into the readers in m_heads, which Open and Rewind rebuild; do not keep them
    // past either call.
    for (const auto& head : m_heads) headers.push_back(&head.reader.Header());
    return headers;
}

std::vector<RecordedContract> MergedReader::Contracts() const
{
    std::vector<RecordedContract> contracts;
    for (const auto& head : m_heads) {
        for (const auto& contract : head.reader.Header().contracts) {
            bool known = false;
            // When files disagree about an id, the first one's entry stands.
            for (const auto& seen : contracts) known = known || seen.id == contract.id;
            if (!known) contracts.push_back(contract);
        }
    }
    return contracts;
}

} // namespace Korvane::recording

/*
 * Compares each sample with the reconnect count of the last "back" line and remembers whether a
 * loss is open, so the two lines strictly alternate, the loss first.
 */
#include "tools/kvquote/SessionNotes.h"

#include "tools/kvquote/BoardLayout.h"

namespace Korvane::kvquote {
namespace {

std::string LostLine(const SessionSample& sample)
{
    return "kvquote: the price session was lost; reconnecting (up to " + std::to_string(sample.reconnectAttemptLimit) +
           " attempts)";
}

} // namespace

std::vector<std::string> SessionNotes::Next(const SessionSample& sample)
{
    std::vector<std::string> lines;
    const bool reconnected = sample.reconnects > m_reconnects;
    if (!m_lost && (reconnected || IsReconnecting(sample.session, sample.reconnectAttempt))) {
        lines.push_back(LostLine(sample));
        m_lost = true;
    }
    // Back once the engine reports the reconnect, which it does after the resubscription.
    if (m_lost && reconnected) {
        lines.push_back("kvquote: the price session is back; reconnects so far " + std::to_string(sample.reconnects));
        m_lost = false;
        // Taken from the sample rather than raised by one: a jump from 1 to 3 gives one pair of
        // lines, not two.
        m_reconnects = sample.reconnects;
    }
    return lines;
}

} // namespace Korvane::kvquote

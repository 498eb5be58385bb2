/*
 * Plays recorded feed events through a PriceServer on a thread of its own. Open reads the files
 * into a Player, Start gives that Player to the thread, and its loop holds one event at a time
 * until a client can receive it and its time is due. Prices are gathered into batches, and a batch
 * is flushed before a wait, a drop or another kind of message, so the recorded order holds. Other
 * threads read the counts under a lock; the contract set is filled before the thread starts and
 * only read afterwards.
 */
#include "sim/RecordingReplay.h"

#include "recording/MergedReader.h"
#include "sim/PriceServer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <set>

namespace Korvane::sim {

using Clock = std::chrono::steady_clock;

// Leaves speed untouched when it returns false. "max" becomes 0, which Run takes as no pacing at
// all.
bool ParseReplaySpeed(const std::string& text, double& speed)
{
    if (text == "max") {
        speed = 0;
        return true;
    }
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The number must use up the whole text, so "10x" is refused. !(value > 0) also catches NaN,
    // which value <= 0 would let through, and "1e999" overflows to infinity.
    if (text.empty() || end != text.c_str() + text.size() || !(value > 0) || std::isinf(value)) return false;
    speed = value;
    return true;
}

// The replay's thread and what it alone touches.
class RecordingReplay::Player {
public:
    Player(PriceServer& server, const ReplayOptions& options, const EventReport& report)
        : m_server(server), m_options(options), m_report(report)
    {
    }

    bool Open(std::string& error)
    {
        if (!m_reader.Open(m_options.files)) {
            error = m_reader.Message();
            return false;
        }
        // The set keeps the ids ascending and single, as std::includes needs later.
        for (const auto& contract : m_reader.Contracts()) m_contracts.insert(contract.id);
        return true;
    }

    // m_event is the event still to be played and status tells whether there is one. A continue
    // without a new Next therefore tries the same event again, after another look at the stop
    // request and the client.
    void Run(std::stop_token stop)
    {
        recording::ReadStatus status = m_reader.Next(m_event);
        while (!stop.stop_requested()) {
            if (status != recording::ReadStatus::Record) {
                if (status == recording::ReadStatus::Error) {
                    Report("replay stopped: " + m_reader.Message());
                    break;
                }
                for (const auto& note : m_reader.Notes()) Report("replay: " + note);
                Count([](ReplayCounts& c) { ++c.passes; });
                if (!m_options.loop || !m_reader.Rewind()) {
                    Report("replay: the end of the recording");
                    Count([](ReplayCounts& c) { c.finished = true; });
                    break;
                }
                status = m_reader.Next(m_event);
                // After a rewind the receive times jump back, so the old starting points no longer
                // fit.
                m_rebase = true;
                if (status != recording::ReadStatus::Record) break;  // nothing in it at all
                continue;
            }
            // Until a price can reach the client (over UDP its address comes after the logon),
            // the replay waits rather than lose the recording's first prices.
            if (!m_server.CanDeliverPrices() || !SubscriptionsSettled()) {
                FlushBatch();
                // Time spent waiting for a client must not count as playing time, or the events
                // after it would all be overdue and go out in a burst.
                m_rebase = true;
                Pause(stop, std::chrono::milliseconds(5));
                continue;
            }
            if (m_rebase) {
                m_rebase = false;
                m_wallStart = Clock::now();
                m_recordStart = m_event.receiveTimeNs;
            }
            if (m_options.speed > 0) {
                // At speed 2 an event recorded 3 s after m_recordStart is due 1.5 s after
                // m_wallStart. One with an earlier receive time is already due and plays at once.
                const auto due = m_wallStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                   static_cast<double>(m_event.receiveTimeNs - m_recordStart) / 1e9 / m_options.speed));
                if (due > Clock::now()) {
                    // Prices in the batch are due already and must not sit out the wait for the
                    // next event.
                    FlushBatch();
                    PauseUntil(stop, due);
                    continue;  // the client may have gone meanwhile
                }
            }
            Play(m_event);
            status = m_reader.Next(m_event);
        }
        FlushBatch();
    }

    ReplayCounts Counts() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_counts;
    }
    std::vector<int32_t> Contracts() const { return {m_contracts.begin(), m_contracts.end()}; }

private:
    static constexpr size_t kBatchRecords = 256;

    void Report(const std::string& line) const
    {
        if (m_report) m_report(line);
    }
    template <typename Change>
    void Count(Change change)
    {
        // Change runs under the lock, so it must not call Counts or Count itself.
        std::lock_guard<std::mutex> guard(m_lock);
        change(m_counts);
    }

    // Subscriptions come one frame at a time after a logon: replay begins once every recorded
    // contract is subscribed, or the client's list has stood still for a moment.
    bool SubscriptionsSettled()
    {
        const std::vector<int32_t> now = m_server.Subscriptions();
        const auto at = Clock::now();
        if (now != m_lastSubscriptions) {
            m_lastSubscriptions = now;
            m_subscriptionsChanged = at;
        }
        if (now.empty()) return false;
        // Both ranges must be ascending for std::includes. With no recorded contracts, the first
        // subscription is enough.
        const bool all = std::includes(now.begin(), now.end(), m_contracts.begin(), m_contracts.end());
        // Each change of the list starts the 200 ms again; Run asks about every 5 ms meanwhile.
        return all || at - m_subscriptionsChanged >= std::chrono::milliseconds(200);
    }

    void Pause(std::stop_token& stop, Clock::duration wait) { PauseUntil(stop, Clock::now() + wait); }
    void PauseUntil(std::stop_token& stop, Clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(m_waitLock);
        // The predicate stays false, so the wait ends only at the time given or when the token's
        // stop is requested.
        m_wake.wait_until(lock, stop, until, [] { return false; });
    }

    void Play(const FeedEvent& event)
    {
        switch (event.kind) {
        case FeedEventKind::Price: {
            // A last value given to the recorder as it began was no price of the session.
            if (event.snapshot) return;
            const size_t at = m_batch.size();
            m_batch.resize(at + kPriceRecordSize);
            // The record is encoded straight into the space just added at the end of the batch.
            event.price.EncodeRecord(m_batch.data() + at);
            if (m_batch.size() >= kBatchRecords * kPriceRecordSize) FlushBatch();
            return;
        }
        case FeedEventKind::Disconnected:
            FlushBatch();
            Report("replay: the recorded session was lost here (" + event.text + "): dropping the connection");
            m_server.DropConnection();
            Count([](ReplayCounts& c) { ++c.drops; });
            // The schedule starts afresh with the next event once a client is back.
            m_rebase = true;
            return;
        case FeedEventKind::Admin:
            FlushBatch();
            m_server.SendAdminMessage(event.text);
            return;
        case FeedEventKind::Risk:
            FlushBatch();
            m_server.SendRiskAssessment(event.account, event.value);
            return;
        default:
            // Connected, reconnecting, reconnected and stale follow from the client's own session;
            // dropped counts what the recorder lost, which cannot be played.
            return;
        }
    }

    void FlushBatch()
    {
        if (m_batch.empty()) return;
        const size_t sent = m_server.SendRecordedPrices(m_batch.data(), m_batch.size() / kPriceRecordSize);
        // The batch is emptied whatever number was sent, so the rest is not tried again; only what
        // was sent is counted.
        m_batch.clear();
        Count([sent](ReplayCounts& c) { c.prices += sent; });
    }

    PriceServer& m_server;
    // This and m_report refer to members of the RecordingReplay, which must outlive the Player.
    const ReplayOptions& m_options;
    const EventReport& m_report;
    recording::MergedReader m_reader;
    std::set<int32_t> m_contracts;
    FeedEvent m_event;
    std::vector<unsigned char> m_batch;
    // True at first, so that the first event played sets the two starting points.
    bool m_rebase = true;
    Clock::time_point m_wallStart;
    int64_t m_recordStart = 0;
    std::vector<int32_t> m_lastSubscriptions;
    Clock::time_point m_subscriptionsChanged;
    std::mutex m_waitLock;
    std::condition_variable_any m_wake;
    mutable std::mutex m_lock;  // m_counts
    ReplayCounts m_counts;
};

RecordingReplay::RecordingReplay(PriceServer& server, ReplayOptions options, EventReport report)
    : m_server(server), m_options(std::move(options)), m_report(std::move(report))
{
}

// Joins the thread while the Player and the members it refers to still exist.
RecordingReplay::~RecordingReplay() { Stop(); }

bool RecordingReplay::Open(std::string& error)
{
    if (m_player) return true;
    auto player = std::make_unique<Player>(m_server, m_options, m_report);
    if (!player->Open(error)) return false;
    // Kept only once its files are open, so a failed Open can be tried again with a new Player.
    m_player = std::move(player);
    return true;
}

bool RecordingReplay::Start(std::string& error)
{
    // A thread whose Run has ended stays joinable until Stop, so Start then returns true and plays
    // nothing.
    if (m_thread.joinable()) return true;
    if (!Open(error)) return false;
    m_thread = std::jthread([player = m_player.get()](std::stop_token stop) { player->Run(stop); });
    return true;
}

// The request also ends a timed wait early. Not to be called from the EventReport, which runs on
// the replay's thread and would make it join itself.
void RecordingReplay::Stop()
{
    if (m_thread.joinable()) {
        m_thread.request_stop();
        m_thread.join();
    }
}

ReplayCounts RecordingReplay::Counts() const { return m_player ? m_player->Counts() : ReplayCounts{}; }

std::vector<int32_t> RecordingReplay::Contracts() const { return m_player ? m_player->Contracts() : std::vector<int32_t>{}; }

} // namespace Korvane::sim

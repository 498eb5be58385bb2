// The simulator's price server playing recordings back instead of its random walk: to each
// client that logs on, the recorded prices of the contracts it subscribed, spaced by their
// receive times divided by the speed (or as fast as the connection takes them). A recorded
// disconnect drops the connection at that point; the replay goes on from there once the client
// has logged on again. Several files play as one, merged by receive time.
#pragma once

#include "sim/SimData.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Korvane::sim {

class PriceServer;

struct ReplayOptions {
    // Recordings to play (empty: no replay).
    std::vector<std::string> files;
    // Recorded time divided by this; 0 (or less): as fast as the client reads ("max").
    double speed = 1.0;
    // Start again from the first record after the last.
    bool loop = false;
};

// "1", "10", "0.5" or "max" into a speed; false for anything else.
bool ParseReplaySpeed(const std::string& text, double& speed);

struct ReplayCounts {
    uint64_t prices = 0;       // sent to a client
    uint64_t drops = 0;        // connections dropped at a recorded disconnect
    uint64_t passes = 0;       // times the end was reached
    bool finished = false;     // the end was reached and the replay does not loop
};

class RecordingReplay {
public:
    RecordingReplay(PriceServer& server, ReplayOptions options, EventReport report);
    ~RecordingReplay();  // Stop
    RecordingReplay(const RecordingReplay&) = delete;
    RecordingReplay& operator=(const RecordingReplay&) = delete;

    // Opens the files and reads their headers; false with the reason.
    bool Open(std::string& error);
    // Opens the files if Open has not, and starts the replay's thread.
    bool Start(std::string& error);
    void Stop();

    ReplayCounts Counts() const;
    // The contract ids of the recordings' tables.
    std::vector<int32_t> Contracts() const;

private:
    class Player;
    std::unique_ptr<Player> m_player;
    PriceServer& m_server;
    ReplayOptions m_options;
    EventReport m_report;
    std::jthread m_thread;
};

} // namespace Korvane::sim

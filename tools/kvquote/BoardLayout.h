// The quote board as text: a pure function from what the board shows to the lines of a
// terminal of a given size, so its layout is tested without a terminal.
#pragma once

#include <korvane/KVWireEnums.h>
#include <korvane/SessionStatus.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::kvquote {

struct BoardRow {
    std::string symbol;
    enumPriceFormatCode priceFormat = PriceFormatDefault;
    bool hasLast = false;
    int32_t last = 0;  // prices in ticks
    int32_t lastSize = 0;
    bool hasSettle = false;
    int32_t settle = 0;
    int32_t bid = 0;
    int32_t bidSize = 0;  // 0: no bid
    int32_t ask = 0;
    int32_t askSize = 0;  // 0: no ask
    uint64_t volume = 0;
    std::vector<int32_t> recentLast;  // oldest first
    bool justUpdated = false;
    bool stale = false;  // no price since the session came back from a loss
};

struct BoardStatus {
    SessionStatusEnums session = Disconnected;
    int32_t reconnectAttempt = 0;
    int32_t reconnectAttemptLimit = 0;
    uint64_t reconnects = 0;
    double pricesPerSecond = 0.0;
    std::string adminMessage;
    std::string riskMessage;
};

struct BoardModel {
    std::string title;  // account and where it is logged on
    std::vector<BoardRow> rows;
    BoardStatus status;
};

struct BoardSize {
    int width = 80;
    int height = 24;
    bool unicode = true;  // block characters for the sparkline; ASCII otherwise
};

// Exactly size.height lines (none when the terminal has no room), none wider than
// size.width characters: the title, the column heads, one row per symbol as far as there is
// room, and the two status lines at the bottom. A column is shown whole or not at all: those
// that do not fit are left out, the least needed first (sparkline, volume, sizes, change,
// the update marker, then ask, bid and last); only the symbol stays, cut if it must be.
std::vector<std::string> LayoutBoard(const BoardModel& model, BoardSize size);

// The session part of the status line: "connected", "reconnecting 3 of 12", "disconnected".
std::string SessionText(const BoardStatus& status);
// A reconnect is under way: the session says so, or an attempt has been made and the session
// is not back yet (between two attempts the session reads Disconnected).
bool IsReconnecting(SessionStatusEnums session, int32_t reconnectAttempt);

// Characters of a UTF-8 text (its code points).
size_t DisplayWidth(const std::string& text);

} // namespace Korvane::kvquote

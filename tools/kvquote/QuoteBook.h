// What kvquote knows of the market and the session, filled by the engine's callbacks on the
// library's threads and read by the board or the summary on the main thread.
#pragma once

#include "tools/kvquote/BoardLayout.h"

#include <korvane/CWirePrice.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::kvquote {

class QuoteBook {
public:
    using Clock = std::chrono::steady_clock;

    // One row per symbol, in the order added, with its previous settlement in ticks; a price
    // of another contract is not counted.
    void AddSymbol(int32_t contractID, const std::string& symbol, enumPriceFormatCode format, int32_t settle);

    // Takes a price into its row; false when the contract has no row.
    bool Update(const CWirePrice& price, BoardRow* updated = nullptr);
    void SetAdminMessage(const std::string& text);
    void SetRiskMessage(const std::string& text);
    void NoteReconnect();
    // The session was lost and is not coming back.
    void NoteLost(const std::string& reason);
    // The contract had no price across a reconnect: its row is marked until its next price.
    void MarkStale(int32_t contractID);

    // Rows for the board; rows priced within `fresh` carry the update marker.
    BoardModel Snapshot(Clock::duration fresh) const;
    struct Totals {
        std::vector<std::pair<std::string, uint64_t>> pricesPerSymbol;
        uint64_t prices = 0;
        uint64_t reconnects = 0;
        bool lost = false;
        std::string lostReason;
    };
    Totals GetTotals() const;

    // Blocks until a price, a loss or Wake arrives, or the time passes.
    void WaitForChange(Clock::duration longest);
    void Wake();

private:
    struct Entry {
        BoardRow row;
        uint64_t prices = 0;
        Clock::time_point lastUpdate{};
    };
    static constexpr size_t kRecentPrices = 32;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_changes = 0;
    std::vector<Entry> m_entries;
    std::map<int32_t, size_t> m_indexOfContract;
    std::string m_admin;
    std::string m_risk;
    uint64_t m_prices = 0;
    uint64_t m_reconnects = 0;
    bool m_lost = false;
    std::string m_lostReason;
};

} // namespace Korvane::kvquote

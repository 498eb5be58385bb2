/*
 * Keeps one entry per contract in the order added, with a map from contract ID to the entry's
 * position, all under one mutex. Prices, stale marks, losses and Wake raise a change counter
 * inside the lock and notify after releasing it, which is what WaitForChange sleeps on. Messages
 * and reconnects are stored without waking it, so a reader sees them when it next takes a copy.
 * Snapshot and GetTotals return copies, so their results can be used without the lock.
 */
#include "tools/kvquote/QuoteBook.h"

namespace Korvane::kvquote {

void QuoteBook::AddSymbol(int32_t contractID, const std::string& symbol, enumPriceFormatCode format, int32_t settle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // A contract added twice keeps its first row; the symbol, format and settlement of the second
    // call are dropped.
    if (m_indexOfContract.count(contractID) != 0) return;
    Entry entry;
    entry.row.symbol = symbol;
    entry.row.priceFormat = format;
    entry.row.hasSettle = true;
    entry.row.settle = settle;
    // The size before the push is the new entry's index: 0 for the first, 1 for the second.
    // Entries are never removed or reordered, so it stays valid.
    m_indexOfContract[contractID] = m_entries.size();
    m_entries.push_back(std::move(entry));
}

void QuoteBook::MarkStale(int32_t contractID)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_indexOfContract.find(contractID);
        if (found == m_indexOfContract.end()) return;
        m_entries[found->second].row.stale = true;
        ++m_changes;
    }
    m_changed.notify_all();
}

bool QuoteBook::Update(const CWirePrice& price, BoardRow* updated)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_indexOfContract.find(price.GetContractID());
        if (found == m_indexOfContract.end()) return false;
        Entry& entry = m_entries[found->second];
        BoardRow& row = entry.row;
        row.hasLast = true;
        row.last = price.GetLastPrice();
        row.lastSize = price.GetLastSize();
        row.bid = price.GetBidPrice(1);
        row.bidSize = price.GetBidSize(1);
        row.ask = price.GetAskPrice(1);
        row.askSize = price.GetAskSize(1);
        row.volume = price.GetVolume();
        row.stale = false;
        row.recentLast.push_back(row.last);
        // The oldest price goes once there are more than 32, so the 33rd pushes out the first.
        if (row.recentLast.size() > kRecentPrices) row.recentLast.erase(row.recentLast.begin());
        entry.lastUpdate = Clock::now();
        ++entry.prices;
        ++m_prices;
        ++m_changes;
        // Copied under the lock, so the caller's row matches this very price even if another
        // thread updates it next.
        if (updated != nullptr) *updated = row;
    }
    m_changed.notify_all();
    return true;
}

void QuoteBook::SetAdminMessage(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_admin = text;
}

void QuoteBook::SetRiskMessage(const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_risk = text;
}

void QuoteBook::NoteReconnect()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_reconnects;
}

void QuoteBook::NoteLost(const std::string& reason)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lost = true;
        m_lostReason = reason;
        ++m_changes;
    }
    m_changed.notify_all();
}

BoardModel QuoteBook::Snapshot(Clock::duration fresh) const
{
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(m_lock);
    BoardModel model;
    for (const Entry& entry : m_entries) {
        model.rows.push_back(entry.row);
        model.rows.back().justUpdated = entry.prices > 0 && now - entry.lastUpdate < fresh;
    }
    model.status.adminMessage = m_admin;
    model.status.riskMessage = m_risk;
    model.status.reconnects = m_reconnects;
    return model;
}

QuoteBook::Totals QuoteBook::GetTotals() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    Totals totals;
    for (const Entry& entry : m_entries) totals.pricesPerSymbol.emplace_back(entry.row.symbol, entry.prices);
    totals.prices = m_prices;
    totals.reconnects = m_reconnects;
    totals.lost = m_lost;
    totals.lostReason = m_lostReason;
    return totals;
}

void QuoteBook::WaitForChange(Clock::duration longest)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const uint64_t seen = m_changes;
    // The predicate absorbs spurious wakeups. A change made before this call is already in seen
    // and does not end the wait.
    m_changed.wait_for(lock, longest, [&] { return m_changes != seen; });
}

void QuoteBook::Wake()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_changes;
    }
    m_changed.notify_all();
}

} // namespace Korvane::kvquote

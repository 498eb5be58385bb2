// What the client's callbacks saw, in order, for every test that runs an engine. Callbacks
// run on the client's thread (logon, the first-access message) and on the library's threads
// (session events, prices); every wait is bounded and wakes on the event itself.
//
// Events are named "connected", "disconnected:<reason>", "reconnected:<reason>",
// "admin:<message>", "risk:<account>:<value>", "raw" and "price:<contract>" (a price as the raw
// and the decoded callback saw it), and "logon <result>".
#pragma once

#include <korvane/CKVWireAccountContractCollection.h>
#include <korvane/CWirePrice.h>
#include <korvane/PriceEngine.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Korvane::testing {

// Turns engine callbacks into lists that a test can wait on and inspect. Attach registers the
// recorder as the engine's caller; each callback finds it again through Self and changes the lists
// inside Record, which holds m_lock and then wakes the waiting test. The accessors return copies
// made under the same lock. Attach sets the slots without locking, so it belongs before the engine
// starts, and the recorder must outlive the last callback because the engine is given its bare
// address.
class ClientRecorder {
public:
    struct Price {
        std::array<unsigned char, kPriceRecordSize> raw{};  // as OnRawPriceUpdate saw it
        CWirePrice decoded;                                  // as OnPriceUpdate saw it
    };
    // The collection pointer is stored as the callback received it; the recorder neither copies
    // nor frees what it points to.
    struct LogonResult {
        CKVWireAccountContractCollection* contracts = nullptr;
        enumErrors result = NoError;
    };

    // Fills every callback slot of engine (adminMessage and riskLevel: the two a logon needs).
    void Attach(CPriceEngineClass& engine, bool adminMessage = true, bool riskLevel = true)
    {
        engine.SetCaller(this);
        engine.OnSessionConnected = [](CPriceEngineClass*, void* caller) { Self(caller).Add("connected"); };
        engine.OnSessionDisconnected = [](CPriceEngineClass*, void* caller, std::string reason) {
            Self(caller).Add("disconnected:" + reason);
        };
        engine.OnSessionReconnected = [](CPriceEngineClass*, void* caller, std::string reason) {
            Self(caller).Add("reconnected:" + reason);
        };
        // With false the slot is left untouched, so a test can try a logon without this callback.
        if (adminMessage) {
            engine.OnAdminMessage = [](CPriceEngineClass*, void* caller, std::string message) {
                // The event and its text are added in one locked step, so a test woken by the
                // event also finds the message.
                Self(caller).Record([&](ClientRecorder& self) {
                    self.m_events.push_back("admin:" + message);
                    self.m_adminMessages.push_back(message);
                });
            };
        }
        if (riskLevel) {
            engine.OnRiskLevelMessage = [](CPriceEngineClass*, void* caller, int32_t account, double value) {
                // The stream prints six significant digits and no trailing zeros, so -1250.5 for
                // account 5001 is "risk:5001:-1250.5"; std::to_string would give -1250.500000.
                std::ostringstream text;
                text << "risk:" << account << ":" << value;
                Self(caller).Add(text.str());
            };
        }
        engine.OnRawPriceUpdate = [](CPriceEngineClass*, void* caller, const unsigned char* record) {
            Self(caller).Record([&](ClientRecorder& self) {
                // Holds the bytes until the decoded callback arrives. A second raw record before
                // that replaces the first.
                self.m_pendingRaw.emplace();
                std::copy(record, record + kPriceRecordSize, self.m_pendingRaw->begin());
                self.m_events.push_back("raw");
            });
        };
        engine.OnPriceUpdate = [](CPriceEngineClass*, void* caller, CWirePrice* price) {
            Self(caller).Record([&](ClientRecorder& self) {
                Price entry;
                // Pairing relies on the raw callback coming before the decoded one for the same
                // price. Without it the raw bytes stay zero.
                if (self.m_pendingRaw) entry.raw = *self.m_pendingRaw;
                // Emptied so that these bytes cannot be attached to a later price.
                self.m_pendingRaw.reset();
                entry.decoded = *price;
                self.m_prices.push_back(entry);
                self.m_events.push_back("price:" + std::to_string(price->GetContractID()));
            });
        };
        engine.OnLogonAccount = [](CPriceEngineClass*, void* caller, CKVWireAccountContractCollection* contracts,
                                   enumErrors result) {
            Self(caller).Record([&](ClientRecorder& self) {
                // The result appears as its number, not its enumerator name, and a test must wait
                // for that text.
                self.m_events.push_back("logon " + std::to_string(result));
                self.m_logons.push_back({contracts, result});
            });
        };
    }

    // Matches the whole event text and counts from the start of the recording, so an event that
    // has already happened returns at once. To wait for a second "connected", pass occurrences 2.
    // Returns false when the time runs out.
    bool WaitFor(const std::string& event, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                 size_t occurrences = 1)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return CountLocked(event) >= occurrences; });
    }
    bool WaitForEventStartingWith(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // prefix test for events whose reason or value is not known beforehand.
            return std::any_of(m_events.begin(), m_events.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        });
    }
    bool WaitForPrices(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, timeout, [&] { return m_prices.size() >= count; });
    }

    size_t Count(const std::string& event) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return CountLocked(event);
    }
    // A copy, so the test can walk it while callbacks go on adding.
    std::vector<std::string> Events() const { return Locked(m_events); }
    std::vector<Price> Prices() const { return Locked(m_prices); }
    std::vector<LogonResult> Logons() const { return Locked(m_logons); }
    std::vector<std::string> AdminMessages() const { return Locked(m_adminMessages); }
    // Contract ids in order of arrival, with repeats kept.
    std::vector<int32_t> PriceContracts() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<int32_t> ids;
        for (const Price& price : m_prices) ids.push_back(price.decoded.GetContractID());
        return ids;
    }
    // Restarts the count for WaitForPrices. The "price:" entries among the events remain, so
    // WaitFor and Count still include the earlier prices.
    void ClearPrices()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_prices.clear();
    }

private:
    // Valid only for the pointer that Attach passed to SetCaller.
    static ClientRecorder& Self(void* caller) { return *static_cast<ClientRecorder*>(caller); }
    // The change runs with m_lock held, so it must not call a method that locks, since the mutex
    // is not recursive. Waiters are notified after the lock is released, and all of them, because
    // each may wait for something different.
    template <typename Change>
    void Record(Change change)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            change(*this);
        }
        m_changed.notify_all();
    }
    void Add(const std::string& event)
    {
        Record([&](ClientRecorder& self) { self.m_events.push_back(event); });
    }
    // Takes a reference to a member and reads it only once the lock is held; the returned copy is
    // complete before the guard lets go.
    template <typename T>
    T Locked(const T& value) const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return value;
    }
    // The caller must already hold m_lock. The wait conditions use this, where locking again would
    // deadlock.
    size_t CountLocked(const std::string& event) const
    {
        return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event));
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<Price> m_prices;
    std::vector<LogonResult> m_logons;
    std::vector<std::string> m_adminMessages;
    std::optional<std::array<unsigned char, kPriceRecordSize>> m_pendingRaw;
};

} // namespace Korvane::testing

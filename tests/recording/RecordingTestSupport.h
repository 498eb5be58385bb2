// Small pieces the recording tests share: sinks that fail or stall on purpose, a recording
// made in memory, and events described as text so streams compare at a glance.
#pragma once

#include "recording/RecordingReader.h"
#include "recording/RecordingSink.h"
#include "recording/RecordingWriter.h"

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Korvane::recording::testing {

// Keeps every byte in a vector the test holds; fails every write once failAfter bytes are in.
class MemorySink final : public RecordingSink {
public:
    explicit MemorySink(std::shared_ptr<std::vector<uint8_t>> bytes, size_t failAfter = SIZE_MAX)
        : m_bytes(std::move(bytes)), m_failAfter(failAfter)
    {
    }
    bool Write(const uint8_t* data, size_t size) override
    {
        if (m_bytes->size() + size > m_failAfter) {
            m_error = "No space left on device";
            return false;
        }
        m_bytes->insert(m_bytes->end(), data, data + size);
        return true;
    }
    bool Flush() override { return m_error.empty(); }
    bool Close() override { return m_error.empty(); }
    std::string Error() const override { return m_error; }

private:
    std::shared_ptr<std::vector<uint8_t>> m_bytes;
    size_t m_failAfter;
    std::string m_error;
};

// A gate a stalling sink waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;
    void Open()
    {
        std::lock_guard<std::mutex> guard(lock);
        open = true;
        changed.notify_all();
    }
};

// Writes into a MemorySink after its first write waits at the gate: a disk that stalls.
class StallingSink final : public RecordingSink {
public:
    StallingSink(std::shared_ptr<std::vector<uint8_t>> bytes, std::shared_ptr<Gate> gate) : m_inner(std::move(bytes)), m_gate(std::move(gate)) {}
    bool Write(const uint8_t* data, size_t size) override
    {
        if (m_writes++ == 1) {  // the header goes through; the first chunk waits
            std::unique_lock<std::mutex> lock(m_gate->lock);
            m_gate->reached = true;
            m_gate->changed.notify_all();
            m_gate->changed.wait(lock, [this] { return m_gate->open; });
        }
        return m_inner.Write(data, size);
    }
    bool Flush() override { return true; }
    bool Close() override { return true; }
    std::string Error() const override { return m_inner.Error(); }

private:
    MemorySink m_inner;
    std::shared_ptr<Gate> m_gate;
    int m_writes = 0;
};

inline RecordingHeader SampleHeader()
{
    RecordingHeader header;
    header.libraryVersion = "1.0.0";
    header.startTimeNs = 1'767'000'000'000'000'000;
    header.account = 5001;
    header.contracts.push_back({488, 2, 3, 2027, static_cast<enumPriceFormatCode>(252), "ES", "ESH7"});
    header.contracts.push_back({490, 2, 3, 2027, static_cast<enumPriceFormatCode>(12), "NQ", "NQH7"});
    return header;
}

inline FeedEvent PriceAt(int32_t contract, int32_t last, int64_t timeNs)
{
    FeedEvent event;
    event.kind = FeedEventKind::Price;
    event.contractId = contract;
    event.receiveTimeNs = timeNs;
    event.price.SetContractID(contract);
    event.price.SetLastPrice(last);
    event.price.SetTimeStamp(timeNs / 1'000'000);
    event.price.SetBid(1, last - 1, 5);
    event.price.SetAsk(1, last + 1, 6);
    return event;
}

// "price 488 101", "disconnected Connection Lost", "dropped 3", ...
inline std::string Describe(const FeedEvent& event)
{
    std::string text = FeedEventKindName(event.kind);
    switch (event.kind) {
    case FeedEventKind::Price: return text + " " + std::to_string(event.contractId) + " " + std::to_string(event.price.GetLastPrice());
    case FeedEventKind::Disconnected:
    case FeedEventKind::Admin: return text + " " + event.text;
    case FeedEventKind::Reconnecting: return text + " " + std::to_string(event.attempt) + "/" + std::to_string(event.limit);
    case FeedEventKind::Stale: return text + " " + std::to_string(event.contractId);
    case FeedEventKind::Dropped: return text + " " + std::to_string(event.count);
    default: return text;
    }
}

// Every record of a reader, described, and how the reading ended.
inline std::vector<std::string> ReadAll(RecordingReader& reader, ReadStatus* end = nullptr)
{
    std::vector<std::string> texts;
    FeedEvent event;
    ReadStatus status;
    while ((status = reader.Next(event)) == ReadStatus::Record) texts.push_back(Describe(event));
    if (end != nullptr) *end = status;
    return texts;
}

} // namespace Korvane::recording::testing

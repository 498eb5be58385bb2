// An engine that never logs on, with a feed on it, and the engine's own event calls to drive the
// feed the way the session drives it: firePriceUpdate with a record and a receive time, and
// fireConnected, fireDisconnected, ... for the session events.
#pragma once

#include "common/EngineAccess.h"
#include "common/TempFolder.h"

#include <korvane/CWirePrice.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>
#include <korvane/PriceFeed.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Korvane::testing {

using namespace std::chrono_literals;

inline std::array<unsigned char, kPriceRecordSize> PriceRecord(int32_t contract, int32_t last, int64_t exchangeMs = 0)
{
    CWirePrice price;
    price.SetContractID(contract);
    price.SetLastPrice(last);
    price.SetTimeStamp(exchangeMs);
    std::array<unsigned char, kPriceRecordSize> record{};
    price.EncodeRecord(record.data());
    return record;
}

// Everything waiting in the consumer now.
inline std::vector<FeedEvent> TakeAll(FeedConsumer& consumer)
{
    std::vector<FeedEvent> events;
    while (auto event = consumer.Next(0ms)) events.push_back(std::move(*event));
    return events;
}

// "price 488 101", "dropped 92", "stale 488", or the kind's name: a stream compares as text.
inline std::string Describe(const FeedEvent& event)
{
    std::string text = FeedEventKindName(event.kind);
    switch (event.kind) {
    case FeedEventKind::Price:
        text += " " + std::to_string(event.contractId) + " " + std::to_string(event.price.GetLastPrice());
        if (event.snapshot) text += " snapshot";
        if (event.stale) text += " stale";
        break;
    case FeedEventKind::Stale: text += " " + std::to_string(event.contractId); break;
    case FeedEventKind::Dropped: text += " " + std::to_string(event.count); break;
    default: break;
    }
    return text;
}

inline std::vector<std::string> Describe(const std::vector<FeedEvent>& events)
{
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(Describe(event));
    return texts;
}

class EngineFeedFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        LibrarySettings::Set(SettingName::LogFolder, m_logs.Path().string());
        m_engine = std::make_unique<CPriceEngineClass>("prices.example", "TOKEN", "trader", "secret", APIModeInteractive);
        CPriceEngineTestAccess::EnablePrices(*m_engine);
        m_feed = std::make_unique<PriceFeed>(*m_engine);
    }
    void TearDown() override
    {
        m_feed.reset();
        m_engine.reset();
        LibrarySettings::Clear(SettingName::LogFolder);
    }

    // A price as the session hands it to the engine, received at receivedNs.
    void Fire(int32_t contract, int32_t last, int64_t receivedNs = 1)
    {
        const auto record = PriceRecord(contract, last);
        m_engine->firePriceUpdate(record.data(), receivedNs);
    }

    TempFolder m_logs;
    std::unique_ptr<CPriceEngineClass> m_engine;
    std::unique_ptr<PriceFeed> m_feed;
};

} // namespace Korvane::testing

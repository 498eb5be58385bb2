// The feed on its engine: the engine's callback slots lead to the feed's inputs, the feed's
// state lives in a FeedCore that consumers reach through weak handles.
#include <korvane/PriceFeed.h>

#include "feed/CallbackDispatcher.h"
#include "feed/FeedCore.h"

#include <korvane/PriceEngine.h>
#include <korvane/SessionStatus.h>

#include <stdexcept>
#include <string>

namespace Korvane {
namespace {

feed::FeedCore& CoreOf(void* caller)
{
    // The caller is the pointer the constructor gave to SetCaller, a FeedCore*, which is what
    // makes this cast back from void* valid.
    return *static_cast<feed::FeedCore*>(caller);
}

void OnEnginePrice(CPriceEngineClass*, void* caller, CWirePrice* price)
{
    CoreOf(caller).Price(*price, CPriceEngineClass::GetPriceReceiveTime());
}

void OnConnected(CPriceEngineClass*, void* caller)
{
    CoreOf(caller).Connected();
}

void OnDisconnected(CPriceEngineClass*, void* caller, std::string reason)
{
    CoreOf(caller).Disconnected(std::move(reason));
}

void OnReconnecting(CPriceEngineClass*, void* caller, int32_t attempt, int32_t limit)
{
    CoreOf(caller).Reconnecting(attempt, limit);
}

void OnReconnected(CPriceEngineClass*, void* caller, std::string reason)
{
    CoreOf(caller).Reconnected(std::move(reason));
}

void OnAdmin(CPriceEngineClass*, void* caller, std::string text)
{
    CoreOf(caller).Admin(std::move(text));
}

void OnRisk(CPriceEngineClass*, void* caller, int32_t account, double value)
{
    CoreOf(caller).Risk(account, value);
}

// Every slot of the engine, so that none is left to a client beside the feed.
void RefuseSetSlots(const CPriceEngineClass& engine)
{
    // Pairs each slot's state with its name, so the error can name the first one found set. A
    // second feed on an engine that already has one is refused here too, since the first has
    // filled its slots.
    const struct {
        const char* name;
        bool set;
    } slots[] = {
        {"OnSessionDisconnected", engine.OnSessionDisconnected != nullptr},
        {"OnSessionConnected", engine.OnSessionConnected != nullptr},
        {"OnSessionReconnected", engine.OnSessionReconnected != nullptr},
        {"OnSessionReconnecting", engine.OnSessionReconnecting != nullptr},
        {"OnPriceUpdate", engine.OnPriceUpdate != nullptr},
        {"OnRawPriceUpdate", engine.OnRawPriceUpdate != nullptr},
        {"OnAdminMessage", engine.OnAdminMessage != nullptr},
        {"OnRiskLevelMessage", engine.OnRiskLevelMessage != nullptr},
        {"OnLogonAccount", engine.OnLogonAccount != nullptr},
    };
    for (const auto& slot : slots) {
        if (slot.set) {
            throw std::logic_error(std::string("PriceFeed: the engine's ") + slot.name +
                                   " is already set; a client of the feed sets no callback slot of its own");
        }
    }
}

} // namespace

const char* FeedEventKindName(FeedEventKind kind)
{
    switch (kind) {
    case FeedEventKind::Price: return "price";
    case FeedEventKind::Connected: return "connected";
    case FeedEventKind::Disconnected: return "disconnected";
    case FeedEventKind::Reconnecting: return "reconnecting";
    case FeedEventKind::Reconnected: return "reconnected";
    case FeedEventKind::Stale: return "stale";
    case FeedEventKind::Dropped: return "dropped";
    case FeedEventKind::Admin: return "admin";
    case FeedEventKind::Risk: return "risk";
    case FeedEventKind::SlowConsumerOn: return "slow consumer on";
    case FeedEventKind::SlowConsumerOff: return "slow consumer off";
    }
    // Reached by a value outside the enumerators, which a cast can make. With no default case, a
    // compiler can warn of a kind added without a name.
    return "unknown";
}

PriceFeed::PriceFeed(CPriceEngineClass& engine, const FeedOptions& options)
    : m_engine(engine), m_core(std::make_shared<feed::FeedCore>()), m_options(options)
{
    // Comes before any slot is written: if it throws, the engine is left as it was, and the
    // destructor, which empties the slots, does not run for a half-built feed.
    RefuseSetSlots(engine);
    // OnRawPriceUpdate and OnLogonAccount stay empty: the feed reads the decoded price, and a
    // logon's result is what LogonAccount returns.
    engine.SetCaller(m_core.get());
    // The caller is set before the slots, so a callback that fires as soon as its slot is filled
    // finds the core.
    engine.OnPriceUpdate = &OnEnginePrice;
    engine.OnSessionConnected = &OnConnected;
    engine.OnSessionDisconnected = &OnDisconnected;
    engine.OnSessionReconnecting = &OnReconnecting;
    engine.OnSessionReconnected = &OnReconnected;
    engine.OnAdminMessage = &OnAdmin;
    engine.OnRiskLevelMessage = &OnRisk;
}

PriceFeed::~PriceFeed()
{
    // Closed first: waiting consumers are released, and whatever the engine still reports, events
    // of the log-off below included, is ignored by the core.
    m_core->Close();
    {
        std::lock_guard<std::mutex> guard(m_dispatcherLock);
        // Dropped while m_core still lives, as the dispatcher was made with a reference to it.
        m_dispatcher.reset();
    }
    // An open session's threads would go on calling into the feed: end it first.
    if (m_engine.GetSessionStatus() != Disconnected) m_engine.LogOff();
    m_engine.OnPriceUpdate = nullptr;
    m_engine.OnSessionConnected = nullptr;
    m_engine.OnSessionDisconnected = nullptr;
    m_engine.OnSessionReconnecting = nullptr;
    m_engine.OnSessionReconnected = nullptr;
    m_engine.OnAdminMessage = nullptr;
    m_engine.OnRiskLevelMessage = nullptr;
    // Comes after the slots are emptied: each callback dereferences the caller, so it must not
    // become null while a slot is still set.
    m_engine.SetCaller(nullptr);
}

FeedConsumer PriceFeed::Subscribe(const std::vector<int32_t>& contracts, const ConsumerOptions& options)
{
    // An empty list turns into everyContract = true, while {488, 490} gives a queue for those two.
    // The false asks for session events as well as prices.
    auto queue = m_core->Subscribe(contracts, contracts.empty(), false, options);
    // The handle takes the core as a weak_ptr, so a consumer that outlives the feed does not keep
    // the core alive.
    return FeedConsumer(m_core, std::move(queue));
}

void PriceFeed::OnPrice(int32_t contract, FeedPriceCallback fn)
{
    std::lock_guard<std::mutex> guard(m_dispatcherLock);
    if (!m_dispatcher) {
        // Removing a callback before one was ever set needs no dispatcher, so none is made.
        if (!fn) return;
        m_dispatcher = std::make_unique<feed::CallbackDispatcher>(*m_core, m_options.callbackQueue);
    }
    m_dispatcher->Set(contract, std::move(fn));
}

std::optional<FeedEvent> PriceFeed::Last(int32_t contract) const
{
    return m_core->Last(contract);
}

} // namespace Korvane

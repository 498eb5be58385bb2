// A client that ends its session from inside one of its callbacks: LogOff, or delete of the
// engine, on the library thread that calls it back. No thread may join itself, nothing freed may
// be touched afterwards (the ASan build), and a logged-off engine stays usable.
#include "integration/LogonTestSupport.h"

#include "platform/Event.h"

#include <korvane/CWirePrice.h>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

enum class Callback { TcpPrice, UdpPrice, Connected, Reconnected, DisconnectedByKill, DisconnectedAfterLastAttempt };
enum class Stop { LogOff, Destroy };

struct StopCase {
    Callback callback;
    Stop stop;
};

std::string CaseName(const ::testing::TestParamInfo<StopCase>& info)
{
    static const char* const callbacks[] = {"TcpPrice", "UdpPrice", "Connected", "Reconnected", "DisconnectedByKill",
                                            "DisconnectedAfterLastAttempt"};
    return std::string(callbacks[static_cast<int>(info.param.callback)]) +
           (info.param.stop == Stop::LogOff ? "_LogOff" : "_Destroy");
}

// The client: it stops once, in the callback the case names, once the test has armed it (so
// no call of the test's own thread is still inside the engine), and says when the stop returned.
struct StoppingClient {
    StopCase which;
    CPriceEngineClass* engine = nullptr;
    std::atomic<bool> armed{false};
    std::atomic<bool> done{false};
    // Shared with the stopping thread, which may still be setting it when the test, woken,
    // lets go of the client.
    std::shared_ptr<platform::Event> stopped = std::make_shared<platform::Event>(platform::Event::Mode::ManualReset);

    static StoppingClient& Of(void* caller) { return *static_cast<StoppingClient*>(caller); }
    void MaybeStop(Callback callback, CPriceEngineClass* calling)
    {
        if (callback != which.callback || !armed.load() || done.exchange(true)) return;
        EXPECT_EQ(calling, engine);
        const std::shared_ptr<platform::Event> signal = stopped;
        if (which.stop == Stop::LogOff) {
            engine->LogOff();
        } else {
            delete engine;
        }
        signal->Set();
    }
};

class StopInsideCallbackTest : public LogonFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopInsideCallbackTest, EndsTheSessionWithoutAThreadJoiningItself)
{
    const StopCase which = GetParam();
    m_timings.reconnectAttempts = 2;
    m_timings.readerExitWaitMs = 500;
    StartSimulator();
    StoppingClient client;
    client.which = which;
    client.engine = new CPriceEngineClass(m_accountAddress, "vendor-token-1", "trader", "pa55-word", APIModeInteractive);
    CPriceEngineClass* engine = client.engine;
    CPriceEngineTestAccess::SetTimings(*engine, m_timings);
    engine->SetCaller(&client);
    engine->OnAdminMessage = [](CPriceEngineClass*, void*, std::string) {};
    engine->OnRiskLevelMessage = [](CPriceEngineClass*, void*, int32_t, double) {};
    engine->OnPriceUpdate = [](CPriceEngineClass* e, void* caller, CWirePrice*) {
        auto& self = StoppingClient::Of(caller);
        self.MaybeStop(self.which.callback == Callback::UdpPrice ? Callback::UdpPrice : Callback::TcpPrice, e);
    };
    engine->OnSessionConnected = [](CPriceEngineClass* e, void* caller) { StoppingClient::Of(caller).MaybeStop(Callback::Connected, e); };
    engine->OnSessionReconnected = [](CPriceEngineClass* e, void* caller, std::string) {
        StoppingClient::Of(caller).MaybeStop(Callback::Reconnected, e);
    };
    engine->OnSessionDisconnected = [](CPriceEngineClass* e, void* caller, std::string reason) {
        auto& self = StoppingClient::Of(caller);
        const bool byKill = reason == "Connection Closed By Korvane";
        self.MaybeStop(byKill ? Callback::DisconnectedByKill : Callback::DisconnectedAfterLastAttempt, e);
    };
    engine->SetPricingProtocol(which.callback == Callback::UdpPrice ? PricingProtocolUDP : PricingProtocolTCP);

    enumErrors error = SocketError;
    // The connected callback comes while LogonAccount runs: the engine waits for that call to
    // leave before it is freed.
    client.armed = which.callback == Callback::Connected;
    engine->LogonAccount(5001, &error);
    if (which.callback != Callback::Connected) {
        ASSERT_EQ(error, NoError);
        switch (which.callback) {
        case Callback::TcpPrice:
        case Callback::UdpPrice:
            ASSERT_EQ(engine->subscribePriceStream(488), NoError);
            client.armed = true;
            break;
        case Callback::Reconnected:
            client.armed = true;
            ASSERT_EQ(Simulator().Prices().HandleCommand("drop").rfind("ok", 0), 0u);
            break;
        case Callback::DisconnectedByKill:
            client.armed = true;
            ASSERT_EQ(Simulator().Prices().HandleCommand("kill").rfind("ok", 0), 0u);
            break;
        case Callback::DisconnectedAfterLastAttempt:
            client.armed = true;
            ASSERT_EQ(Simulator().Prices().HandleCommand("refuse 0").rfind("ok", 0), 0u);
            ASSERT_EQ(Simulator().Prices().HandleCommand("drop").rfind("ok", 0), 0u);
            break;
        case Callback::Connected:
            break;
        }
    }
    // From here the engine may be gone: only the client's own state is read.
    ASSERT_TRUE(client.stopped->Wait(10s));
    if (which.stop == Stop::LogOff) {
        EXPECT_EQ(engine->GetSessionStatus(), Disconnected);
        delete engine;
    }
}

std::vector<StopCase> EveryCallbackAndStop()
{
    std::vector<StopCase> cases;
    for (Callback callback : {Callback::TcpPrice, Callback::UdpPrice, Callback::Connected, Callback::Reconnected,
                              Callback::DisconnectedByKill, Callback::DisconnectedAfterLastAttempt}) {
        for (Stop stop : {Stop::LogOff, Stop::Destroy}) cases.push_back({callback, stop});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Callbacks, StopInsideCallbackTest, ::testing::ValuesIn(EveryCallbackAndStop()), CaseName);

} // namespace
} // namespace Korvane::testing

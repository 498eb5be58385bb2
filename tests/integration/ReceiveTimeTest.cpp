// Every price carries its receive time, readable inside the price callback: after the
// server's send and before the callback, on the TCP road and on the UDP road.
#include "integration/LogonTestSupport.h"

#include <korvane/CWirePrice.h>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

int64_t RealTimeNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What the price callback saw of the one price the test waits for.
struct ReceiveTimes {
    std::mutex lock;
    std::condition_variable changed;
    int32_t contract = 0;
    int64_t receivedNs = -1;
    int64_t calledNs = 0;
};

// The engine's caller stays the recorder's, which its other callbacks use.
ReceiveTimes* g_times = nullptr;

struct RoadCase {
    const char* name;
    enumPricingProtocol protocol;
    const char* command;  // makes the server send one price of contract 777 now
};

class ReceiveTimeTest : public LogonFixture, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(ReceiveTimeTest, LiesBetweenTheServersSendAndTheCallback)
{
    // No streaming: only the price the test asks for.
    StartSimulator(CatalogueDataSet(), [](sim::SimulatorOptions& options) { options.prices.pricesPerSecond = 0; });
    ClientRecorder& client = NewRecorder();
    CPriceEngineClass& engine = NewEngine(client);
    engine.SetPricingProtocol(GetParam().protocol);
    ReceiveTimes times;
    g_times = &times;
    engine.OnPriceUpdate = [](CPriceEngineClass*, void*, CWirePrice* price) {
        auto& seen = *g_times;
        const int64_t receivedNs = CPriceEngineClass::GetPriceReceiveTime();
        const int64_t calledNs = RealTimeNs();
        {
            std::lock_guard<std::mutex> guard(seen.lock);
            seen.contract = price->GetContractID();
            seen.receivedNs = receivedNs;
            seen.calledNs = calledNs;
        }
        seen.changed.notify_all();
    };
    enumErrors error = SocketError;
    engine.LogonAccount(5001, &error);
    ASSERT_EQ(error, NoError);
    if (GetParam().protocol == PricingProtocolUDP) {
        ASSERT_TRUE(Simulator().Prices().WaitForClientUdpAddress(5s));
    }

    const int64_t sentAfter = RealTimeNs();
    ASSERT_EQ(Simulator().Prices().HandleCommand(GetParam().command).rfind("ok", 0), 0u);
    std::unique_lock<std::mutex> lock(times.lock);
    ASSERT_TRUE(times.changed.wait_for(lock, 10s, [&] { return times.receivedNs >= 0; }));
    EXPECT_EQ(times.contract, 777);
    EXPECT_GE(times.receivedNs, sentAfter);
    EXPECT_LE(times.receivedNs, times.calledNs);
    lock.unlock();
    EXPECT_EQ(CPriceEngineClass::GetPriceReceiveTime(), 0);  // outside a price callback
    engine.LogOff();
    engine.OnPriceUpdate = nullptr;
    g_times = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Roads, ReceiveTimeTest,
                         ::testing::Values(RoadCase{"tcp", PricingProtocolTCP, "price 777"},
                                           RoadCase{"udp", PricingProtocolUDP, "datagram 86 777"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Korvane::testing

// A logon that hangs (the account service holds one of its four answers, or the price server
// never greets) is ended by CancelPendingCalls or by destroying the engine from another thread:
// the logon fails with 60, and the destructor frees nothing while the logon is still inside.
#include "integration/LogonTestSupport.h"

#include <thread>

namespace Korvane::testing {
namespace {

using namespace std::chrono_literals;

class CancellationTest : public LogonFixture {
protected:
    void SetUp() override
    {
        LogonFixture::SetUp();
        // Only the cancellation can end the hanging waits in time.
        m_timings.greetingWaitMs = 60000;
        m_timings.httpReceiveTimeoutMs = 60000;
    }
};

struct HangCase {
    const char* name;
    const char* heldMethod;  // null: the price server does not greet
};

const HangCase kHangs[] = {
    {"error texts", sim::AccountMethod::GetEventDescriptions},
    {"account list", sim::AccountMethod::GetUserAccounts},
    {"login", sim::AccountMethod::Login},
    {"contracts", sim::AccountMethod::GetUserContracts},
    {"greeting", nullptr},
};

void Hang(sim::Simulator& simulator, const HangCase& hang)
{
    if (hang.heldMethod != nullptr) {
        EXPECT_EQ(simulator.Accounts().HandleCommand(std::string("hold ") + hang.heldMethod).rfind("ok", 0), 0u);
    } else {
        EXPECT_EQ(simulator.Prices().HandleCommand("greet off").rfind("ok", 0), 0u);
    }
}

void Release(sim::Simulator& simulator, const HangCase& hang)
{
    if (hang.heldMethod != nullptr) {
        simulator.Accounts().HandleCommand("hold clear");
    } else {
        simulator.Prices().HandleCommand("greet on");
    }
}

constexpr const char* kGreetingWait = "HalPriceQuenSession::open Wait For Logon Response";

// True once the logon hangs where the case says; greetingWaitsBefore: the greeting waits
// logged before this logon began.
bool WaitUntilHanging(sim::Simulator& simulator, LogWatcher& log, const HangCase& hang, size_t greetingWaitsBefore)
{
    if (hang.heldMethod != nullptr) return simulator.Accounts().WaitForCalls(hang.heldMethod, 1, 10s);
    return log.WaitFor(kGreetingWait, 10s, greetingWaitsBefore + 1);
}

TEST_F(CancellationTest, CancelPendingCallsEndsAHangingLogonWith60AndTheNextLogonWorks)
{
    for (const HangCase& hang : kHangs) {
        SCOPED_TRACE(hang.name);
        StartSimulator();
        ClientRecorder& recorder = NewRecorder();
        CPriceEngineClass& engine = NewEngine(recorder);
        Hang(Simulator(), hang);
        enumErrors error = NoError;
        const size_t greetingWaits = m_log.Count(kGreetingWait);
        std::thread logon([&] { engine.LogonAccount(5001, &error); });
        const bool hanging = WaitUntilHanging(Simulator(), m_log, hang, greetingWaits);
        const auto cancelledAt = std::chrono::steady_clock::now();
        engine.CancelPendingCalls();
        logon.join();
        EXPECT_TRUE(hanging);
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 5s);
        EXPECT_EQ(error, GateKeeperAccessError);
        EXPECT_TRUE(recorder.WaitFor("logon 60", 1s));
        if (hang.heldMethod != nullptr) {
            EXPECT_EQ(engine.GetLastServiceFailure().errorText, "cancelled");
        }

        Release(Simulator(), hang);
        enumErrors again = SocketError;
        EXPECT_NE(engine.LogonAccount(5001, &again), nullptr);
        EXPECT_EQ(again, NoError);
        engine.LogOff();
        m_engines.clear();
        m_simulator.reset();
    }
}

TEST_F(CancellationTest, DestroyingTheEngineDuringAHangingLogonWaitsUntilTheLogonHasLeft)
{
    for (const HangCase& hang : kHangs) {
        SCOPED_TRACE(hang.name);
        StartSimulator();
        ClientRecorder& recorder = NewRecorder();
        auto engine = std::make_unique<CPriceEngineClass>(m_accountAddress, "vendor-token-1", "trader", "pa55-word",
                                                          APIModeInteractive);
        CPriceEngineTestAccess::SetTimings(*engine, m_timings);
        recorder.Attach(*engine);
        engine->SetPricingProtocol(PricingProtocolTCP);
        Hang(Simulator(), hang);
        enumErrors error = NoError;
        CKVWireAccountContractCollection* contracts = nullptr;
        CPriceEngineClass* target = engine.get();
        const size_t greetingWaits = m_log.Count(kGreetingWait);
        std::thread logon([&error, &contracts, target] { contracts = target->LogonAccount(5001, &error); });
        EXPECT_TRUE(WaitUntilHanging(Simulator(), m_log, hang, greetingWaits));
        engine.reset();  // on this thread, while the logon runs on the other
        logon.join();
        EXPECT_EQ(error, GateKeeperAccessError);
        EXPECT_EQ(contracts, nullptr);
        EXPECT_TRUE(recorder.WaitFor("logon 60", 1s));
        Release(Simulator(), hang);
        m_simulator.reset();
    }
}

} // namespace
} // namespace Korvane::testing

// A TCP connect ends at its time-out against a server that never answers, at once when its
// cancel signal is raised (before the call or from another thread during it) or the socket is
// shut down, and a cleared signal leaves connects alone.
#include "common/LoopbackAddress.h"
#include "platform/CancelSignal.h"
#include "platform/Event.h"
#include "platform/TcpListener.h"
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace Korvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kPort = 1869;

Ipv4Address NextAddress()
{
    return *ParseIpv4(testing::NextLoopbackAddress());
}

// A listener whose accept queue is full: the system drops every further SYN, so a connect
// to it gets no answer at all, like one to a black-holed server. A backlog of 0 admits one
// connection, which is made and seen queued first; a system that does not admit even that
// one drops every SYN already.
struct BlackHoleServer {
    Ipv4Address address = NextAddress();
    TcpListener listener;
    TcpSocket filler = TcpSocket::Create();

    BlackHoleServer()
    {
        EXPECT_TRUE(listener.Listen(address, kPort, 0));
        if (filler.Connect(address, kPort, 2000)) {
            EXPECT_TRUE(listener.WaitForPendingConnection(5000));
        }
    }
};

struct Attempt {
    bool connected;
    int error;
    Clock::duration took;
};

Attempt ConnectTo(Ipv4Address address, int timeoutMs, const CancelSignal* cancel, TcpSocket socket = TcpSocket::Create())
{
    const auto start = Clock::now();
    const bool connected = socket.Connect(address, kPort, timeoutMs, cancel);
    return Attempt{connected, connected ? 0 : LastSocketErrorNumber(), Clock::now() - start};
}

TEST(TcpConnectTest, AnUnansweredConnectEndsAtItsTimeOut)
{
    BlackHoleServer server;
    CancelSignal cancel;
    for (const CancelSignal* signal : {static_cast<const CancelSignal*>(nullptr), static_cast<const CancelSignal*>(&cancel)}) {
        SCOPED_TRACE(signal == nullptr ? "without a signal" : "with a signal that stays clear");
        const Attempt attempt = ConnectTo(server.address, 300, signal);
        EXPECT_FALSE(attempt.connected);
        EXPECT_EQ(attempt.error, ETIMEDOUT) << LastSocketErrorText();
        EXPECT_GE(attempt.took, 300ms);
        EXPECT_LT(attempt.took, 3s);
    }
}

// The signal's state after a sequence of raises and clears decides a connect to a server
// that answers: a signal cleared after any number of raises must not cancel anything.
TEST(TcpConnectTest, ARaisedSignalFailsTheConnectAtOnceAndAClearedOneNever)
{
    const Ipv4Address address = NextAddress();
    TcpListener listener;
    ASSERT_TRUE(listener.Listen(address, kPort));
    enum Step { Raise, Clear };
    const struct {
        const char* name;
        std::vector<Step> steps;
        bool cancelled;
    } cases[] = {
        {"never raised", {}, false},
        {"cleared, never raised", {Clear}, false},
        {"raised", {Raise}, true},
        {"raised twice", {Raise, Raise}, true},
        {"raised, then cleared", {Raise, Clear}, false},
        {"raised twice, cleared once", {Raise, Raise, Clear}, false},
        {"raised, cleared, raised again", {Raise, Clear, Raise}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CancelSignal cancel;
        for (Step step : c.steps) step == Raise ? cancel.Raise() : cancel.Clear();
        EXPECT_EQ(cancel.IsRaised(), c.cancelled);
        const Attempt attempt = ConnectTo(address, 5000, &cancel);
        EXPECT_EQ(attempt.connected, !c.cancelled);
        if (c.cancelled) {
            EXPECT_EQ(attempt.error, ECANCELED) << LastSocketErrorText();
            EXPECT_EQ(LastSocketErrorText(), std::system_category().message(ECANCELED));
        }
        EXPECT_LT(attempt.took, 2s);
        if (attempt.connected) TcpSocket accepted = listener.Accept();  // keeps the queue short
    }
}

// Each way of stopping, from another thread, a connect that would otherwise wait 30 s.
// The stopping thread acts once the connecting thread is about to call Connect, so the stop
// mostly lands inside its wait; one landing just before the call must end it the same way.
TEST(TcpConnectTest, AConnectWaitingForAnAnswerEndsPromptlyWhenStoppedFromAnotherThread)
{
    const struct {
        const char* name;
        std::function<void(CancelSignal&, TcpSocket&)> stop;
        int error;  // 0: any failure
    } cases[] = {
        {"cancel signal raised", [](CancelSignal& cancel, TcpSocket&) { cancel.Raise(); }, ECANCELED},
        {"socket shut down", [](CancelSignal&, TcpSocket& socket) { socket.Shutdown(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlackHoleServer server;
        CancelSignal cancel;
        TcpSocket socket = TcpSocket::Create();
        Event connecting(Event::Mode::ManualReset);
        std::jthread stopper([&] {
            if (connecting.Wait(10s)) c.stop(cancel, socket);
        });
        connecting.Set();
        const auto start = Clock::now();
        const bool connected = socket.Connect(server.address, kPort, 30000, &cancel);
        const int error = LastSocketErrorNumber();
        const auto took = Clock::now() - start;
        stopper.join();
        EXPECT_FALSE(connected);
        if (c.error != 0) {
            EXPECT_EQ(error, c.error) << LastSocketErrorText();
        }
        EXPECT_NE(error, ETIMEDOUT);
        EXPECT_LT(took, 5s);
    }
}

// Raises and clears from several threads at once leave the flag and the descriptor that
// the waits poll in step: whatever the flag says last, a connect agrees.
TEST(TcpConnectTest, RaisesAndClearsFromManyThreadsKeepTheSignalConsistent)
{
    const Ipv4Address address = NextAddress();
    TcpListener listener;
    ASSERT_TRUE(listener.Listen(address, kPort));
    CancelSignal cancel;
    {
        std::vector<std::jthread> togglers;
        for (int t = 0; t < 4; ++t) {
            togglers.emplace_back([&cancel, t] {
                for (int i = 0; i < 2000; ++i) (i + t) % 3 == 0 ? cancel.Clear() : cancel.Raise();
            });
        }
    }
    for (bool raise : {false, true, false}) {
        SCOPED_TRACE(raise ? "raised last" : "cleared last");
        raise ? cancel.Raise() : cancel.Clear();
        const Attempt attempt = ConnectTo(address, 5000, &cancel);
        EXPECT_EQ(attempt.connected, !raise);
        if (raise) {
            EXPECT_EQ(attempt.error, ECANCELED);
        }
        if (attempt.connected) TcpSocket accepted = listener.Accept();
    }
}

} // namespace
} // namespace Korvane::platform

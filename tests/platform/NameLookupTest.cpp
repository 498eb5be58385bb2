// Host name lookups: dotted addresses and names the system knows resolve, a name it does not
// know and a raised cancel signal fail with numbers the caller can tell apart, and lookups
// given up on (cancelled from another thread, or past a short time-out) leave nothing behind
// that their late completion could touch (the sanitizer builds watch for that).
#include "platform/CancelSignal.h"
#include "platform/Event.h"
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

namespace Korvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kLoopback = 0x7F000001;

TEST(NameLookupTest, ResolvesOrTellsWhyNot)
{
    enum Form { Unbounded, Bounded, BoundedNoSignal, CancelRaised };
    const struct {
        const char* host;
        Form form;
        std::optional<uint32_t> address;
        int error;
    } cases[] = {
        {"10.1.2.3", Unbounded, 0x0A010203, 0},
        {"10.1.2.3", Bounded, 0x0A010203, 0},
        {"localhost", Unbounded, kLoopback, 0},
        {"localhost", Bounded, kLoopback, 0},
        {"localhost", BoundedNoSignal, kLoopback, 0},
        // A malformed name is refused by the system's resolver without asking a name server.
        {"bad..name", Unbounded, std::nullopt, ENOENT},
        {"bad..name", Bounded, std::nullopt, ENOENT},
        {"", Unbounded, std::nullopt, ENOENT},
        {"", Bounded, std::nullopt, ENOENT},
        {"localhost", CancelRaised, std::nullopt, ECANCELED},
        {"10.1.2.3", CancelRaised, std::nullopt, ECANCELED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.host + "' form " + std::to_string(c.form));
        CancelSignal cancel;
        if (c.form == CancelRaised) cancel.Raise();
        const auto start = Clock::now();
        std::optional<Ipv4Address> found;
        switch (c.form) {
        case Unbounded: found = ResolveIpv4(c.host); break;
        case BoundedNoSignal: found = ResolveIpv4(c.host, 5000, nullptr); break;
        default: found = ResolveIpv4(c.host, 5000, &cancel); break;
        }
        EXPECT_LT(Clock::now() - start, 4s);
        ASSERT_EQ(found.has_value(), c.address.has_value()) << LastSocketErrorText();
        if (found) {
            EXPECT_EQ(found->value, *c.address);
            continue;
        }
        EXPECT_EQ(LastSocketErrorNumber(), c.error) << LastSocketErrorText();
        // A name not found reads as the name service says it, not as a missing file.
        if (c.error == ENOENT) {
            EXPECT_NE(LastSocketErrorText(), std::system_category().message(ENOENT));
        }
    }
}

// The cancel signal is raised from another thread at varying points of a lookup that is
// under way: it may land before the lookup starts running, while it runs, or after it is
// done. Each round must end promptly with the address or ECANCELED.
TEST(NameLookupTest, ALookupCancelledFromAnotherThreadEndsPromptly)
{
    CancelSignal cancel;
    Event go(Event::Mode::AutoReset);
    Event raised(Event::Mode::AutoReset);
    std::atomic<bool> done{false};
    std::jthread raiser([&] {
        while (go.Wait(10s) && !done.load()) {
            cancel.Raise();
            raised.Set();
        }
    });
    int cancelled = 0;
    for (int round = 0; round < 200; ++round) {
        cancel.Clear();
        go.Set();
        const auto start = Clock::now();
        const auto found = ResolveIpv4("localhost", 10000, &cancel);
        const int error = LastSocketErrorNumber();
        EXPECT_LT(Clock::now() - start, 5s);
        if (found) {
            EXPECT_EQ(found->value, kLoopback);
        } else {
            EXPECT_EQ(error, ECANCELED) << LastSocketErrorText();
            ++cancelled;
        }
        ASSERT_TRUE(raised.Wait(10s));  // this round's raise is done before the next Clear
    }
    done = true;
    go.Set();
    EXPECT_GT(cancelled, 0);
}

// Time-outs too short for the lookup to finish, or just long enough: either outcome is
// right, and a lookup that outlives its caller must finish on its own. A name that is asked
// of the name server takes longer than a millisecond, wherever that server is; one the hosts
// file answers often does not. Few of the former: each one given up on holds one of the
// system's lookup threads until the name server answers, and later lookups queue behind them.
TEST(NameLookupTest, ALookupPastItsTimeOutEndsWithETIMEDOUTOrItsAnswer)
{
    const struct {
        const char* host;
        int rounds;
        std::optional<uint32_t> address;
    } cases[] = {
        {"localhost", 100, kLoopback},
        {"no-such-host.invalid", 4, std::nullopt},
    };
    CancelSignal cancel;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        for (int round = 0; round < c.rounds; ++round) {
            const auto found = ResolveIpv4(c.host, 1 + round % 2, round % 3 == 0 ? nullptr : &cancel);
            const int error = LastSocketErrorNumber();
            if (found) {
                EXPECT_EQ(found->value, c.address.value_or(0));
            } else if (error != ETIMEDOUT) {
                // The name server's answer came in time (or its absence was known at once).
                EXPECT_FALSE(c.address.has_value());
                EXPECT_TRUE(error == ENOENT || error == EAGAIN) << LastSocketErrorText();
            }
        }
    }
}

} // namespace
} // namespace Korvane::platform

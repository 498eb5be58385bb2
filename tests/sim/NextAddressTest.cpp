#include "sim/Simulator.h"

#include <gtest/gtest.h>

namespace Korvane::sim {
namespace {

// The price server's default address follows the account service's; there is none after the
// last address of a /24, nor after a text that is no dotted address.
TEST(NextIpv4AddressTest, GivesTheFollowingAddressWithinItsLastByte)
{
    const struct {
        const char* address;
        const char* next;
    } cases[] = {
        {"127.0.0.1", "127.0.0.2"},
        {"127.4.9.254", "127.4.9.255"},
        {"127.4.9.255", ""},
        {"localhost", ""},
        {"127.0.1", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NextIpv4Address(c.address), c.next) << c.address;
}

} // namespace
} // namespace Korvane::sim

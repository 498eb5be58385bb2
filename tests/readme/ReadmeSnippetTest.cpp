// The README's library snippet, compiled as it stands, is a working client: against the
// simulator it logs on, prints decimal prices of the contract it subscribed, and logs off.
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

namespace Korvane {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TEST(ReadmeSnippet, LogsOnAndPrintsDecimalPrices)
{
    TempFolder folder;
    sim::SimulatorOptions options;
    options.accountAddress = testing::NextLoopbackAddress();
    // The price server takes the address after it: no other case may use that one.
    EXPECT_EQ(testing::NextLoopbackAddress(), sim::NextIpv4Address(options.accountAddress));
    options.caFilePath = folder / "ca.pem";
    sim::Simulator simulator(options, sim::SimDataSet::Demo());
    std::string error;
    ASSERT_TRUE(simulator.Start(error)) << error;
    const auto& user = simulator.Data().Users().front();

    // Bounded, so a snippet that hangs fails the test instead of stopping the suite.
    const std::string command = "cd " + Quoted(folder.Path().string()) + " && KORVANE_LOG_FOLDER=logs KORVANE_CA_BUNDLE=ca.pem " +
                                "timeout -s KILL 60 " + Quoted(README_SNIPPET_PATH) + " " + options.accountAddress + " " +
                                Quoted(user.vendorTokens.front()) + " " + Quoted(user.login) + " " + Quoted(user.password) +
                                " ESH7 >out 2>err; echo $? >status";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string out = ReadWholeFile(folder / "out");
    EXPECT_EQ(std::stoi(ReadWholeFile(folder / "status")), 0) << ReadWholeFile(folder / "err");
    // "ESH7 last 6902.25 bid 6902": the text of formatPrice and the number of getPrice.
    EXPECT_TRUE(std::regex_search(out, std::regex("(^|\n)ESH7 last [0-9]+\\.[0-9]{2} bid [0-9.]+\n"))) << out;
    EXPECT_EQ(out.find(" last 27"), std::string::npos) << "ticks, not decimal prices: " << out;
}

} // namespace
} // namespace Korvane

// The README's library snippet, compiled as it stands, is a working client: against the
// simulator it logs on, prints decimal prices of the contract it subscribed, and logs off.
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "sim/Simulator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace Korvane {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;

// True for a line "ESH7 last D.DD bid N": a decimal last price with two decimals.
bool IsDecimalPriceLine(const std::string& line)
{
    std::istringstream words(line);
    std::string symbol, lastWord, last, bidWord, bid;
    if (!(words >> symbol >> lastWord >> last >> bidWord >> bid) || symbol != "ESH7" || lastWord != "last" ||
        bidWord != "bid") {
        return false;
    }
    const size_t point = last.find('.');
    if (point == std::string::npos || point == 0 || last.size() - point - 1 != 2) return false;
    for (size_t i = 0; i < last.size(); ++i) {
        if (i != point && (last[i] < '0' || last[i] > '9')) return false;
    }
    return bid.find_first_not_of("0123456789.") == std::string::npos;
}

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
    bool found = false;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) found = found || IsDecimalPriceLine(line);
    EXPECT_TRUE(found) << out;
    EXPECT_EQ(out.find(" last 27"), std::string::npos) << "ticks, not decimal prices: " << out;
}

} // namespace
} // namespace Korvane

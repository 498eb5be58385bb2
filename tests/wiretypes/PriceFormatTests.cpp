// A contract's price format code turns its ticks into a decimal price and its text.
#include <korvane/CKVWireContract.h>

#include <gtest/gtest.h>

#include <string>

namespace Korvane {
namespace {

CKVWireContract ContractWithFormat(int32_t code)
{
    return CKVWireContract(1, 1, 3, 2027, static_cast<enumPriceFormatCode>(code), "ES", "ESH7");
}

TEST(PriceFormat, TicksBecomeExactPricesAndTexts)
{
    struct Case {
        int32_t code;
        int32_t ticks;
        std::string text;
        double price;
    };
    const Case cases[] = {
        {252, 27608, "6902.00", 6902.0},        // two decimals, tick 0.25
        {252, 27609, "6902.25", 6902.25},
        {10, 48212, "48212", 48212.0},          // whole numbers, tick 1
        {11, 3, "0.3", 0.3},                    // one decimal, tick 0.1
        {55, 23562, "1.17810", 1.1781},         // five decimals, tick 0.00005
        {57, 12874, "0.0064370", 0.006437},     // seven decimals, tick 0.0000005
        {156256, 7206, "112.593750", 112.59375}, // six decimals, tick 0.015625
        {12, -340, "-3.40", -3.4},              // a negative price keeps its sign
        {12, -5, "-0.05", -0.05},               // and below one its leading zero
        {12, 0, "0.00", 0.0},
        {12, 2147483647, "21474836.47", 21474836.47},
        {1000000009, 2147483647, "214748364.700000000", 214748364.7},  // largest scale stays exact
    };
    for (const Case& c : cases) {
        const CKVWireContract contract = ContractWithFormat(c.code);
        SCOPED_TRACE("code " + std::to_string(c.code) + ", ticks " + std::to_string(c.ticks));
        EXPECT_TRUE(contract.hasKnownPriceFormat());
        EXPECT_EQ(contract.formatPrice(c.ticks), c.text);
        EXPECT_DOUBLE_EQ(contract.getPrice(c.ticks), c.price);
    }
}

TEST(PriceFormat, DecimalsAndTickSizeOfACode)
{
    EXPECT_EQ(ContractWithFormat(252).getPriceDecimals(), 2);
    EXPECT_DOUBLE_EQ(ContractWithFormat(252).getTickSize(), 0.25);
    EXPECT_DOUBLE_EQ(ContractWithFormat(156256).getTickSize(), 0.015625);
    EXPECT_DOUBLE_EQ(ContractWithFormat(10).getTickSize(), 1.0);
}

TEST(PriceFormat, AnUnknownCodeShowsPlainTicks)
{
    for (int32_t code : {0, 1, 9, -252}) {
        const CKVWireContract contract = ContractWithFormat(code);
        SCOPED_TRACE("code " + std::to_string(code));
        EXPECT_FALSE(contract.hasKnownPriceFormat());
        EXPECT_EQ(contract.formatPrice(27609), "27609");
        EXPECT_EQ(contract.formatPrice(-3), "-3");
        EXPECT_DOUBLE_EQ(contract.getPrice(27609), 27609.0);
        EXPECT_EQ(contract.getPriceDecimals(), 0);
        EXPECT_DOUBLE_EQ(contract.getTickSize(), 0.0);
    }
}

} // namespace
} // namespace Korvane

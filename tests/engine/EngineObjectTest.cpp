/*
 * Builds engines without logging any of them on, and checks what they report about themselves,
 * what they keep apart and what they share. The fixture points the library's log folder at a
 * temporary folder, so the log can be read back once it is flushed. The last two tests need no
 * engine and check the text helpers on their own.
 */
#include <korvane/AppVersion.h>
#include <korvane/CKVWireAccounts.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include "common/EngineAccess.h"
#include "common/TempFolder.h"
#include "engine/TextConversions.h"
#include "support/HalLogger.h"

#include <gtest/gtest.h>

#include <type_traits>

// The test program's own file version, as a client application embeds it.
KORVANE_APP_VERSION(3, 1, 0, 204)

namespace Korvane {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;

class EngineObjectTest : public ::testing::Test {
protected:
    // The setting is global to the library and has to be in place before the test body builds an
    // engine. Engines local to the body are gone before TearDown clears it, and the folder itself
    // goes last, with the fixture.
    void SetUp() override { LibrarySettings::Set(SettingName::LogFolder, m_logs.Path().string()); }
    void TearDown() override { LibrarySettings::Clear(SettingName::LogFolder); }

    TempFolder m_logs;
};

TEST_F(EngineObjectTest, ANewEngineReportsItsConfigurationAndNothingElse)
{
    CPriceEngineClass engine("prices.example", "TOKEN", "trader", "secret", APIModeInteractive);
    // Comes from the KORVANE_APP_VERSION line above, so the two must change together, along with
    // the APIVersion text in the log test below.
    EXPECT_EQ(engine.GetVersionNumber(), "3.1.0.204");
    EXPECT_EQ(engine.GetAPIName(), "RURodizAduvedIZO.dll");
    EXPECT_EQ(engine.GetGateKeeperUrl(), "https://prices.example:1869/zorv/RuruZuroda.asmx");
    EXPECT_EQ(engine.GetDataRequestUrl(), "https://prices.example:1869/zorv/ClientDataRequests.asmx");
    EXPECT_EQ(engine.GetUserID(), "trader");
    EXPECT_EQ(engine.GetVendorToken(), "TOKEN");
    EXPECT_EQ(engine.GetAccountID(), 0);
    EXPECT_EQ(engine.GetCaller(), nullptr);
    EXPECT_EQ(engine.GetUserSettings(), nullptr);
    EXPECT_EQ(engine.GetSpecialPermissions(), 0);
    EXPECT_EQ(engine.ChartOptInValue(), 0);
    EXPECT_FALSE(engine.IsDTCOptin());
    EXPECT_FALSE(engine.CheckForTopBook());
    EXPECT_EQ(engine.GetPriceLevel(), 0);
    EXPECT_EQ(engine.GetPricingProtocol(), 0);
    EXPECT_EQ(engine.GetSessionStatus(), Disconnected);
    EXPECT_EQ(engine.GetCurrentAccountContracts(), nullptr);
    EXPECT_NE(engine.GetLogger(), nullptr);

    int marker = 0;
    engine.SetCaller(&marker);
    EXPECT_EQ(engine.GetCaller(), &marker);
}

// Shortened timings are one engine's own: its session gets them, no other engine does.
TEST_F(EngineObjectTest, TimingsHandedToOneEngineStayWithItAndItsSession)
{
    CPriceEngineClass shortened("prices.example", "T", "u", "p", APIModeInteractive);
    // One engine exists before the timings are changed and another is built afterwards, so a value
    // kept in shared state would show in one or the other.
    CPriceEngineClass other("prices.example", "T", "u", "p", APIModeInteractive);
    Timings timings;
    timings.greetingWaitMs = 5;
    timings.reconnectAttempts = 1;
    CPriceEngineTestAccess::SetTimings(shortened, timings);
    CPriceEngineClass later("prices.example", "T", "u", "p", APIModeInteractive);

    const auto sessionTimings = [](CPriceEngineClass& engine) {
        // Read from the session and not the engine, to prove that the engine handed the values on.
        return HalPriceQuenSessionTestAccess::GetTimings(CPriceEngineTestAccess::Session(engine));
    };
    EXPECT_EQ(sessionTimings(shortened).greetingWaitMs, 5);
    EXPECT_EQ(sessionTimings(shortened).reconnectAttempts, 1);
    for (CPriceEngineClass* engine : {&other, &later}) {
        EXPECT_EQ(CPriceEngineTestAccess::GetTimings(*engine).greetingWaitMs, 30000);
        EXPECT_EQ(sessionTimings(*engine).greetingWaitMs, 30000);
        EXPECT_EQ(sessionTimings(*engine).reconnectAttempts, 12);
    }
}

TEST_F(EngineObjectTest, TheHostIsUsedUnchangedInBothAddresses)
{
    CPriceEngineClass engine(" https://odd host:1 ", "T", "u", "p", APIModeInteractive);
    EXPECT_EQ(engine.GetGateKeeperUrl(), "https:// https://odd host:1 :1869/zorv/RuruZuroda.asmx");
}

TEST_F(EngineObjectTest, EnginesCannotBeCopied)
{
    static_assert(!std::is_copy_constructible_v<CPriceEngineClass>);
    static_assert(!std::is_copy_assignable_v<CPriceEngineClass>);
}

TEST_F(EngineObjectTest, ABracedListOfIdsSubscribesAsAListNotAsASymbol)
{
    CPriceEngineClass engine("h", "T", "u", "p", APIModeInteractive);
    // decltype only looks at the chosen overload and doesn't run the call, so a wrong choice
    // already fails to compile.
    static_assert(std::is_same_v<decltype(engine.subscribePriceStream({488, 490})), std::vector<enumErrors>>);
    // No account holds them yet: one result per id, in order, and nothing sent.
    EXPECT_EQ(engine.subscribePriceStream({488, 490}), (std::vector<enumErrors>{ContractNotFound, ContractNotFound}));
    EXPECT_TRUE(engine.subscribePriceStream({}).empty());
}

TEST_F(EngineObjectTest, TwoEnginesShareOneLogWhichOutlivesTheFirst)
{
    // On the heap, so that it can be destroyed at a chosen moment while the second engine lives
    // on.
    auto* first = new CPriceEngineClass("h1", "T", "u", "p", APIModeInteractive);
    CPriceEngineClass second("h2", "T", "u", "p", APIModeInteractive);
    // A copy of the name, still needed after the first engine is deleted.
    const std::string path = first->GetAPILogFileName();
    EXPECT_EQ(path, second.GetAPILogFileName());
    EXPECT_EQ(path.rfind(m_logs.Path().string(), 0), 0u);
    delete first;
    second.GetLogger()->LogAppTrace("second engine still logging");
    // The file is read next, so what has been logged must be written out first.
    second.GetLogger()->Flush();

    const std::string log = ReadWholeFile(path);
    const std::string firstLine = log.substr(0, log.find("\r\n"));
    EXPECT_NE(firstLine.find("|RURodizAduvedIZO|APPTRACE|RURodizAduvedIZO APINAME(RURodizAduvedIZO.dll) "
                             "APIVersion(3.1.0.204)  TopBook(0)"),
              std::string::npos)
        << firstLine;
    EXPECT_NE(log.find("CPriceEngineClass::SetGateKeeperUrl Leave RuruZuroda(https://h1:1869/zorv/RuruZuroda.asmx) "
                       "ClientDataRequests(https://h1:1869/zorv/ClientDataRequests.asmx)."),
              std::string::npos);
    // The first engine's two destructor lines must come in this order, and before the line logged
    // after its deletion. If the "Leave" line were missing, find would give npos, the largest
    // value, and the second comparison would fail.
    const size_t kill = log.find("CPriceEngineClass::~CPriceEngineClass Kill Price Session");
    const size_t leave = log.find("CPriceEngineClass::~CPriceEngineClass Leave");
    ASSERT_NE(kill, std::string::npos);
    EXPECT_LT(kill, leave);
    EXPECT_LT(leave, log.find("second engine still logging"));
    // The logger may report its end only when no engine holds it, and the second one still does.
    EXPECT_EQ(log.find("All Instances of Logger have been Disposed"), std::string::npos);
}

TEST(TextConversionsTest, ContractNamesInExchangeNotation)
{
    // A name is the symbol, a letter for the month and the last digit of the year: ES, 3, 2019
    // gives ESH9. Month 0 puts a blank in the letter's place, while 13 and -1 put nothing there.
    struct Case {
        const char* symbol;
        int16_t month;
        int16_t year;
        const char* name;
    } cases[] = {
        {"ES", 3, 2019, "ESH9"}, {"CL", 12, 2020, "CLZ0"}, {"6E", 9, 2021, "6EU1"},
        {"GC", 0, 2022, "GC 2"}, {"NQ", 13, 2023, "NQ3"},  {"ZB", -1, 2024, "ZB4"},
    };
    for (const Case& c : cases) EXPECT_EQ(engine::ContractName(c.symbol, c.month, c.year), c.name) << c.symbol << c.month;
}

TEST(TextConversionsTest, NumbersAndTextsOfTheAccountService)
{
    EXPECT_EQ(engine::LeadingInteger("12abc"), 12);
    EXPECT_EQ(engine::LeadingInteger("  -340"), -340);
    EXPECT_EQ(engine::LeadingInteger("abc"), 0);
    EXPECT_EQ(engine::LeadingInteger("07"), 7);
    // Too large for 32 bits, so the result stays at the highest value and doesn't wrap round.
    EXPECT_EQ(engine::LeadingInteger("99999999999"), 2147483647);
    EXPECT_DOUBLE_EQ(engine::DecimalNumber("12.5"), 12.5);
    EXPECT_DOUBLE_EQ(engine::DecimalNumber("n/a"), 0.0);
    EXPECT_EQ(engine::CutAtFirstBlank("NQ M9"), "NQ");
    // The blank comes first, so nothing is left before it. A tab, as in the next case, doesn't
    // count as a blank.
    EXPECT_EQ(engine::CutAtFirstBlank(" ESH9"), "");
    EXPECT_EQ(engine::CutAtFirstBlank("ESH9\t"), "ESH9\t");
    // A blank becomes %20 and not a plus sign, and the slash is encoded too; only the tilde stays
    // as it is.
    EXPECT_EQ(engine::PercentEncode("Reset password & log in: now/ok~"), "Reset%20password%20%26%20log%20in%3A%20now%2Fok~");
}

} // namespace
} // namespace Korvane

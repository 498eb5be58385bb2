#include "support/HalException.h"
#include "support/HalSafeLock.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace Korvane {
namespace {

TEST(HalSafeLockTest, GuardsOnTheSameLockNeverOverlap)
{
    std::recursive_mutex criticalSection;
    int inside = 0;
    int overlaps = 0;
    auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            HalSafeLock guard(criticalSection);
            guard.Lock();
            if (++inside != 1) ++overlaps;
            --inside;
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
}

TEST(HalSafeLockTest, AGuardThatNeverLockedLeavesTheLockAlone)
{
    std::recursive_mutex criticalSection;
    { HalSafeLock unused(criticalSection); }
    std::thread other([&] {
        ASSERT_TRUE(criticalSection.try_lock());
        criticalSection.unlock();
    });
    other.join();
}

TEST(HalExceptionTest, CarriesCodeAndText)
{
    HalException fromText("Error Processing Packet in OnNewPacket");
    EXPECT_EQ(fromText.GetErrorCode(), 0);
    EXPECT_EQ(fromText.GetExceptionText(), "Error Processing Packet in OnNewPacket");
    HalException withCode(5, "five");
    EXPECT_EQ(withCode.GetErrorCode(), 5);
    EXPECT_EQ(withCode.GetExceptionText(), "five");
}

TEST(LibrarySettingsTest, OverrideBeatsEnvironmentWhichBeatsTheDefault)
{
    const std::string name = SettingName::PortalOpener;
    unsetenv("KORVANE_PORTAL_OPENER");
    const std::string compiled = LibrarySettings::Get(name);
    EXPECT_FALSE(compiled.empty());

    setenv("KORVANE_PORTAL_OPENER", "/usr/bin/from-environment", 1);
    EXPECT_EQ(LibrarySettings::Get(name), "/usr/bin/from-environment");
    EXPECT_TRUE(LibrarySettings::Set(name, "/usr/bin/from-api"));
    EXPECT_EQ(LibrarySettings::Get(name), "/usr/bin/from-api");
    LibrarySettings::Clear(name);
    EXPECT_EQ(LibrarySettings::Get(name), "/usr/bin/from-environment");
    unsetenv("KORVANE_PORTAL_OPENER");
    EXPECT_EQ(LibrarySettings::Get(name), compiled);
}

TEST(LibrarySettingsTest, UnknownNamesAreRefusedAndReadEmpty)
{
    EXPECT_FALSE(LibrarySettings::Set("NO_SUCH_SETTING", "x"));
    EXPECT_EQ(LibrarySettings::Get("NO_SUCH_SETTING"), "");
}

TEST(LibrarySettingsTest, CompiledDefaultsHaveTheShapesTheirUsersNeed)
{
    EXPECT_EQ(LibrarySettings::Get(SettingName::PasswordKey).size(), 64u);
    EXPECT_EQ(LibrarySettings::Get(SettingName::TopBookKey).size(), 32u);
    const std::string word = LibrarySettings::Get(SettingName::MarkerWord);
    EXPECT_EQ(word.size(), 9u);
    for (char c : word) EXPECT_TRUE(c >= 'A' && c <= 'Z') << word;
    EXPECT_EQ(LibrarySettings::Get(SettingName::EventToken).size(), 25u);
}

} // namespace
} // namespace Korvane

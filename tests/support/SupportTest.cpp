/*
 * Checks a lock guard under two threads, an exception's code and text, and the lookup of named
 * settings in an override, an environment variable and a compiled default. The settings tests
 * share process-wide state, the overrides and the variables, so a test that sets one also removes
 * it; a value left behind would change what a later test reads. SocketBufferSetting builds on that
 * lookup and turns the text into a byte count, with the caller's number as the fallback.
 */
#include "support/HalException.h"
#include "support/HalSafeLock.h"
#include "support/SocketBufferSettings.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace Korvane {
namespace {

// Nothing unlocks by hand: the guard must release the lock when it goes out of scope at the end of
// each round. If it kept the lock, the second thread would wait forever and the joins would hang.
TEST(HalSafeLockTest, GuardsOnTheSameLockNeverOverlap)
{
    std::recursive_mutex criticalSection;
    int inside = 0;
    int overlaps = 0;
    auto worker = [&] {
        for (int i = 0; i < 20000; ++i) {
            HalSafeLock guard(criticalSection);
            guard.Lock();
            // The count reads 1 when this thread is alone between the two lines; a 2 means the
            // other thread got in as well.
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
    // The probe needs a second thread, because a recursive mutex lets its owner lock it again and
    // would hide a lock still held. A failed ASSERT_TRUE returns from the lambda only, so the join
    // below still runs.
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
    // A variable inherited from the shell would otherwise be taken for the compiled default.
    unsetenv("KORVANE_PORTAL_OPENER");
    const std::string compiled = LibrarySettings::Get(name);
    EXPECT_FALSE(compiled.empty());

    setenv("KORVANE_PORTAL_OPENER", "/usr/bin/from-environment", 1);
    EXPECT_EQ(LibrarySettings::Get(name), "/usr/bin/from-environment");
    EXPECT_TRUE(LibrarySettings::Set(name, "/usr/bin/from-api"));
    EXPECT_EQ(LibrarySettings::Get(name), "/usr/bin/from-api");
    // Clear uncovers the variable again, which shows that the override hid it and did not replace
    // it.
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

// The socket buffer settings: the protocol's sizes unless set, 0 for the system's, and the
// protocol's size again for text that is no number of bytes.
TEST(LibrarySettingsTest, SocketBufferSizesComeFromTheSettingsWithTheProtocolsAsDefaults)
{
    for (const char* name : {SettingName::TcpReceiveBufferBytes, SettingName::TcpSendBufferBytes,
                             SettingName::UdpReceiveBufferBytes}) {
        unsetenv(("KORVANE_" + std::string(name)).c_str());
    }
    EXPECT_EQ(LibrarySettings::Get(SettingName::TcpReceiveBufferBytes), "60000");
    EXPECT_EQ(LibrarySettings::Get(SettingName::TcpSendBufferBytes), "60000");
    EXPECT_EQ(LibrarySettings::Get(SettingName::UdpReceiveBufferBytes), "25800");
    EXPECT_EQ(SocketBufferSetting(SettingName::TcpReceiveBufferBytes, 60000), 60000);

    // The fallback 777 differs from the compiled 25800, so a 777 can only come from the argument.
    // Signs, blanks, units and hex are refused; 99999999999 is cut to the largest size, but the 13
    // digits of 1234567890123 count as no number.
    const struct {
        const char* text;
        int32_t bytes;
    } cases[] = {
        {"4194304", 4194304}, {"0", 0},   {"", 777},     {"-1", 777},         {"4 MiB", 777},
        {"0x100", 777},       {" 64", 777}, {"99999999999", kLargestSocketBufferBytes}, {"1234567890123", 777},
    };
    for (const auto& c : cases) {
        LibrarySettings::Set(SettingName::UdpReceiveBufferBytes, c.text);
        EXPECT_EQ(SocketBufferSetting(SettingName::UdpReceiveBufferBytes, 777), c.bytes) << '"' << c.text << '"';
    }
    LibrarySettings::Clear(SettingName::UdpReceiveBufferBytes);
    // This setting has no override, so the variable's 1048576 comes through instead of the 60000.
    setenv("KORVANE_TCP_SEND_BUFFER_BYTES", "1048576", 1);
    EXPECT_EQ(SocketBufferSetting(SettingName::TcpSendBufferBytes, 60000), 1048576);
    unsetenv("KORVANE_TCP_SEND_BUFFER_BYTES");
}

} // namespace
} // namespace Korvane

#include "platform/Crypto.h"
#include "platform/Event.h"
#include "platform/ElfSection.h"
#include "platform/Process.h"

#include <korvane/AppVersion.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

// This test program carries a version note, as a client application would.
KORVANE_APP_VERSION(3, 1, 0, 204)

namespace Korvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(ElfSectionTest, ReadsTheBytesOfTheSectionTheExecutableEmbeds)
{
    const auto section = ReadElfSection(ExecutablePath(), KORVANE_APP_VERSION_SECTION, 4096);
    ASSERT_TRUE(section.has_value());
    ASSERT_GE(section->size(), sizeof(AppVersionNote));
    AppVersionNote note{};
    std::memcpy(&note, section->data(), sizeof(note));
    EXPECT_STREQ(note.name, "Korvane");
    EXPECT_EQ(note.version[0], 3u);
    EXPECT_EQ(note.version[3], 204u);
}

TEST(ElfSectionTest, GivesNothingForAMissingSectionFileOrFormat)
{
    EXPECT_FALSE(ReadElfSection("/bin/sh", KORVANE_APP_VERSION_SECTION, 4096));
    EXPECT_FALSE(ReadElfSection("/no/such/file", KORVANE_APP_VERSION_SECTION, 4096));
    EXPECT_FALSE(ReadElfSection("/etc/hostname", KORVANE_APP_VERSION_SECTION, 4096));
    // A section larger than the caller accepts is not read.
    EXPECT_FALSE(ReadElfSection(ExecutablePath(), KORVANE_APP_VERSION_SECTION, sizeof(AppVersionNote) - 1));
}

TEST(ModuleDirectoryTest, EndsWithASlashAndHoldsTheModule)
{
    std::string directory = ModuleDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    EXPECT_EQ(ExecutablePath().rfind(directory, 0), 0u);
}

TEST(EventTest, AutoResetReleasesOneWaitAndClears)
{
    Event event(Event::Mode::AutoReset);
    EXPECT_FALSE(event.Wait(0ms));
    event.Set();
    EXPECT_TRUE(event.Wait(0ms));
    EXPECT_FALSE(event.Wait(0ms));
}

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    Event event(Event::Mode::ManualReset);
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(5s));
    setter.join();
    EXPECT_TRUE(event.Wait(0ms));
    event.Reset();
    EXPECT_FALSE(event.Wait(0ms));
}

TEST(CryptoTest, Aes256EcbMatchesTheFips197Vector)
{
    uint8_t key[kAesKeySize];
    uint8_t plain[16];
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i);
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(i * 0x11);
    const uint8_t expected[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                  0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
    uint8_t cipher[16];
    ASSERT_TRUE(Aes256EcbEncrypt(key, plain, cipher, 16));
    EXPECT_EQ(0, memcmp(cipher, expected, 16));
    uint8_t back[16];
    ASSERT_TRUE(Aes256EcbDecrypt(key, cipher, back, 16));
    EXPECT_EQ(0, memcmp(back, plain, 16));
    EXPECT_FALSE(Aes256EcbEncrypt(key, plain, cipher, 15));
}

} // namespace
} // namespace Korvane::platform

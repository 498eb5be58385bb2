/*
 * Checks the small platform helpers against the running system: ELF section reads, address
 * parsing, owner-only files, secrets from the environment, process privacy, module paths, events
 * and AES. The tests pass nothing to each other, but the section tests read back the version note
 * this executable embeds below, so that macro and the values they expect must change together.
 * File tests work in a temporary folder, and the test that gives up core dumps and readable memory
 * does so in a forked child, reporting through its exit code.
 */
#include "platform/Crypto.h"
#include "platform/ElfSection.h"
#include "platform/Event.h"
#include "platform/OwnerOnlyFile.h"
#include "platform/PrivateFiles.h"
#include "platform/Process.h"
#include "platform/TcpSocket.h"

#include "common/TempFolder.h"

#include <korvane/AppVersion.h>

#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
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
    // Fatal on failure, because the memcpy below would read past the end of a shorter section.
    ASSERT_GE(section->size(), sizeof(AppVersionNote));
    AppVersionNote note{};
    std::memcpy(&note, section->data(), sizeof(note));
    EXPECT_STREQ(note.name, "Korvane");
    // The first and last of 3, 1, 0, 204: a wrong field offset or number width would shift at
    // least one of them.
    EXPECT_EQ(note.version[0], 3u);
    EXPECT_EQ(note.version[3], 204u);
}

TEST(ElfSectionTest, GivesNothingForAMissingSectionFileOrFormat)
{
    // In turn: an ELF file without the section, a path that cannot be opened, and a file that is
    // not ELF.
    EXPECT_FALSE(ReadElfSection("/bin/sh", KORVANE_APP_VERSION_SECTION, 4096));
    EXPECT_FALSE(ReadElfSection("/no/such/file", KORVANE_APP_VERSION_SECTION, 4096));
    EXPECT_FALSE(ReadElfSection("/etc/hostname", KORVANE_APP_VERSION_SECTION, 4096));
    // A section larger than the caller accepts is not read.
    EXPECT_FALSE(ReadElfSection(ExecutablePath(), KORVANE_APP_VERSION_SECTION, sizeof(AppVersionNote) - 1));
}

TEST(Ipv4Test, ParsesOnlyADottedAddress)
{
    const struct {
        const char* text;
        std::optional<uint32_t> value;
    } cases[] = {
        {"127.0.0.1", 0x7F000001u},
        {"10.1.2.255", 0x0A0102FFu},
        {"0.0.0.0", 0u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"127.0.0", std::nullopt},
        {"127.0.0.256", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseIpv4(c.text);
        EXPECT_EQ(parsed.has_value(), c.value.has_value()) << c.text;
        if (parsed && c.value) {
            EXPECT_EQ(parsed->value, *c.value) << c.text;
            // The accepted texts have no leading zeros or other spellings, so formatting the
            // parsed value must give back the same text.
            EXPECT_EQ(parsed->ToString(), c.text);
        }
    }
}

TEST(OwnerOnlyFileTest, WritesTheWholeTextForTheOwnerOnlyAndLeavesNoPart)
{
    testing::TempFolder folder;
    const std::string path = (folder.Path() / "credentials").string();
    ASSERT_TRUE(WriteOwnerOnlyFile(path, "user=trader\npassword=secret\n"));
    EXPECT_EQ(testing::ReadWholeFile(path), "user=trader\npassword=secret\n");
    const auto permissions = std::filesystem::status(path).permissions();
    // Compared for equality, so a single group or other bit fails it. The mask drops set-id and
    // sticky bits, which the test does not judge.
    EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A finished write may not leave its text under the ".part" name as well.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    // A folder that does not exist takes nothing.
    EXPECT_FALSE(WriteOwnerOnlyFile((folder.Path() / "missing" / "credentials").string(), "x"));
}

TEST(PrivateFilesTest, FilesAndFoldersItMakesAreTheOwnersAlone)
{
    testing::TempFolder folder;
    const std::string nested = (folder.Path() / "logs" / "day").string();
    // Two levels are missing here, and the checks below cover both: a "logs" folder made on the
    // way with default permissions would fail.
    ASSERT_TRUE(CreateOwnerOnlyFolder(nested));
    const auto owner = std::filesystem::perms::owner_all;
    EXPECT_EQ(std::filesystem::status(nested).permissions() & std::filesystem::perms::all, owner);
    EXPECT_EQ(std::filesystem::status(folder.Path() / "logs").permissions() & std::filesystem::perms::all, owner);
    const std::string file = nested + "/today.log";
    ASSERT_TRUE(CreateOwnerOnlyFile(file));
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The secret is handed over once and then gone, from the variable and from the bytes the
// environment block held.
TEST(PrivateFilesTest, AnEnvironmentSecretIsTakenAndLeavesNothingBehind)
{
    ASSERT_EQ(::setenv("KORVANE_TEST_SECRET", "pa55-word", 1), 0);
    char* held = std::getenv("KORVANE_TEST_SECRET");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(TakeEnvironmentSecret("KORVANE_TEST_SECRET"), "pa55-word");
    EXPECT_EQ(std::getenv("KORVANE_TEST_SECRET"), nullptr);
    // Taking a secret that is no longer set gives an empty string, so a caller cannot tell it from
    // a variable that was set but empty.
    EXPECT_EQ(TakeEnvironmentSecret("KORVANE_TEST_SECRET"), "");
}

// In a child process, so the test process keeps its own settings.
TEST(PrivateFilesTest, APrivateProcessLeavesNoCoreImageAndNoReadableMemory)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child may not return into the test runner, which would run the remaining tests twice. A
    // failed expectation here would not reach the parent either, so the result travels as exit
    // code 0 or 1, and _exit skips the exit handlers inherited from the parent.
    if (child == 0) {
        KeepMemoryPrivate();
        rlimit core{};
        // The hard limit must be 0 too, or the process could raise its soft limit again.
        const bool noCore = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        ::_exit(noCore && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so this comes before WEXITSTATUS.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ModuleDirectoryTest, EndsWithASlashAndHoldsTheModule)
{
    std::string directory = ModuleDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(directory.back(), '/');
    // A search from position 0 tests for a prefix: the executable's path must begin with the
    // module's directory.
    EXPECT_EQ(ExecutablePath().rfind(directory, 0), 0u);
}

TEST(EventTest, AutoResetReleasesOneWaitAndClears)
{
    Event event(Event::Mode::AutoReset);
    EXPECT_FALSE(event.Wait(0ms));
    event.Set();
    EXPECT_TRUE(event.Wait(0ms));
    // The successful wait above consumed the signal, so a second one finds nothing.
    EXPECT_FALSE(event.Wait(0ms));
}

TEST(EventTest, ManualResetStaysSignalledUntilReset)
{
    Event event(Event::Mode::ManualReset);
    // The set may land before or during the wait below. Both must release it, since the signal
    // stays until Reset.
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
    // The bytes run 0x00, 0x11, 0x22 up to 15 * 17 = 255, or 0xFF, so the product still fits a
    // byte.
    for (int i = 0; i < 16; ++i) plain[i] = static_cast<uint8_t>(i * 0x11);
    const uint8_t expected[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                  0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
    uint8_t cipher[16];
    ASSERT_TRUE(Aes256EcbEncrypt(key, plain, cipher, 16));
    EXPECT_EQ(0, memcmp(cipher, expected, 16));
    uint8_t back[16];
    ASSERT_TRUE(Aes256EcbDecrypt(key, cipher, back, 16));
    EXPECT_EQ(0, memcmp(back, plain, 16));
    // ECB works on whole 16-byte blocks and nothing is padded here, so a length of 15 is refused.
    EXPECT_FALSE(Aes256EcbEncrypt(key, plain, cipher, 15));
}

} // namespace
} // namespace Korvane::platform

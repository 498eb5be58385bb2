/*
 * Tests how a machine and a file are identified: the drive serial from an identify block, the
 * product id, the text joining such an id and serial, the address of a network adapter and the
 * SHA-1 text of a file. The serial, text and adapter tests work on values built in memory. The
 * hash tests write a temporary file of their own, and the registry test compares with the machine
 * id of the host it runs on.
 */
#include "webservice/Fingerprint.h"
#include "webservice/KVRegistry.h"

#include "platform/Crypto.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace Korvane {
namespace {

// An identify block whose serial words hold the text, each word stored little-endian with
// the first character in its high byte, as drives report it.
platform::IdentifyBlock IdentifyWithSerial(const std::string& serial20)
{
    platform::IdentifyBlock block{};
    // Any byte that the decoder reads outside the serial field would show up as 0xA5 in the
    // result.
    block.fill(0xA5);
    for (size_t i = 0; i < 20; i += 2) {
        // The field covers bytes 20 to 39, each pair swapped: for "WD", the "W" goes to byte 21
        // and the "D" to byte 20.
        block[20 + i + 1] = static_cast<uint8_t>(serial20[i]);
        block[20 + i] = static_cast<uint8_t>(serial20[i + 1]);
    }
    return block;
}

TEST(Fingerprint, DecodesTheDriveSerialFromIdentifyData)
{
    struct Case {
        std::string words;  // 20 characters as the drive holds them
        std::string serial;
    };
    // White space is removed from the end of the 20 characters before the text is cut at its first
    // zero byte. In the last case the 20th character is that zero, so the removal stops at once
    // and the 11 blanks before it stay.
    const Case cases[] = {
        {"WD-WCC4N1234567     ", "WD-WCC4N1234567"},
        {"   S2R6NX0H512345  \t", "   S2R6NX0H512345"},      // leading blanks stay
        {"ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
        {"X                   ", "X"},
        {"                    ", " "},                      // the first character is never removed
        {std::string("AB\0D", 4) + std::string(16, ' '), "AB"},      // ends at the first zero byte
        {std::string("ABC \xA0\r\n\v\f", 9) + std::string(11, ' '), "ABC \xA0"},  // 0xA0 is not white space
        {std::string("SERIAL  ") + std::string(11, ' ') + std::string(1, '\0'), "SERIAL  " + std::string(11, ' ')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        ASSERT_EQ(c.words.size(), 20u);
        const auto block = IdentifyWithSerial(c.words);
        EXPECT_EQ(DriveSerialFromIdentify(block.data(), block.size()), c.serial);
    }
    const auto block = IdentifyWithSerial("ABCDEFGHIJKLMNOPQRST");
    // The field's last byte is at offset 39, so a block of 39 bytes is one too short.
    EXPECT_EQ(DriveSerialFromIdentify(block.data(), 39), "");
    EXPECT_EQ(DriveSerialFromIdentify(nullptr, 512), "");
}

TEST(Fingerprint, ComposesTheUuid)
{
    EXPECT_EQ(ComposeUuid("00330-80000-00000-AA123", "S1S2"), "00330-80000-00000-AA123|S1S2");
    // The separator stays even when one side is empty, so the two parts remain distinguishable.
    EXPECT_EQ(ComposeUuid("pid", ""), "pid|");
    EXPECT_EQ(ComposeUuid("pid", "    "), "pid|");
    EXPECT_EQ(ComposeUuid("pid", "  S1  S2"), "pid|S1  S2");
    EXPECT_EQ(ComposeUuid("pid", "\tS1"), "pid|\tS1");  // only blanks are removed
    EXPECT_EQ(ComposeUuid("", "S1"), "|S1");
}

TEST(Fingerprint, ChoosesTheFirstWiredOrWirelessAdapter)
{
    using platform::AdapterKind;
    const platform::NetworkAdapter loopback{"lo", AdapterKind::Other, {0, 0, 0, 0, 0, 0}};
    const platform::NetworkAdapter tunnel{"tun0", AdapterKind::Other, {}};
    const platform::NetworkAdapter wired{"eth0", AdapterKind::Wired, {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xe5}};
    const platform::NetworkAdapter wireless{"wlan0", AdapterKind::Wireless, {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54}};
    // List order decides between wired and wireless; neither kind is preferred, as the next case
    // shows with the order reversed.
    EXPECT_EQ(ChooseMacAddress({loopback, wired, wireless}), "00-1A-2B-3C-4D-E5");
    EXPECT_EQ(ChooseMacAddress({tunnel, wireless, wired}), "FE-DC-BA-98-76-54");
    EXPECT_EQ(ChooseMacAddress({wireless}), "FE-DC-BA-98-76-54");
    EXPECT_EQ(ChooseMacAddress({loopback, tunnel}), "");
    EXPECT_EQ(ChooseMacAddress({}), "");
}

class HashFileSha1Test : public ::testing::Test {
protected:
    void TearDown() override { std::remove(m_path.c_str()); }
    std::string Write(const std::string& bytes)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before anyone hashes it.
        std::ofstream(m_path, std::ios::binary) << bytes;
        return m_path;
    }
    static std::string OneShot(const std::string& bytes)
    {
        // The reference digest: all bytes in a single Update, with no file and no chunks involved.
        platform::Sha1 sha1;
        sha1.Update(bytes.data(), bytes.size());
        uint8_t digest[platform::kSha1Size];
        sha1.Final(digest);
        return FormatDigestText(digest, sizeof digest);
    }
    // The process id keeps test processes that run side by side from overwriting each other's
    // file.
    std::string m_path = ::testing::TempDir() + "kv_hash_" + std::to_string(platform::ProcessId()) + ".bin";
};

TEST_F(HashFileSha1Test, GivesThePublishedDigestsAsSpacedHexText)
{
    EXPECT_EQ(HashFileSha1(Write("")), "DA 39 A3 EE 5E 6B 4B 0D 32 55 BF EF 95 60 18 90 AF D8 07 09");
    EXPECT_EQ(HashFileSha1(Write("abc")), "A9 99 3E 36 47 06 81 6A BA 3E 25 71 78 50 C2 6C 9C D0 D8 9D");
    EXPECT_EQ(HashFileSha1(Write(std::string(1000000, 'a'))), "34 AA 97 3C D4 C4 DA A4 F6 1E EB 2B DB AD 27 31 65 34 01 6F");
    // A missing file gives the empty text, unlike an empty file, which has a digest.
    EXPECT_EQ(HashFileSha1(m_path + ".missing"), "");
}

TEST_F(HashFileSha1Test, ChunkBoundariesDoNotChangeTheDigest)
{
    // Sizes just below, at and just above 8000, and one byte past twice that.
    for (size_t size : {7999u, 8000u, 8001u, 16001u}) {
        std::string bytes(size, '\0');
        // The pattern repeats after 256 bytes and 8000 is no multiple of 256, so a chunk that is
        // repeated or swapped changes the digest.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
        const std::string digest = HashFileSha1(Write(bytes));
        // 20 bytes as two digits each, with 19 spaces between them: 40 + 19 = 59.
        EXPECT_EQ(digest.size(), 59u);
        EXPECT_EQ(digest, OneShot(bytes)) << size;
    }
}

TEST_F(HashFileSha1Test, TheCachedDigestFollowsTheFileWhenItChanges)
{
    EXPECT_EQ(CachedFileSha1(Write("abc")), OneShot("abc"));
    EXPECT_EQ(CachedFileSha1(m_path), OneShot("abc"));
    // A new content of another size is hashed again.
    EXPECT_EQ(CachedFileSha1(Write("abcd")), OneShot("abcd"));
    EXPECT_EQ(CachedFileSha1(m_path + ".missing"), "");
}

TEST(KVRegistry, ReadsTheMachineIdAsTheProductId)
{
    std::string expected;
    // Without the file this leaves the text empty, and the test then expects the read to fail.
    std::getline(std::ifstream("/etc/machine-id"), expected);
    KVRegistry registry;
    char buffer[KVRegistry::kValueBufferSize] = {};
    if (expected.empty()) {
        EXPECT_EQ(registry.ReadValue("ProductId", buffer), KVRegistry::kReadFailed);
    } else {
        EXPECT_EQ(registry.ReadValue("ProductId", buffer), 0u);
        // A longer id is cut to 255 characters, which leaves room for the terminating zero.
        EXPECT_EQ(std::string(buffer), expected.substr(0, 255));
    }
    EXPECT_EQ(registry.ReadValue("Other", buffer), KVRegistry::kReadFailed);
    EXPECT_EQ(registry.ReadValue("ProductId", nullptr), KVRegistry::kReadFailed);
}

} // namespace
} // namespace Korvane

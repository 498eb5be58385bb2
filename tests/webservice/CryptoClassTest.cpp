/*
 * Pins down AES-256 over separate 16-byte blocks, with zero bytes filling up the last one, and the
 * password text that carries such blocks as Base64. The expected blocks come from the published
 * vector or from the platform cipher run on one block at a time. The password tests take their key
 * from a shared library setting, which their fixture clears again after each test.
 */
#include "webservice/CryptoClass.h"
#include "webservice/PasswordCipher.h"

#include "platform/Crypto.h"

#include <korvane/LibrarySettings.h>

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace Korvane {
namespace {

// FIPS-197 appendix C.3: AES-256.
std::array<unsigned char, 32> Fips197Key()
{
    std::array<unsigned char, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    return key;
}
const std::vector<unsigned char> kFips197Plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const std::vector<unsigned char> kFips197Cipher = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                                                   0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};

std::vector<unsigned char> EncryptOk(CryptoClass& cipher, const std::vector<unsigned char>& plain)
{
    unsigned char* out = nullptr;
    int32_t outLength = -7;
    EXPECT_EQ(cipher.Encrypt(plain.data(), static_cast<int32_t>(plain.size()), out, outLength), 0);
    // Encrypt hands over an array that the caller must release with delete[]; this owner frees it
    // after the return value has been copied.
    std::unique_ptr<unsigned char[]> owned(out);
    return std::vector<unsigned char>(out, out + outLength);
}

std::vector<unsigned char> OneBlockOf(const std::array<unsigned char, 32>& key, std::vector<unsigned char> block)
{
    // A short tail gets its zero fill here, while a full block of 16 passes unchanged.
    block.resize(16, 0);
    std::vector<unsigned char> out(16);
    EXPECT_TRUE(platform::Aes256EcbEncrypt(key.data(), block.data(), out.data(), 16));
    return out;
}

TEST(CryptoClass, MatchesThePublishedAes256VectorBothWays)
{
    const auto key = Fips197Key();
    CryptoClass cipher(key.data());
    EXPECT_EQ(EncryptOk(cipher, kFips197Plain), kFips197Cipher);

    std::vector<unsigned char> plain(16);
    EXPECT_EQ(cipher.Decrypt(kFips197Cipher.data(), 16, plain.data()), 0);
    EXPECT_EQ(plain, kFips197Plain);
}

TEST(CryptoClass, ZeroFillsToWholeBlocksWithoutAnExtraBlock)
{
    const auto key = Fips197Key();
    CryptoClass cipher(key.data());
    struct Case {
        size_t length;
        size_t expected;
    };
    // 16 bytes stay one block, so the fill leaves no mark of its own length; 17 bytes need two
    // blocks, and an empty input gives no output.
    for (const Case& c : {Case{0, 0}, Case{5, 16}, Case{16, 16}, Case{17, 32}, Case{20, 32}, Case{32, 32}}) {
        SCOPED_TRACE(c.length);
        std::vector<unsigned char> plain(c.length);
        for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>('a' + i);
        const auto out = EncryptOk(cipher, plain);
        ASSERT_EQ(out.size(), c.expected);
        // Each block on its own: the last one is the tail followed by zero bytes.
        for (size_t block = 0; block * 16 < c.expected; ++block) {
            // The end is clamped to the plain text: with 20 bytes, block 1 takes bytes 16 to 19
            // and OneBlockOf adds twelve zeros.
            std::vector<unsigned char> tail(plain.begin() + static_cast<long>(block * 16),
                                            plain.begin() + static_cast<long>(std::min(plain.size(), block * 16 + 16)));
            EXPECT_EQ(std::vector<unsigned char>(out.begin() + static_cast<long>(block * 16),
                                                 out.begin() + static_cast<long>(block * 16 + 16)),
                      OneBlockOf(key, tail));
        }
    }
}

TEST(CryptoClass, DecryptKeepsTheFillAndRefusesPartialBlocks)
{
    const auto key = Fips197Key();
    CryptoClass cipher(key.data());
    const std::string text = "twenty byte password";
    const auto sealed = EncryptOk(cipher, std::vector<unsigned char>(text.begin(), text.end()));
    ASSERT_EQ(sealed.size(), 32u);

    // Filled with 0xEE so that the twelve zeros expected after the text must have been written by
    // Decrypt.
    std::vector<unsigned char> plain(32, 0xEE);
    EXPECT_EQ(cipher.Decrypt(sealed.data(), 32, plain.data()), 0);
    std::vector<unsigned char> expected(text.begin(), text.end());
    expected.resize(32, 0);
    EXPECT_EQ(plain, expected);

    // 20 bytes hold one whole block and a rest; the unchanged fill shows that the length is
    // checked before even the first block is written.
    std::vector<unsigned char> untouched(20, 0xEE);
    EXPECT_EQ(cipher.Decrypt(sealed.data(), 20, untouched.data()), CryptoClass::kNotWholeBlocks);
    EXPECT_EQ(untouched, std::vector<unsigned char>(20, 0xEE));
    // -16 divides evenly by 16, so the sign has to be checked as well as the remainder.
    EXPECT_EQ(cipher.Decrypt(sealed.data(), -16, untouched.data()), CryptoClass::kNotWholeBlocks);
}

TEST(CryptoClass, AFailedCipherLeavesTheOutArgumentsUntouched)
{
    // The constructor accepts a null key, and the failure shows when Encrypt returns
    // kCipherFailed.
    CryptoClass cipher(nullptr);
    unsigned char marker = 0;
    // A pointer that is not null tells "left alone" apart from "reset to null".
    unsigned char* out = &marker;
    int32_t outLength = 1234;
    const unsigned char input[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(cipher.Encrypt(input, 5, out, outLength), CryptoClass::kCipherFailed);
    EXPECT_EQ(out, &marker);
    EXPECT_EQ(outLength, 1234);
}

class PasswordCipherTest : public ::testing::Test {
protected:
    // The setting outlives a test, so a key left here would reach whichever test runs next.
    void TearDown() override { LibrarySettings::Clear(SettingName::PasswordKey); }
};

TEST_F(PasswordCipherTest, EnciphersToBlockSizedBase64AndBack)
{
    // 64 hex digits make the 32 key bytes, here 0xAA throughout.
    LibrarySettings::Set(SettingName::PasswordKey, std::string(64, 'A'));
    struct Case {
        std::string password;
        size_t base64Length;
    };
    // 1 to 16 bytes give one block, whose 16 bytes take 24 Base64 characters; 17 to 32 give two
    // blocks and 44 characters. The last password is 7 bytes long, as its accented letter takes
    // two in UTF-8.
    for (const Case& c : {Case{"", 0}, Case{"x", 24}, Case{std::string(16, 'p'), 24}, Case{std::string(17, 'p'), 44},
                          Case{std::string(32, 'p'), 44}, Case{"p<&>w\xC3\xA9", 24}}) {
        SCOPED_TRACE(c.password);
        const std::string sent = EncipherPassword(c.password);
        EXPECT_EQ(sent.size(), c.base64Length);
        std::string back;
        ASSERT_TRUE(DecipherPassword(sent, back));
        // Unlike CryptoClass::Decrypt, DecipherPassword gives the text back without its zero fill.
        EXPECT_EQ(back, c.password);
    }
}

TEST_F(PasswordCipherTest, AMalformedKeyGivesTheEmptyText)
{
    // One digit short, one too many, the right length with two characters that are not hex digits,
    // and no key at all.
    for (const std::string& key : {std::string(63, 'a'), std::string(65, 'a'), std::string(62, 'a') + "zz", std::string()}) {
        LibrarySettings::Set(SettingName::PasswordKey, key);
        EXPECT_EQ(EncipherPassword("secret"), "");
        std::string back;
        // The text is well-formed Base64 of one whole block, so the refusal comes from the key.
        EXPECT_FALSE(DecipherPassword("AAAAAAAAAAAAAAAAAAAAAA==", back));
    }
}

TEST_F(PasswordCipherTest, UsesTheKeyOfTheSetting)
{
    LibrarySettings::Set(SettingName::PasswordKey, std::string(64, '1'));
    const std::string first = EncipherPassword("secret");
    LibrarySettings::Set(SettingName::PasswordKey, std::string(64, '2'));
    EXPECT_NE(EncipherPassword("secret"), first);
    std::string back;
    // Another key still deciphers with success, because a block carries nothing to compare the key
    // with; true does not mean that the password is the right one.
    ASSERT_TRUE(DecipherPassword(first, back));
    EXPECT_NE(back, "secret");
}

} // namespace
} // namespace Korvane

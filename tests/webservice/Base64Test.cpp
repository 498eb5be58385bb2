/*
 * Checks the Base64 encoder and decoder through the string wrappers and through the buffer
 * functions, which report a status beside the returned length. A null target asks for the size
 * alone, and a target that is too short is refused whole instead of being filled in part.
 */
#include "webservice/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Korvane {
namespace {

TEST(Base64, EncodesTheRfc4648Vectors)
{
    // The last vector needs its explicit length because it ends in a zero byte: FB FF 00 splits
    // into 62, 63, 60 and 0, which are "+", "/", "8" and "A".
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
        {"ab", "YWI="},   {"a", "YQ=="},         {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64EncodeString(plain), encoded);
        EXPECT_EQ(Base64DecodeString(encoded), plain);
    }
}

TEST(Base64, SizesWithoutATargetAndRefusesASmallOne)
{
    int32_t status = 9;
    const unsigned char abcd[] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(Base64Encode(abcd, 4, nullptr, 0, status), 8);
    EXPECT_EQ(status, Base64Success);
    // One byte less than the 8 needed; the fill shows that nothing is written before the refusal.
    char small[7] = {'#', '#', '#', '#', '#', '#', '#'};
    EXPECT_EQ(Base64Encode(abcd, 4, small, 7, status), 0);
    EXPECT_EQ(status, Base64BufferTooSmall);
    EXPECT_EQ(std::string(small, 7), "#######");

    EXPECT_EQ(Base64Decode("YWJj", 4, nullptr, 0, status), 3);
    // Sizing goes by the length of the text: 5 characters start two groups, so 2 * 3 = 6 bytes are
    // reported.
    EXPECT_EQ(Base64Decode("YWJjZ", 5, nullptr, 0, status), 6);
    unsigned char two[2] = {0x55, 0x55};
    EXPECT_EQ(Base64Decode("YWJj", 4, two, 2, status), 0);
    EXPECT_EQ(status, Base64BufferTooSmall);
    EXPECT_EQ(two[0], 0x55);
    EXPECT_EQ(two[1], 0x55);
    EXPECT_STREQ(Base64StatusText(Base64BufferTooSmall), "The given translation buffer was not of sufficient size");
    EXPECT_STREQ(Base64StatusText(Base64Success), "Operation was successful");
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding)
{
    struct Case {
        std::string text;
        std::string bytes;
    };
    // In "Y=Jj" the padding counts as 0, so 24, 0, 9 and 35 pack into 60 02 63 hex, and one
    // padding character drops the last byte.
    const Case cases[] = {
        {"YW Jj", "abc"},
        {"YW\r\nJj\t", "abc"},
        {"YWI=", "ab"},
        {"YQ==", "a"},
        {"YQ==YWJj", "a"},    // a group with padding ends the stream
        {"YWJjYQ", "abc"},    // a partial group gives nothing
        {"Y=Jj", std::string("`\x02", 2)},  // padding inside a group still counts
        {"*!~", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Base64DecodeString(c.text), c.bytes);
    }
}

} // namespace
} // namespace Korvane

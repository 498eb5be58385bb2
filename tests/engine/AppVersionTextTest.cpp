/*
 * Checks how a version note is turned into text, first from bytes in memory and then from files on
 * disk. A well-formed note is copied to raw bytes, one thing in it is changed, and the decoder
 * must give either the dotted version or an empty text.
 */
#include "engine/AppVersionText.h"

#include <korvane/AppVersion.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace Korvane::engine {
namespace {

std::vector<unsigned char> Bytes(const AppVersionNote& note)
{
    std::vector<unsigned char> bytes(sizeof(note));
    std::memcpy(bytes.data(), &note, sizeof(note));
    return bytes;
}

AppVersionNote GoodNote()
{
    // The 8 counts the seven letters of the name and its closing zero, the 16 the four version
    // parts of 4 bytes.
    return AppVersionNote{8u, 16u, KORVANE_APP_VERSION_NOTE_TYPE, "Korvane", {3, 1, 0, 204}};
}

TEST(AppVersionTextTest, DecodesOnlyANoteOfOurOwn)
{
    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> change;
        std::string expected;
    };
    const auto field = [](size_t offset, uint32_t value) {
        // Captured by copy, since the returned function runs after offset and value are gone.
        return [=](std::vector<unsigned char>& bytes) { std::memcpy(bytes.data() + offset, &value, sizeof(value)); };
    };
    const std::vector<Case> cases = {
        {"as embedded", [](std::vector<unsigned char>&) {}, "3.1.0.204"},
        {"padding after the note", [](std::vector<unsigned char>& bytes) { bytes.resize(bytes.size() + 8, 0xEE); }, "3.1.0.204"},
        {"one byte short", [](std::vector<unsigned char>& bytes) { bytes.pop_back(); }, ""},
        {"empty", [](std::vector<unsigned char>& bytes) { bytes.clear(); }, ""},
        {"another name size", field(offsetof(AppVersionNote, nameSize), 4), ""},
        {"another descriptor size", field(offsetof(AppVersionNote, descriptorSize), 12), ""},
        {"another type", field(offsetof(AppVersionNote, type), 1), ""},
        {"another owner", [](std::vector<unsigned char>& bytes) { bytes[offsetof(AppVersionNote, name)] = 'k'; }, ""},
        {"largest parts", field(offsetof(AppVersionNote, version), 4294967295u), "4294967295.1.0.204"},
    };
    for (const Case& c : cases) {
        // A fresh note for each case, so that changes never add up.
        std::vector<unsigned char> bytes = Bytes(GoodNote());
        c.change(bytes);
        EXPECT_EQ(AppVersionText(bytes), c.expected) << c.what;
    }
}

TEST(AppVersionTextTest, AnExecutableWithoutANoteHasNoVersion)
{
    // A file without a note and a missing file give the same empty text.
    EXPECT_EQ(AppVersionOfFile("/bin/sh"), "");
    EXPECT_EQ(AppVersionOfFile("/no/such/file"), "");
}

} // namespace
} // namespace Korvane::engine

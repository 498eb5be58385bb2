// Runs in a program of its own: the marker file lies beside the module, and no other test
// may construct an engine while this one rewrites it.
#include <korvane/AppVersion.h>
#include <korvane/LibrarySettings.h>
#include <korvane/PriceEngine.h>

#include "common/TempFolder.h"
#include "engine/TopBookMarker.h"
#include "support/HalLogger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

KORVANE_APP_VERSION(3, 1, 0, 204)

namespace Korvane {
namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // Truncation matters because the cases share one path: without it the 15-byte case would keep
    // the last byte of the one before.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(TopBookTest, OnlyAValidMarkerFileSwitchesTheModeOn)
{
    // Declared first and so destroyed last, after withoutFile, which lives to the end of the test.
    testing::TempFolder logs;
    LibrarySettings::Set(SettingName::LogFolder, logs.Path().string());
    const std::string path = GetModuleDirectory() + "KVTopBook.dat";
    const std::string key = engine::ConfiguredTopBookKey();
    const std::string word = engine::ConfiguredMarkerWord();

    std::vector<uint8_t> valid = engine::BuildTopBookMarker(key, word);
    ASSERT_EQ(valid.size(), 16u);
    std::vector<uint8_t> oneByteChanged = valid;
    oneByteChanged[3] ^= 0x01;
    // The zero byte ends the word and what follows is ignored. It is built with a count, as a "\0"
    // literal would append nothing.
    std::string withTrailer = word + std::string(1, '\0') + "further bytes";
    std::vector<uint8_t> trailer = engine::BuildTopBookMarker(key, withTrailer);
    std::vector<uint8_t> plainText(word.begin(), word.end());
    // Filled up to 16 bytes, so that this case can't fail merely for being too short.
    plainText.resize(16, 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> contents;
        bool on;
    } cases[] = {
        {"valid marker", valid, true},
        {"marker word, zero byte and further bytes", trailer, true},
        {"one of the first 16 bytes changed", oneByteChanged, false},
        {"15 bytes", std::vector<uint8_t>(valid.begin(), valid.begin() + 15), false},
        {"empty file", {}, false},
        {"the marker word in plain text", plainText, false},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.contents);
        // Built after the file is written, and anew for each case, so no engine carries over the
        // mode of an earlier one.
        CPriceEngineClass engine("h", "T", "u", "p", APIModeInteractive);
        EXPECT_EQ(engine.CheckForTopBook(), c.on) << c.what;
        EXPECT_EQ(engine.GetVersionNumber(), c.on ? "3.1.0.204-TOPBOOK-KV" : "3.1.0.204") << c.what;
    }
    // With the file gone the mode must be off again.
    std::filesystem::remove(path);
    CPriceEngineClass withoutFile("h", "T", "u", "p", APIModeInteractive);
    EXPECT_FALSE(withoutFile.CheckForTopBook());

    // The mode shows in the first log line.
    WriteFile(path, valid);
    {
        // The inner block ends this engine before the marker file and the log folder setting are
        // taken away.
        CPriceEngineClass engine("h", "T", "u", "p", APIModeInteractive);
        engine.GetLogger()->Flush();
        EXPECT_NE(testing::ReadWholeFile(engine.GetAPILogFileName()).find("APIVersion(3.1.0.204-TOPBOOK-KV)  TopBook(1)"),
                  std::string::npos);
    }
    // The file lies outside the temporary folder, so nothing else here removes it, and a leftover
    // would switch the mode on for later engines.
    std::filesystem::remove(path);
    LibrarySettings::Clear(SettingName::LogFolder);
}

} // namespace
} // namespace Korvane

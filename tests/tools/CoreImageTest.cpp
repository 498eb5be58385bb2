// What a core image of a logged-on client holds of its password: a client process (the probe,
// which takes its password as kvquote does) logs on to the simulator and holds its session;
// gcore writes its memory to a file, and the file is searched for the password as text (UTF-8
// and the XML library's UTF-16) and in its enciphered form, the one the account service takes.
// Only the engine's own copy may be there: the one that the next logon after a lost session
// needs. Every other copy (the caller's, the request buffers, the cipher's working blocks) must
// have been overwritten once it was used. And kvquote itself writes no core image at all and
// keeps the password out of its environment.
#include "common/LoopbackAddress.h"
#include "common/TempFolder.h"
#include "sim/Simulator.h"
#include "webservice/PasswordCipher.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_SANITIZED 1
#endif
#endif

namespace Korvane {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;

// Long enough to stay out of a string's inline buffer, and found nowhere by chance.
constexpr const char* kPassword = "Kv7-core-image-probe-password-Q2x";

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

size_t Occurrences(const std::string& haystack, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++count;
    return count;
}

std::string Utf16(const std::string& ascii)
{
    std::string wide;
    for (char c : ascii) wide += std::string{c, '\0'};
    return wide;
}

// The simulator in the test's own process, its demo user with a password of the test's own.
class CoreImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        nlohmann::json demo = nlohmann::json::parse(sim::SimDataSet::Demo().ToJson());
        demo["users"][0]["password"] = kPassword;
        sim::SimDataSet data;
        std::string error;
        ASSERT_TRUE(sim::SimDataSet::Parse(demo.dump(), data, error)) << error;
        sim::SimulatorOptions options;
        options.accountAddress = testing::NextLoopbackAddress();
        // The price server takes the address after it: no other case may use that one.
        EXPECT_EQ(testing::NextLoopbackAddress(), sim::NextIpv4Address(options.accountAddress));
        options.caFilePath = m_folder / "ca.pem";
        m_simulator = std::make_unique<sim::Simulator>(options, data);
        ASSERT_TRUE(m_simulator->Start(error)) << error;
    }

    // The host, vendor token and user as command-line words.
    std::string LogonWords() const
    {
        const sim::SimUser& user = m_simulator->Data().Users().front();
        return m_simulator->Options().accountAddress + " " + Quoted(user.vendorTokens.front()) + " " + Quoted(user.login);
    }

    // Runs the script in the folder, bounded.
    int Run(const std::string& script) const
    {
        const std::string command = "cd " + Quoted(m_folder.Path().string()) + " && timeout -s KILL 90 bash -c " + Quoted(script);
        return std::system(command.c_str());
    }

    TempFolder m_folder;
    std::unique_ptr<sim::Simulator> m_simulator;
};

TEST_F(CoreImage, HoldsOnlyTheEnginesCopyOfThePasswordAfterLogon)
{
#ifdef KORVANE_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory makes the core image too large to take";
#endif
    ASSERT_EQ(std::system("command -v gcore >/dev/null 2>&1"), 0) << "gcore (gdb) is needed: scripts/install-deps";
    // The probe holds its session until its input ends; meanwhile gcore takes its image.
    const std::string script =
        "mkfifo hold said && "
        "{ KORVANE_LOG_FOLDER=logs KORVANE_PASSWORD=" + Quoted(kPassword) + " timeout -s KILL 60 " + Quoted(LOGGED_ON_PROBE_PATH) +
        " " + LogonWords() + " ca.pem <hold >said 2>probe.err & } && "
        "exec 3>hold && read -r logged on pid <said && [ \"$logged $on\" = 'logged on' ] && "
        "gcore -o core \"$pid\" >gcore.log 2>&1 && mv core.\"$pid\" core && exec 3>&- && wait";
    ASSERT_EQ(Run(script), 0) << ReadWholeFile(m_folder / "probe.err") << ReadWholeFile(m_folder / "gcore.log");
    const std::string image = ReadWholeFile(m_folder / "core");
    ASSERT_GT(image.size(), size_t{1} << 20);
    std::filesystem::remove(m_folder / "core");

    const size_t asText = Occurrences(image, kPassword);
    const size_t asWideText = Occurrences(image, Utf16(kPassword));
    const std::string cipherText = EncipherPassword(kPassword);
    const size_t enciphered = Occurrences(image, cipherText) + Occurrences(image, Utf16(cipherText));
    std::cout << "core image of " << image.size() << " bytes: the password " << asText << " times as text, " << asWideText
              << " as UTF-16, " << enciphered << " enciphered (as text or UTF-16)\n";
    EXPECT_EQ(asText, 1u) << "only the engine's copy, which the next logon needs";
    EXPECT_EQ(asWideText, 0u);
    EXPECT_EQ(enciphered, 0u);
}

TEST_F(CoreImage, KvQuoteWritesNoCoreImageAndHidesThePasswordFromItsEnvironment)
{
    // kvquote logged on with the password in its environment; its limits and environment are
    // read while it runs, then it is interrupted and logs off.
    const std::string script =
        "mkfifo said && "
        "{ KORVANE_LOG_FOLDER=logs KORVANE_PASSWORD=" + Quoted(kPassword) + " " + Quoted(KVQUOTE_PATH) + " --host " +
        m_simulator->Options().accountAddress + " --vendor-token " +
        Quoted(m_simulator->Data().Users().front().vendorTokens.front()) + " --user " + Quoted(m_simulator->Data().Users().front().login) +
        " --ca-file ca.pem --format csv --duration 30 >said 2>kvquote.err & } && pid=$! && "
        "exec 4<said && read -r header <&4 && "
        "grep 'Max core file size' /proc/$pid/limits >limits && tr '\\0' '\\n' </proc/$pid/environ >environ && "
        "kill -INT $pid && { cat <&4 >/dev/null; wait $pid; echo $? >status; }";
    ASSERT_EQ(Run(script), 0) << ReadWholeFile(m_folder / "kvquote.err");
    const std::string limits = ReadWholeFile(m_folder / "limits");
    EXPECT_NE(limits.find("Max core file size        0                    0"), std::string::npos) << limits;
    const std::string environment = ReadWholeFile(m_folder / "environ");
    // The kernel shows the environment block the process started with: the variable's name
    // stays there, its value is overwritten.
    EXPECT_EQ(environment.find(kPassword), std::string::npos);
    EXPECT_NE(environment.find("KORVANE_PASSWORD=\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("KORVANE_LOG_FOLDER=logs"), std::string::npos) << "the environment was read";
    EXPECT_EQ(ReadWholeFile(m_folder / "status"), "130\n") << ReadWholeFile(m_folder / "kvquote.err");
}

} // namespace
} // namespace Korvane

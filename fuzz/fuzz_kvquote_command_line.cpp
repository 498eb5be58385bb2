// kvquote's command line and password on untrusted text: the input holds a password file's
// contents, then the words of the command line, separated by zero bytes. The word "@pw" stands
// for the password file's path and "@none" for a path where nothing is. A command line that
// parses has its host judged, its line format named and its password read as kvquote reads it:
// from the file when one is named, else from KORVANE_PASSWORD (the contents again), which must
// come back whole and be gone from the environment afterwards.
#include "platform/Process.h"
#include "tools/kvquote/CommandLine.h"
#include "tools/kvquote/FailureAdvice.h"
#include "tools/kvquote/PasswordSource.h"
#include "tools/kvquote/PriceLines.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Korvane;
using namespace Korvane::kvquote;

namespace {

const std::string& PasswordFilePath()
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kv-fuzz-password-" + std::to_string(platform::ProcessId()))).string();
    return path;
}

void Check(bool condition)
{
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> pieces;
    const std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t start = 0;;) {
        const size_t end = input.find('\0', start);
        pieces.push_back(input.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const std::string contents = pieces.front();
    std::ofstream(PasswordFilePath(), std::ios::binary | std::ios::trunc) << contents;

    std::vector<std::string> words{"kvquote"};
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i] == "@pw") {
            words.push_back(PasswordFilePath());
        } else if (pieces[i] == "@none") {
            words.push_back(PasswordFilePath() + "-absent");
        } else {
            words.push_back(pieces[i]);
        }
    }
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);

    Options options;
    std::ostringstream out;
    std::ostringstream err;
    const std::optional<int> status = ParseCommandLine(static_cast<int>(words.size()), argv.data(), options, out, err);
    if (status) {
        Check(*status == ExitOk || *status == ExitUsage);
        std::filesystem::remove(PasswordFilePath());
        return 0;
    }
    Check(options.simulate || (!options.host.empty() && !options.vendorToken.empty() && !options.user.empty()));
    if (!options.host.empty()) {
        (void)HostProblem(options.host);
        (void)ExplainServiceFailure(ServiceFailure{contents, 0, 0}, options.host);
    }
    if (!options.format.empty()) Check(LineFormatNamed(options.format).has_value());

    std::string password;
    if (!options.passwordFile.empty()) {
        if (ReadPassword("kvquote", options.passwordFile, options.user, password, err) && options.passwordFile == PasswordFilePath()) {
            // The first line, without its CR.
            std::string line = contents.substr(0, contents.find('\n'));
            if (!line.empty() && line.back() == '\r') line.pop_back();
            Check(password == line);
        }
    } else {
        ::setenv("KORVANE_PASSWORD", contents.c_str(), 1);
        Check(ReadPassword("kvquote", options.passwordFile, options.user, password, err));
        Check(password == contents);
        Check(std::getenv("KORVANE_PASSWORD") == nullptr);
    }
    std::filesystem::remove(PasswordFilePath());
    return 0;
}

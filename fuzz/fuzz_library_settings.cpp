// The library's settings as the environment gives them, on untrusted text: each input holds
// the values of KORVANE_MAX_ANSWER_BYTES, KORVANE_PASSWORD_KEY, KORVANE_CA_BUNDLE,
// KORVANE_LOG_FOLDER, KORVANE_SERVICE_NAMESPACE, KORVANE_EVENT_TOKEN, KORVANE_TOPBOOK_KEY,
// KORVANE_MARKER_WORD and XDG_STATE_HOME, in that order, separated by zero bytes, then an
// answer body; a value the input does not reach is unset, so the default applies. Each value
// then goes where the library uses it: the error-texts call (namespace, token, the answer
// bound), an HTTPS post (the CA bundle), the password cipher, the top-of-book marker and the
// log (its folder, and the per-user fallback). Folders stay inside a scratch folder of the
// run; the portal opener is left out, as its use starts a program.
#include "engine/TopBookMarker.h"
#include "platform/HttpsPost.h"
#include "platform/Process.h"
#include "support/HalException.h"
#include "support/HalLogger.h"
#include "webservice/Fingerprint.h"
#include "webservice/KVUserSettings.h"
#include "webservice/PasswordCipher.h"
#include "webservice/XercesRuntime.h"

#include <korvane/LibrarySettings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace Korvane;

namespace {

const char* const kVariables[] = {
    "KORVANE_MAX_ANSWER_BYTES", "KORVANE_PASSWORD_KEY", "KORVANE_CA_BUNDLE",  "KORVANE_LOG_FOLDER", "KORVANE_SERVICE_NAMESPACE",
    "KORVANE_EVENT_TOKEN",      "KORVANE_TOPBOOK_KEY",  "KORVANE_MARKER_WORD", "XDG_STATE_HOME",
};
constexpr size_t kLogFolder = 3;
constexpr size_t kStateHome = 8;

const std::filesystem::path& Scratch()
{
    static const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kv-fuzz-settings-" + std::to_string(platform::ProcessId()));
    return folder;
}

// The scratch folder of one input, with a plain file in it, so a folder value can run through
// a file; removed at the end of the input.
void MakeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
    std::filesystem::create_directories(Scratch(), ignored);
    std::ofstream(Scratch() / "file") << "x";
}

void RemoveScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
}

// A folder value kept inside the scratch folder; empty for one that climbs out of it.
std::string InsideScratch(const std::string& value)
{
    if (value.find("..") != std::string::npos) return {};
    return Scratch().string() + "/" + value;
}

void Check(bool condition)
{
    if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static XercesRuntime runtime;
    static const MachineFingerprint fingerprint = MachineFingerprint::Gather("fuzz_library_settings", "1.0.0.0");
    static const bool noProxy = ::setenv("no_proxy", "*", 1) == 0;
    (void)noProxy;

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    size_t start = 0;
    for (; values.size() < std::size(kVariables); ) {
        const size_t end = input.find('\0', start);
        if (end == std::string::npos) break;
        values.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    const std::string body = start <= input.size() && values.size() == std::size(kVariables) ? input.substr(start) : std::string();
    for (size_t i = 0; i < std::size(kVariables); ++i) {
        std::string value = i < values.size() ? values[i] : std::string();
        const bool given = i < values.size();
        if (given && (i == kLogFolder || i == kStateHome)) value = InsideScratch(value);
        if (given && !(value.empty() && (i == kLogFolder || i == kStateHome))) {
            ::setenv(kVariables[i], value.c_str(), 1);
        } else {
            ::unsetenv(kVariables[i]);
        }
    }
    if (std::getenv("XDG_STATE_HOME") == nullptr) ::setenv("XDG_STATE_HOME", Scratch().c_str(), 1);
    MakeScratch();

    // The error-texts call: the namespace and the token into the request, the answer bound on
    // the answer (as the HTTPS exchange applies it).
    {
        KVUserSettings settings(fingerprint, "https://127.0.0.1:1869/zorv/RuruZuroda.asmx");
        settings.SetTransportForTesting([&body](const platform::HttpsPostRequest& request) {
            platform::HttpsPostAnswer answer;
            Check(request.maxAnswerBytes > 0);
            if (body.size() > request.maxAnswerBytes) {
                answer.result = platform::HttpsPostResult::AnswerTooLarge;
                return answer;
            }
            answer.result = platform::HttpsPostResult::Ok;
            answer.httpStatus = 200;
            answer.body = body;
            return answer;
        });
        try {
            settings.GetEventDescriptions();
            settings.GetStatus();
        } catch (HalException* exception) {
            std::unique_ptr<HalException> owned(exception);
        }
    }

    // The CA bundle on a real exchange, to a port where nothing answers.
    {
        platform::HttpsPostRequest request;
        request.url = "https://127.0.0.1:9/zorv/RuruZuroda.asmx";
        request.caBundle = LibrarySettings::Get(SettingName::CaBundle);
        request.connectTimeoutMs = 200;
        request.deadlineMs = 500;
        (void)platform::HttpsPost(request);
    }

    // The password cipher: a usable key takes a password there and back.
    {
        const std::string password = "fuzz-password-\xC3\xA9";
        const std::string enciphered = EncipherPassword(password);
        PasswordKeyBytes key{};
        Check(enciphered.empty() != PasswordKeyFromSettings(key));
        std::string deciphered;
        if (!enciphered.empty()) Check(DecipherPassword(enciphered, deciphered) && deciphered == password);
    }

    // The top-of-book marker: one built under the key and word in force is recognised by them;
    // the body is tested as a marker file.
    {
        const std::string key = engine::ConfiguredTopBookKey();
        const std::string word = engine::ConfiguredMarkerWord();
        const std::vector<uint8_t> marker = engine::BuildTopBookMarker(key, word);
        if (!marker.empty()) Check(engine::IsTopBookMarker(marker, key, word));
        (void)engine::IsTopBookMarker(std::vector<uint8_t>(body.begin(), body.end()), key, word);
    }

    // The log: its folder (made owner-only), or the per-user folder when it cannot be written.
    {
        HalLogger* logger = HalLogger::Instance("fuzz_library_settings", Scratch().string());
        logger->LogWarning("settings from the environment");
        logger->Flush();
        HalLogger::Release();
    }
    RemoveScratch();
    return 0;
}

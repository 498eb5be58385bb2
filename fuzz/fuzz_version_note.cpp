// The executable's version note on untrusted bytes: the platform walks the ELF header and the
// section table of the file and reads the note, the engine decodes it; any file gives a
// version or an empty text.
#include "engine/AppVersionText.h"
#include "platform/Process.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("kv-fuzz-version-" + std::to_string(platform::ProcessId()))).string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string version = engine::AppVersionOfFile(path);
    // Four numbers of up to ten digits and three dots, or nothing.
    if (version.size() > 43) std::abort();
    return 0;
}

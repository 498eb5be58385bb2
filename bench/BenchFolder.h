// A temporary folder of one benchmark run (the log folder and the CA file the simulator
// writes, and the client trusts, both lie in it), and a loopback address of the run's own.
#pragma once

#include "platform/Process.h"

#include <korvane/LibrarySettings.h>

#include <filesystem>
#include <string>

namespace Korvane::bench {

// A loopback address of this process's own, so benchmarks that run at once never meet; host
// is its last number, one per benchmark program. Each program takes --address to use a given
// one instead (a benchmark that needs several uses the addresses after it).
inline std::string BenchLoopbackAddress(unsigned host)
{
    const unsigned pid = static_cast<unsigned>(platform::ProcessId());
    return "127." + std::to_string(1 + (pid >> 8) % 254) + "." + std::to_string(pid % 256) + "." + std::to_string(host);
}

// The CA file of a folder made by PrepareBenchFolder.
inline std::string BenchCaFile(const std::filesystem::path& folder)
{
    return (folder / "ca.pem").string();
}

// Creates the folder and points the log folder and CA bundle settings into it.
inline std::filesystem::path PrepareBenchFolder(const std::string& name)
{
    const auto folder = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(platform::ProcessId()));
    std::filesystem::create_directories(folder);
    LibrarySettings::Set(SettingName::LogFolder, (folder / "logs").string());
    LibrarySettings::Set(SettingName::CaBundle, BenchCaFile(folder));
    return folder;
}

} // namespace Korvane::bench

// A fresh folder under the system's temporary directory, removed with everything in it when
// the test ends.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Process.h"

namespace Korvane::testing {

class TempFolder {
public:
    TempFolder()
    {
        static std::atomic<unsigned> counter{0};
        // The process id keeps parallel programs apart and the atomic counter keeps threads apart:
        // process 4242 gets korvane-test-4242-0, then korvane-test-4242-1.
        m_path = std::filesystem::temp_directory_path() /
                 ("korvane-test-" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++));
        // Process ids come round again, so a killed run may have left this very name behind with
        // files in it.
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder()
    {
        // With an error code the removal reports failure without throwing, which in a destructor
        // would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy's destructor would delete the folder under the original.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace Korvane::testing

// kvtopbook: writes and checks top-of-book marker files for the configured top-book key and
// marker word (settings TOPBOOK_KEY and MARKER_WORD, e.g. from KORVANE_TOPBOOK_KEY).
//
//   kvtopbook write <file>   write a marker file (normally <library folder>/KVTopBook.dat)
//   kvtopbook check <file>   say whether the file switches top-of-book mode on (exit 0) or not (exit 1)
//   kvtopbook --version      the program's name and the library's version
#include "engine/TopBookMarker.h"
#include "generated/ToolVersion.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int Usage()
{
    std::cerr << "usage: kvtopbook write <file>\n"
                 "       kvtopbook check <file>\n"
                 "       kvtopbook --version\n"
                 "The key and marker word come from the TOPBOOK_KEY and MARKER_WORD settings\n"
                 "(environment KORVANE_TOPBOOK_KEY, KORVANE_MARKER_WORD).\n";
    return 2;
}

int Write(const std::string& path)
{
    std::vector<uint8_t> marker =
        Korvane::engine::BuildTopBookMarker(Korvane::engine::ConfiguredTopBookKey(), Korvane::engine::ConfiguredMarkerWord());
    if (marker.empty()) {
        std::cerr << "kvtopbook: the top-book key must be 32 characters and the marker word not empty\n";
        return 2;
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(marker.data()), static_cast<std::streamsize>(marker.size()));
    if (!file) {
        std::cerr << "kvtopbook: cannot write " << path << "\n";
        return 2;
    }
    std::cout << "wrote " << path << " (" << marker.size() << " bytes)\n";
    return 0;
}

int Check(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::cout << path << ": no such file; top-of-book mode off\n";
        return 1;
    }
    std::vector<uint8_t> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    bool on = Korvane::engine::IsTopBookMarker(contents, Korvane::engine::ConfiguredTopBookKey(),
                                               Korvane::engine::ConfiguredMarkerWord());
    std::cout << path << ": top-of-book mode " << (on ? "on" : "off") << "\n";
    return on ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::string(argv[1]) == "--version") {
        std::cout << Korvane::ToolVersionLine("kvtopbook") << "\n";
        return 0;
    }
    if (argc != 3) return Usage();
    const std::string command = argv[1];
    if (command == "write") return Write(argv[2]);
    if (command == "check") return Check(argv[2]);
    return Usage();
}

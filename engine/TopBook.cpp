// Top-of-book mode: a valid marker file beside the library restricts prices to the best
// level of each side for the engine's lifetime.
#include <korvane/PriceEngine.h>

#include "engine/EngineConstants.h"
#include "engine/TopBookMarker.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace Korvane {

bool CPriceEngineClass::CheckForTopBookOnly()
{
    const std::string path = GetModuleDirectory() + engine::kTopBookFileName;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::vector<uint8_t> contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return engine::IsTopBookMarker(contents, engine::ConfiguredTopBookKey(), engine::ConfiguredMarkerWord());
}

} // namespace Korvane

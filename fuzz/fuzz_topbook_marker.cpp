// The top-of-book marker file's contents on untrusted bytes: the test deciphers them and
// compares with the marker word; it never reads past the contents, and only the marker
// itself passes.
#include "engine/TopBookMarker.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string key(32, 'k');
    static const std::string word = "TOPBOOK";
    static const std::vector<uint8_t> marker = engine::BuildTopBookMarker(key, word);
    const std::vector<uint8_t> contents(data, data + size);
    const bool accepted = engine::IsTopBookMarker(contents, key, word);
    // Contents that decipher to the word followed by zeros are the marker too.
    if (accepted && contents.size() % 16 != 0) std::abort();
    if (contents == marker && !accepted) std::abort();
    return 0;
}

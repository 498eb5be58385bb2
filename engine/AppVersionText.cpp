/*
 * Turns the version note embedded in an executable into dotted text; input that is missing, too
 * short or of another kind ends as an empty string, not as an error.
 */
#include "engine/AppVersionText.h"

#include "platform/ElfSection.h"

#include <korvane/AppVersion.h>

#include <cstring>

namespace Korvane::engine {
namespace {

// A note section larger than this holds something else; it is not read.
constexpr size_t kLargestNoteSection = 4096;

} // namespace

std::string AppVersionText(const std::vector<unsigned char>& noteSection)
{
    // Refuses a section shorter than the 36-byte note, since the copy below would read past its
    // end. Bytes after the note are ignored.
    if (noteSection.size() < sizeof(AppVersionNote)) return {};
    AppVersionNote note{};
    std::memcpy(&note, noteSection.data(), sizeof(note));
    // The compare spans 8 bytes, so the name's closing null must match too.
    if (note.nameSize != 8 || note.descriptorSize != 16 || note.type != KORVANE_APP_VERSION_NOTE_TYPE ||
        std::memcmp(note.name, "Korvane", 8) != 0) {
        return {};
    }
    return std::to_string(note.version[0]) + "." + std::to_string(note.version[1]) + "." +
           std::to_string(note.version[2]) + "." + std::to_string(note.version[3]);
}

std::string AppVersionOfFile(const std::string& path)
{
    const auto section = platform::ReadElfSection(path, KORVANE_APP_VERSION_SECTION, kLargestNoteSection);
    return section ? AppVersionText(*section) : std::string();
}

} // namespace Korvane::engine

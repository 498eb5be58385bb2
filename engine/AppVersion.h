// Embeds the client application's file version in its executable, where the price engine
// reads it at construction. Write once, at namespace scope in one source file of the
// application:
//
//     KORVANE_APP_VERSION(3, 1, 0, 204)
//
// An executable without it reports an empty version text.
#pragma once

#include <cstdint>

namespace Korvane {

// The layout of an ELF note: sizes, type, the owner name padded to 4 bytes, then the four
// parts of the version (major, minor, build, revision).
struct AppVersionNote {
    uint32_t nameSize;
    uint32_t descriptorSize;
    uint32_t type;
    char name[8];
    uint32_t version[4];
};

} // namespace Korvane

#define KORVANE_APP_VERSION_SECTION ".note.korvane.appversion"
#define KORVANE_APP_VERSION_NOTE_TYPE 0x4B560001u

#define KORVANE_APP_VERSION(major, minor, build, revision)                                         \
    extern "C" __attribute__((used, section(KORVANE_APP_VERSION_SECTION), aligned(4)))            \
    const ::Korvane::AppVersionNote korvane_app_version_note = {                                  \
        8u, 16u, KORVANE_APP_VERSION_NOTE_TYPE, "Korvane",                                        \
        {(uint32_t)(major), (uint32_t)(minor), (uint32_t)(build), (uint32_t)(revision)}};

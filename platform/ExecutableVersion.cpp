/*
 * Finds the version note's section by name in an ELF file and turns the note into dotted text. The
 * path runs from the header through the section table and the name table to the note, and a step
 * that fails gives an empty string. The first section of that name decides, even when its note is
 * then rejected.
 */
#include "platform/ExecutableVersion.h"

#include <korvane/AppVersion.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <vector>

namespace Korvane::platform {
namespace {

bool ReadAt(std::ifstream& file, uint64_t offset, void* target, size_t size)
{
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
    return static_cast<size_t>(file.gcount()) == size;
}

std::string FormatNote(const AppVersionNote& note)
{
    // Eight bytes cover the seven letters and the closing zero, so a name such as "Korvane2"
    // fails.
    if (note.nameSize != 8 || note.descriptorSize != 16 || note.type != KORVANE_APP_VERSION_NOTE_TYPE ||
        std::memcmp(note.name, "Korvane", 8) != 0) {
        return {};
    }
    return std::to_string(note.version[0]) + "." + std::to_string(note.version[1]) + "." +
           std::to_string(note.version[2]) + "." + std::to_string(note.version[3]);
}

} // namespace

std::string ReadExecutableVersion(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};

    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, &header, sizeof(header))) return {};
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return {};
    // The entry size must match the struct the table is read into, and the name table's index must
    // lie inside the table, because it is used as a subscript below.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) return {};

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return {};

    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > (1u << 24)) return {};
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!ReadAt(file, names.sh_offset, nameTable.data(), names.sh_size)) return {};

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size) continue;
        if (std::strcmp(&nameTable[section.sh_name], KORVANE_APP_VERSION_SECTION) != 0) continue;
        // A longer section passes, and only the note at its start is read.
        if (section.sh_size < sizeof(AppVersionNote)) return {};
        AppVersionNote note{};
        if (!ReadAt(file, section.sh_offset, &note, sizeof(note))) return {};
        return FormatNote(note);
    }
    return {};
}

} // namespace Korvane::platform

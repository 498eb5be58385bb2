/*
 * Walks from the ELF header to the section table, then to the table of section names, and copies
 * out the first section whose name matches. Counts, indexes and sizes come from the file, so they
 * are bounded before they are used. The first step that fails ends the call with nothing.
 */
#include "platform/ElfSection.h"

#include <cstring>
#include <elf.h>
#include <fstream>

namespace Korvane::platform {
namespace {

bool ReadAt(std::ifstream& file, uint64_t offset, void* target, size_t size)
{
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(static_cast<char*>(target), static_cast<std::streamsize>(size));
    // A short read, as for an offset past the end of the file, counts as a failure.
    return static_cast<size_t>(file.gcount()) == size;
}

} // namespace

std::optional<std::vector<unsigned char>> ReadElfSection(const std::string& path, const std::string& name, size_t maxSize)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;

    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, &header, sizeof(header))) return std::nullopt;
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64) return std::nullopt;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
        return std::nullopt;
    }

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    if (!ReadAt(file, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return std::nullopt;

    const Elf64_Shdr& names = sections[header.e_shstrndx];
    if (names.sh_size == 0 || names.sh_size > (1u << 24)) return std::nullopt;
    // The extra zero ends the last name even when the file's table does not.
    std::vector<char> nameTable(names.sh_size + 1, '\0');
    if (!ReadAt(file, names.sh_offset, nameTable.data(), names.sh_size)) return std::nullopt;

    for (const Elf64_Shdr& section : sections) {
        if (section.sh_name >= names.sh_size) continue;
        if (name != &nameTable[section.sh_name]) continue;
        // Checked before the allocation, whose size the file would otherwise choose.
        if (section.sh_size > maxSize) return std::nullopt;
        std::vector<unsigned char> bytes(section.sh_size);
        if (!bytes.empty() && !ReadAt(file, section.sh_offset, bytes.data(), bytes.size())) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}

} // namespace Korvane::platform

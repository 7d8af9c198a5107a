// Exported names of a plug-in, read from its ELF dynamic symbol table with
// the bounded reader (the file is outside input).
#include <elf.h>
#include <string.h>

#include "plat_cursor.h"
#include "yfw_dispatch.h"

namespace yfw {

// Copies the ELF header and section header table out of the image, then takes the first SHT_DYNSYM
// section and the string table it links to. Names of its defined symbols are appended to *names,
// which is not cleared first. A false return sets *err and leaves *names as it was.
bool elf_exported_names(const unsigned char *image, size_t len, std::vector<std::string> *names, std::string *err)
{
    plat_cursor c;
    cursor_init(&c, image, len);
    const uint8_t *eh;
    if (cursor_get_span(&c, &eh, sizeof(Elf64_Ehdr)) != 0) {
        *err = "not an ELF file";
        return false;
    }
    Elf64_Ehdr h;
    memcpy(&h, eh, sizeof h);
    if (memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_shentsize != sizeof(Elf64_Shdr)) {
        *err = "not a 64-bit ELF file";
        return false;
    }
    uint64_t shend = (uint64_t)h.e_shoff + (uint64_t)h.e_shnum * sizeof(Elf64_Shdr);
    if (h.e_shoff == 0 || shend > len) {
        *err = "section headers out of the file";
        return false;
    }
    std::vector<Elf64_Shdr> sh(h.e_shnum);
    memcpy(sh.data(), image + h.e_shoff, (size_t)h.e_shnum * sizeof(Elf64_Shdr));
    for (const Elf64_Shdr &s : sh) {
        if (s.sh_type != SHT_DYNSYM)
            continue;
        if (s.sh_link >= sh.size() || s.sh_entsize != sizeof(Elf64_Sym)) {
            *err = "bad dynamic symbol table";
            return false;
        }
        const Elf64_Shdr &str = sh[s.sh_link];
        if ((uint64_t)s.sh_offset + s.sh_size > len || (uint64_t)str.sh_offset + str.sh_size > len) {
            *err = "symbol table out of the file";
            return false;
        }
        const char *strtab = (const char *)image + str.sh_offset;
        // A partial last entry is ignored: with 24-byte symbols and sh_size 50, offsets 0 and 24
        // are read and 48 is not.
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            memcpy(&sym, image + s.sh_offset + off, sizeof sym);
            // Undefined symbols are imports. The st_name test also keeps the subtraction below
            // from wrapping.
            if (sym.st_shndx == SHN_UNDEF || sym.st_name >= str.sh_size)
                continue;
            // With a 10-byte string table and st_name 7 the scan covers 3 bytes, so n == 3 means
            // no terminator was found.
            size_t n = strnlen(strtab + sym.st_name, str.sh_size - sym.st_name);
            if (n == str.sh_size - sym.st_name)
                continue;  // unterminated name
            names->emplace_back(strtab + sym.st_name, n);
        }
        return true;
    }
    *err = "no dynamic symbol table";
    return false;
}

}  // namespace yfw

// Reads a statically linked little-endian MIPS ELF and lays its loadable segments out as one flat image from the
// lowest to the highest file-backed address. Shared by the PS-X EXE packer and the BIOS image packer.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace elf_flat {

struct Image {
    uint32_t entry = 0;
    uint32_t base = 0;       // lowest loaded address
    uint32_t mem_end = 0;    // end of the highest segment in memory (BSS included)
    std::vector<uint8_t> bytes;  // base .. highest file-backed address
};

[[noreturn]] inline void fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), what.c_str());
    std::exit(1);
}

inline uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t rd16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

inline Image load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "cannot open");
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf.size() < 52 || std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0) fail(path, "not an ELF file");
    if (elf[4] != 1 || elf[5] != 1) fail(path, "offset 4: not a 32-bit little-endian ELF");
    if (rd16(elf, 18) != 8) fail(path, "offset 18: e_machine is not MIPS");
    uint32_t phoff = rd32(elf, 28);
    uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    if (phentsize < 32 || uint64_t(phoff) + uint64_t(phentsize) * phnum > elf.size())
        fail(path, "offset 28: program headers lie outside the file");
    struct Seg {
        uint32_t offset, vaddr, filesz, memsz;
    };
    std::vector<Seg> segs;
    for (unsigned i = 0; i < phnum; i++) {
        size_t ph = phoff + size_t(i) * phentsize;
        if (rd32(elf, ph) != 1) continue;  // PT_LOAD only
        Seg s{rd32(elf, ph + 4), rd32(elf, ph + 8), rd32(elf, ph + 16), rd32(elf, ph + 20)};
        if (s.memsz == 0) continue;
        if (uint64_t(s.offset) + s.filesz > elf.size())
            fail(path, "program header " + std::to_string(i) + ": segment data lies outside the file");
        segs.push_back(s);
    }
    if (segs.empty()) fail(path, "no loadable segment");
    Image img;
    img.entry = rd32(elf, 24);
    img.base = UINT32_MAX;
    uint32_t file_hi = 0;
    for (const Seg& s : segs) {
        img.base = std::min(img.base, s.vaddr);
        if (s.filesz) file_hi = std::max(file_hi, s.vaddr + s.filesz);
        img.mem_end = std::max(img.mem_end, s.vaddr + s.memsz);
    }
    if (file_hi <= img.base) fail(path, "no file-backed data");
    if (file_hi - img.base > 0x800000) fail(path, "image larger than 8 MiB");
    img.bytes.assign(file_hi - img.base, 0);
    for (const Seg& s : segs)
        if (s.filesz) std::memcpy(&img.bytes[s.vaddr - img.base], &elf[s.offset], s.filesz);
    return img;
}

// Addresses of the code symbols of an ELF: functions, and global labels in executable sections (assembler entry
// points carry no type). Sorted, without duplicates.
inline std::vector<uint32_t> code_symbols(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "cannot open");
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf.size() < 52 || std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0) fail(path, "not an ELF file");
    const uint32_t shoff = rd32(elf, 32);
    const uint16_t shentsize = rd16(elf, 46), shnum = rd16(elf, 48);
    if (shnum == 0) return {};
    if (shentsize < 40 || uint64_t(shoff) + uint64_t(shentsize) * shnum > elf.size())
        fail(path, "offset 32: section headers lie outside the file");
    auto sh = [&](uint32_t i, uint32_t field) { return rd32(elf, shoff + size_t(i) * shentsize + field); };
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < shnum; i++) {
        if (sh(i, 4) != 2) continue;  // SHT_SYMTAB
        const uint32_t off = sh(i, 16), size = sh(i, 20), entsize = sh(i, 36);
        if (entsize < 16 || uint64_t(off) + size > elf.size())
            fail(path, "section " + std::to_string(i) + ": symbol table lies outside the file");
        for (uint32_t at = off; at + 16 <= off + size; at += entsize) {
            const uint32_t value = rd32(elf, at + 4);
            const uint8_t info = elf[at + 12];
            const uint16_t shndx = rd16(elf, at + 14);
            if (shndx == 0 || shndx >= shnum) continue;  // undefined, absolute or common
            const bool exec = (sh(shndx, 8) & 4u) != 0;  // SHF_EXECINSTR
            const uint8_t type = info & 15, bind = info >> 4;
            if (exec && (type == 2 || (type == 0 && bind == 1))) out.push_back(value);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

inline void write_atomically(const std::string& path, const void* data, size_t size) {
    std::string tmp = path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o.write(static_cast<const char*>(data), std::streamsize(size))) fail(path, "write failed");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) fail(path, "rename failed");
}

}  // namespace elf_flat

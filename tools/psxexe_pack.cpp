// psxexe_pack: turns a statically linked little-endian MIPS ELF (our guest programs and BIOS parts) into a PS-X EXE.
// The loadable segments are laid out as one flat image from the lowest to the highest file-backed address; memory
// beyond the file-backed part of the last segment becomes the BSS the loader clears.
//
//   psxexe_pack <in.elf> <out.exe> [--stack 0x801FFF00] [--marker "text"]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kHeaderSize = 2048;

uint32_t rd32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t rd16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

[[noreturn]] void fail(const std::string& file, const std::string& what) {
    std::fprintf(stderr, "psxexe_pack: %s: %s\n", file.c_str(), what.c_str());
    std::exit(1);
}

struct Segment {
    uint32_t offset, vaddr, filesz, memsz;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: psxexe_pack <in.elf> <out.exe> [--stack ADDR] [--marker TEXT]\n");
        return 2;
    }
    std::string in_path = argv[1], out_path = argv[2];
    uint32_t stack_base = 0x801FFF00u;
    std::string marker = "Vexlan guest program";
    for (int i = 3; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--stack")) stack_base = uint32_t(std::strtoul(argv[i + 1], nullptr, 0));
        else if (!std::strcmp(argv[i], "--marker")) marker = argv[i + 1];
        else fail(in_path, std::string("unknown option ") + argv[i]);
    }

    std::ifstream in(in_path, std::ios::binary);
    if (!in) fail(in_path, "cannot open");
    std::vector<uint8_t> elf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (elf.size() < 52 || std::memcmp(elf.data(), "\x7F" "ELF", 4) != 0) fail(in_path, "not an ELF file");
    if (elf[4] != 1 || elf[5] != 1) fail(in_path, "offset 4: not a 32-bit little-endian ELF");
    if (rd16(elf, 18) != 8) fail(in_path, "offset 18: e_machine is not MIPS");
    uint32_t entry = rd32(elf, 24), phoff = rd32(elf, 28);
    uint16_t phentsize = rd16(elf, 42), phnum = rd16(elf, 44);
    if (phentsize < 32 || uint64_t(phoff) + uint64_t(phentsize) * phnum > elf.size())
        fail(in_path, "offset 28: program headers lie outside the file");

    std::vector<Segment> segs;
    for (unsigned i = 0; i < phnum; i++) {
        size_t ph = phoff + size_t(i) * phentsize;
        if (rd32(elf, ph) != 1) continue;  // PT_LOAD only
        Segment s{rd32(elf, ph + 4), rd32(elf, ph + 8), rd32(elf, ph + 16), rd32(elf, ph + 20)};
        if (s.memsz == 0) continue;
        if (uint64_t(s.offset) + s.filesz > elf.size())
            fail(in_path, "program header " + std::to_string(i) + ": segment data lies outside the file");
        segs.push_back(s);
    }
    if (segs.empty()) fail(in_path, "no loadable segment");

    uint32_t lo = UINT32_MAX, file_hi = 0, mem_hi = 0;
    for (const Segment& s : segs) {
        lo = std::min(lo, s.vaddr);
        if (s.filesz) file_hi = std::max(file_hi, s.vaddr + s.filesz);
        mem_hi = std::max(mem_hi, s.vaddr + s.memsz);
    }
    if (file_hi <= lo) fail(in_path, "no file-backed data");
    // The image is padded to whole 2 KiB sectors, as discs store it.
    uint32_t text_size = ((file_hi - lo) + kHeaderSize - 1) & ~(kHeaderSize - 1);
    if (text_size > 0x800000) fail(in_path, "image larger than 8 MiB");

    std::vector<uint8_t> out(kHeaderSize + text_size, 0);
    for (const Segment& s : segs)
        if (s.filesz) std::memcpy(&out[kHeaderSize + (s.vaddr - lo)], &elf[s.offset], s.filesz);

    std::memcpy(out.data(), "PS-X EXE", 8);
    wr32(out, 0x10, entry);
    wr32(out, 0x18, lo);
    wr32(out, 0x1C, text_size);
    uint32_t bss_start = lo + text_size;
    wr32(out, 0x28, mem_hi > bss_start ? bss_start : 0);
    wr32(out, 0x2C, mem_hi > bss_start ? mem_hi - bss_start : 0);
    wr32(out, 0x30, stack_base);
    std::memcpy(&out[0x4C], marker.data(), std::min<size_t>(marker.size(), 0x7E0 - 0x4C - 1));

    std::string tmp = out_path + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        if (!o.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size())))
            fail(out_path, "write failed");
    }
    if (std::rename(tmp.c_str(), out_path.c_str()) != 0) fail(out_path, "rename failed");
    return 0;
}

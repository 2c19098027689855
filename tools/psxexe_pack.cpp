// psxexe_pack: turns a statically linked little-endian MIPS ELF (our guest programs) into a PS-X EXE. Memory beyond
// the file-backed part of the image becomes the BSS the loader clears.
//
//   psxexe_pack <in.elf> <out.exe> [--stack 0x801FFF00] [--marker "text"]
#include <cstring>
#include <string>
#include <vector>

#include "elf_flat.h"

namespace {

constexpr uint32_t kHeaderSize = 2048;

void wr32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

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
        else elf_flat::fail(in_path, std::string("unknown option ") + argv[i]);
    }
    elf_flat::Image img = elf_flat::load(in_path);
    // The image is padded to whole 2 KiB sectors, as discs store it.
    uint32_t text_size = (uint32_t(img.bytes.size()) + kHeaderSize - 1) & ~(kHeaderSize - 1);

    std::vector<uint8_t> out(kHeaderSize + text_size, 0);
    std::memcpy(&out[kHeaderSize], img.bytes.data(), img.bytes.size());
    std::memcpy(out.data(), "PS-X EXE", 8);
    wr32(out, 0x10, img.entry);
    wr32(out, 0x18, img.base);
    wr32(out, 0x1C, text_size);
    uint32_t bss_start = img.base + text_size;
    wr32(out, 0x28, img.mem_end > bss_start ? bss_start : 0);
    wr32(out, 0x2C, img.mem_end > bss_start ? img.mem_end - bss_start : 0);
    wr32(out, 0x30, stack_base);
    std::memcpy(&out[0x4C], marker.data(), std::min<size_t>(marker.size(), 0x7E0 - 0x4C - 1));
    elf_flat::write_atomically(out_path, out.data(), out.size());
    return 0;
}

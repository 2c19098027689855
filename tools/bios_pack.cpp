// bios_pack: builds the 512 KiB ROM image of the project's own BIOS from its ROM, kernel and shell ELFs, and the
// section map the translator reads with it: where each stretch of the image runs, and the code symbols that seed
// its functions.
//
//   bios_pack <rom.elf> <kernel.elf> <shell.elf> <out.bin> <out.map>
#include <string>
#include <vector>

#include "../bios/openbios_layout.h"
#include "elf_flat.h"

namespace {

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

uint32_t padded(size_t size) { return (uint32_t(size) + 3) & ~3u; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: bios_pack <rom.elf> <kernel.elf> <shell.elf> <out.bin> <out.map>\n");
        return 2;
    }
    elf_flat::Image rom_code = elf_flat::load(argv[1]);
    elf_flat::Image kernel = elf_flat::load(argv[2]);
    elf_flat::Image shell = elf_flat::load(argv[3]);
    if (rom_code.base != OPENBIOS_ROM_RESET) elf_flat::fail(argv[1], "ROM routines not linked at 0xBFC00000");
    if (kernel.base != OPENBIOS_KERNEL_RAM) elf_flat::fail(argv[2], "kernel not linked at its physical address 0x500");
    if ((shell.base & 0x1FFFFFFFu) != OPENBIOS_SHELL_RAM) elf_flat::fail(argv[3], "shell not linked at 0x80030000");
    if (rom_code.bytes.size() > OPENBIOS_ROM_CODE_MAX) elf_flat::fail(argv[1], "ROM routines too large for their slot");
    if (kernel.bytes.size() > OPENBIOS_KERNEL_MAX) elf_flat::fail(argv[2], "kernel image too large for its ROM slot");
    if (shell.bytes.size() > OPENBIOS_SHELL_MAX) elf_flat::fail(argv[3], "shell image too large for its ROM slot");
    std::vector<uint32_t> rom_seeds = elf_flat::code_symbols(argv[1]);
    for (uint32_t fixed : {OPENBIOS_ROM_RESET, OPENBIOS_ROM_BEV_EXCEPTION, OPENBIOS_ROM_TTY_PUTCHAR, OPENBIOS_ROM_EXIT,
                           OPENBIOS_ROM_FATAL})
        if (std::find(rom_seeds.begin(), rom_seeds.end(), fixed) == rom_seeds.end())
            elf_flat::fail(argv[1], "no ROM routine at the fixed address " + std::to_string(fixed));

    const uint32_t kernel_size = padded(kernel.bytes.size()), shell_size = padded(shell.bytes.size());
    std::vector<uint8_t> rom(OPENBIOS_ROM_SIZE, 0);
    std::memcpy(rom.data(), rom_code.bytes.data(), rom_code.bytes.size());
    std::memcpy(&rom[OPENBIOS_KERNEL_ROM_OFF], kernel.bytes.data(), kernel.bytes.size());
    std::memcpy(&rom[OPENBIOS_SHELL_ROM_OFF], shell.bytes.data(), shell.bytes.size());
    const uint32_t table = OPENBIOS_ROM_COPY_TABLE - OPENBIOS_ROM_RESET;
    const uint32_t copies[6] = {OPENBIOS_ROM_RESET + OPENBIOS_KERNEL_ROM_OFF, kernel.base, kernel_size,
                                OPENBIOS_ROM_RESET + OPENBIOS_SHELL_ROM_OFF, shell.base, shell_size};
    for (int i = 0; i < 6; i++) put32(rom, table + 4 * i, copies[i]);
    elf_flat::write_atomically(argv[4], rom.data(), rom.size());

    std::string map;
    char line[160];
    map += "# Section map of the built-in BIOS image, written by tools/bios_pack for tools/mips2c.\n";
    map += "image OPENBIOS\n";
    auto section = [&](const char* kind, uint32_t run, uint32_t rom_off, uint32_t size,
                       const std::vector<uint32_t>& seeds) {
        std::snprintf(line, sizeof line, "section %s 0x%08X 0x%05X 0x%05X\n", kind, run, rom_off, size);
        map += line;
        for (uint32_t seed : seeds) {
            std::snprintf(line, sizeof line, "seed 0x%08X\n", seed);
            map += line;
        }
    };
    std::vector<uint32_t> kernel_seeds = elf_flat::code_symbols(argv[2]), shell_seeds = elf_flat::code_symbols(argv[3]);
    kernel_seeds.push_back(kernel.entry);
    shell_seeds.push_back(shell.entry);
    section("rom", OPENBIOS_ROM_RESET, 0, padded(rom_code.bytes.size()), rom_seeds);
    section("kernel", kernel.base, OPENBIOS_KERNEL_ROM_OFF, kernel_size, kernel_seeds);
    section("shell", shell.base, OPENBIOS_SHELL_ROM_OFF, shell_size, shell_seeds);
    std::snprintf(line, sizeof line,
                  "shell_entry 0x%08X\ndeliver_event_ret 0x%08X\nreplace 0x%08X\nreplace 0x%08X\nreplace 0x%08X\n",
                  shell.entry, OPENBIOS_DELIVER_EVENT_RET, OPENBIOS_ROM_TTY_PUTCHAR, OPENBIOS_ROM_EXIT,
                  OPENBIOS_ROM_FATAL);
    map += line;
    elf_flat::write_atomically(argv[5], map.data(), map.size());
    return 0;
}

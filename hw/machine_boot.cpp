// Bringing up the machine for the headless runner and the boot benchmark.
#include "hw/machine_boot.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "base/crc32.h"
#include "bios/openbios_layout.h"
#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/mdec/mdec.h"
#include "hw/sio/sio.h"
#include "hw/spu/spu.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"

namespace {
// The registered backend made from the image in the file: compiled code only runs on the exact image it was
// translated from. Null with `error` naming the file when there is none.
const PsxBiosBackend* backend_for_file(const char* path, std::string& error) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in) {
        error = std::string(path) + ": cannot open the BIOS image";
        return nullptr;
    }
    char text[160];
    if (size > PSX_BIOS_ROM_LIMIT - PSX_BIOS_ROM_BASE) {
        std::snprintf(text, sizeof text, ": no BIOS backend of this build was made from this file (%ju bytes, more "
                      "than a BIOS ROM holds)", size);
        error = path + std::string(text);
        return nullptr;
    }
    std::vector<uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size))) {
        error = std::string(path) + ": cannot read the BIOS image";
        return nullptr;
    }
    const uint32_t crc = crc32_compute(bytes.data(), bytes.size());
    if (const PsxBiosBackend* backend = psx_bios_find_image(size, crc)) return backend;
    std::snprintf(text, sizeof text, ": no BIOS backend of this build was made from this image (%ju bytes, CRC-32 "
                  "%08X)", size, crc);
    error = path + std::string(text);
    return nullptr;
}

}  // namespace

std::string psx_run_boot(CPUState& cpu, const char* bios_path) {
    std::string error;
    const PsxBiosBackend* backend = backend_for_file(bios_path, error);
    if (!backend) return error;
    memory_init(bios_path);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    dma_init();
    gpu_init();
    mdec_init();
    timers_init();
    sio_init();
    spu_init();
    cdrom_init(nullptr);
    interrupts_init();
    // Without a host audio pump, the sound sample events still bring the sound chip up to date so that its sound
    // RAM interrupt reaches I_STAT near its sample.
    psx_set_midframe_audio_pump(spu_catch_up);
    if (!psx_bios_activate(backend)) return std::string(bios_path) + ": the BIOS backend could not be activated";

    psx_boot_cpu_record(cpu);
    return "";
}

void psx_boot_cpu_record(CPUState& cpu) {
    std::memset(&cpu, 0, sizeof cpu);
    cpu.load_delay_reg = 32;
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    memory_set_sr_ptr(&cpu.cop0[12]);
    psx_irq_set_cause_ptr(&cpu.cop0[13]);
    cpu.pc = OPENBIOS_ROM_RESET;
    cpu.cop0[12] = PSX_SR_BEV;
}

void psx_run_side_load(const Vexlan::PS1Executable& exe) {
    const auto& h = exe.header;
    for (uint32_t off = 0; off + 4 <= exe.payload.size(); off += 4) {
        uint32_t word;
        std::memcpy(&word, &exe.payload[off], 4);
        psx_write_word(h.load_address + off, word);
    }
    const auto* header_bytes = reinterpret_cast<const uint8_t*>(&h);
    for (uint32_t off = 0; off < 0x40; off += 4) {
        uint32_t word;
        std::memcpy(&word, header_bytes + off, 4);
        psx_write_word(OPENBIOS_BOOT_HEADER + off, word);
    }
    psx_write_word(OPENBIOS_VAR_BOOT_EXE, OPENBIOS_BOOT_HEADER);
    // With translated game code linked in, RAM the program was written to holds code no native function was made
    // from, except where it is the translated program's own text. Without it the program is interpreted anyway.
    const uint32_t size = uint32_t(exe.payload.size()) & ~3u;
    uint32_t native_functions = 0;
    psx_game_dispatch_table(&native_functions);
    if (size == 0 || native_functions == 0) return;
    dirty_ram_mark_executable_range(h.load_address & 0x1FFFFFFFu & g_psx_ram_mask, size);
    psx_game_text_baseline();
}

// Services that title plugins drive the machine with: resident CD-ROM reads, guest calls (charged or not), host and
// CD-DMA writes of guest RAM, sound-chip sample banks, private voices and uploads, and PsyQ-style image loads into
// VRAM. Each checks its arguments and calls the subsystem that does the work. Code running only for the local view
// (a host-output scope) must not change the shared machine: every service but the two queries refuses there.
// Main thread only.
#include <cstdint>
#include <cstring>

#include "hw/cdrom/cdrom.h"
#include "hw/gpu/gpu.h"
#include "hw/spu/spu.h"
#include "mods/mod_plugin_services.h"
#include "mods/mod_runtime.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/dma.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kPhysicalMask = 0x1FFFFFFF;
constexpr uint32_t kLastMirror = 0xBFFFFFFF;
constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kMaxResidentSectors = 2097151;

bool in_scope() { return psx_mod_host_output_scope() != 0; }

// A range of main RAM in any mirror, wholly inside the installed size.
bool ram_range(uint32_t address, uint64_t bytes) {
    if (address > kLastMirror) return false;
    const uint64_t physical = address & kPhysicalMask;
    return physical + bytes <= g_psx_ram_size;
}

// The registers a guest call may change, put back afterwards.
struct SavedRegisters {
    uint32_t gpr[32];
    uint32_t pc, hi, lo;
};

uint32_t call_guest(CPUState* cpu, uint32_t address, uint32_t return_address, const uint32_t args[4]) {
    SavedRegisters saved;
    std::memcpy(saved.gpr, cpu->gpr, sizeof saved.gpr);
    saved.pc = cpu->pc;
    saved.hi = cpu->hi;
    saved.lo = cpu->lo;
    cpu->gpr[31] = return_address;
    for (int i = 0; i < 4; ++i) cpu->gpr[4 + i] = args[i];
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, address, return_address);
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, saved.gpr, sizeof saved.gpr);
    cpu->pc = saved.pc;
    cpu->hi = saved.hi;
    cpu->lo = saved.lo;
    psx_snapshot_host_call_end();
    return v0;
}

// The CPU record's load-timing fields (everything after the memory slow paths).
void copy_timing(CPUState& to, const CPUState& from) {
    to.muldiv_busy_until = from.muldiv_busy_until;
    to.gte_busy_until = from.gte_busy_until;
    std::memcpy(to.read_absorb, from.read_absorb, sizeof to.read_absorb);
    to.read_absorb_which = from.read_absorb_which;
    to.read_fudge = from.read_fudge;
    to.load_delay_reg = from.load_delay_reg;
    to.load_delay_absorb = from.load_delay_absorb;
}

// A guest call whose time is not charged up to `limit` cycles: the CPU record's timing is put back unless time
// thawed inside the section.
uint32_t call_guest_uncharged(CPUState* cpu, uint32_t address, uint32_t return_address, const uint32_t args[4],
                              uint64_t limit, int32_t* thawed, uint64_t* cycles) {
    if (thawed) *thawed = 0;
    if (cycles) *cycles = 0;
    if (in_scope() || !cpu) return 0;
    CPUState timing{};
    copy_timing(timing, *cpu);
    PsxCycleFreezeState section{};
    if (!psx_cycle_uncharged_begin(&section, limit)) return call_guest(cpu, address, return_address, args);
    const uint32_t v0 = call_guest(cpu, address, return_address, args);
    const uint64_t counted = psx_cycle_uncharged_counted();
    const bool uncharged = psx_cycle_uncharged_end(&section) != 0;
    if (cycles) *cycles = counted;
    if (uncharged) copy_timing(*cpu, timing);
    else if (thawed) *thawed = 1;
    return v0;
}

struct ResidentCopy {
    uint32_t address;
    const uint8_t* data;
    uint32_t bytes;
    int32_t lba;
};

int copy_resident(void* context) {
    const ResidentCopy& copy = *static_cast<const ResidentCopy*>(context);
    return psx_mod_dma_write_ram(copy.address, copy.data, copy.bytes, copy.lba);
}

constexpr uint32_t kSpuTransferAddress = 0x1F801DA6;
constexpr uint32_t kSpuControl = 0x1F801DAA;
constexpr uint32_t kSpuTransferMode = 0x0030;
constexpr uint32_t kSpuTransferDmaWrite = 0x0020;

}  // namespace

extern "C" {

int psx_mod_resident_cd_read(uint32_t address, const void* data, uint32_t lba, uint32_t count) {
    if (in_scope() || count == 0 || count > kMaxResidentSectors || !data || (address & 3)) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    ResidentCopy copy{address, bytes, count * kSectorBytes, int32_t(lba)};
    return cdrom_resident_complete_read(lba, count, bytes + uint64_t(count - 1) * kSectorBytes, copy_resident, &copy);
}

int psx_mod_resident_cd_sector(int32_t lba, const void* data) {
    if (in_scope()) return 0;
    return cdrom_resident_feed_sector(lba, static_cast<const uint8_t*>(data));
}

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t address, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (in_scope() || !cpu) return 0;
    const uint32_t args[4] = {a0, a1, a2, a3};
    return call_guest(cpu, address, return_address, args);
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t address, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit, int32_t* thawed) {
    const uint32_t args[4] = {a0, a1, a2, a3};
    return call_guest_uncharged(cpu, address, return_address, args, cycle_limit, thawed, nullptr);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t address, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t cycle_limit,
                                              int32_t* thawed, uint64_t* cycles) {
    const uint32_t args[4] = {a0, a1, a2, a3};
    return call_guest_uncharged(cpu, address, return_address, args, cycle_limit, thawed, cycles);
}

int psx_mod_dma_write_ram(uint32_t address, const void* data, uint32_t length, int32_t lba) {
    if (in_scope()) return 0;
    return dma_host_cdrom_write(address, data, length, lba);
}

int psx_mod_host_write_ram(uint32_t address, const void* data, uint32_t length) {
    if (in_scope() || (!data && length) || !ram_range(address, length)) return 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t at = 0;
    for (; at < length && ((address + at) & 3); ++at) psx_host_write_byte(address + at, bytes[at]);
    for (; length - at >= 4; at += 4)
        psx_host_write_word(address + at, uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                                              uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
    for (; at < length; ++at) psx_host_write_byte(address + at, bytes[at]);
    return 1;
}

int psx_mod_spu_sample_bank(uint32_t bank, const void* data, uint32_t length) {
    return in_scope() ? 0 : spu_register_sample_bank(bank, data, length);
}
uint32_t psx_mod_spu_sample_bank_epoch(void) { return spu_sample_bank_epoch(); }
int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank) {
    return in_scope() ? 0 : spu_bind_next_voice_bank(voice, bank);
}
int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const void* registers, uint32_t mode) {
    return in_scope() ? 0 : spu_private_voice_play(voice, bank, registers, mode);
}
void psx_mod_spu_private_voice_stop(uint32_t voice_mask) {
    if (!in_scope()) spu_private_voice_stop(voice_mask);
}
int psx_mod_spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right) {
    return in_scope() ? 0 : spu_private_voice_volume(voice, left, right);
}
uint32_t psx_mod_spu_private_voice_active(void) { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t guest_address, uint32_t bytes, int stop) {
    if (in_scope() || (guest_address & 3) || (bytes & 3) || (spu_address & 7) || spu_address > 0x7FFFF ||
        bytes > 0x80000 || !ram_range(guest_address, bytes))
        return 0;
    spu_write(kSpuTransferAddress, spu_address / 8, 16);
    const uint32_t control = spu_read(kSpuControl);
    spu_write(kSpuControl, (control & ~kSpuTransferMode) | kSpuTransferDmaWrite, 16);
    for (uint32_t at = 0; at < bytes; at += 4) spu_dma_write(psx_mod_read_word(guest_address + at));
    if (stop) spu_write(kSpuControl, control & ~kSpuTransferMode, 16);
    return 1;
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t address) {
    if (in_scope() || width < 1 || width > 1024 || height < 1 || height > 512 || x > 1023 || y > 511 || (address & 3))
        return 0;
    const uint32_t words = (width * height + 1) / 2;
    if (!ram_range(address, uint64_t(words) * 4)) return 0;
    gpu_set_gp0_source(address);
    gpu_write_gp1(0x04000000u);  // DMA off
    gpu_write_gp0(0x01000000u);  // clear the texture cache
    gpu_write_gp0(0xA0000000u);  // copy a rectangle from the CPU to VRAM
    gpu_write_gp0(x | y << 16);
    gpu_write_gp0(width | height << 16);
    for (uint32_t i = 0; i < words; ++i) {
        gpu_set_gp0_source(address + i * 4);
        gpu_write_gp0(psx_mod_read_word(address + i * 4));
    }
    if (width * height + 1 >= 32) gpu_write_gp1(0x04000002u);  // DMA from the CPU to GP0, as the library leaves it
    return 1;
}

}  // extern "C"

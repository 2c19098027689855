// The guest memory bus: backing stores, address decode, I/O routing, interrupt registers, guest/host accessors and
// the cycle-charged loads with the load-delay model.
#include "runtime/bus/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu/mips_decode.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/bus/memory_guards.h"
#include "runtime/mod_memory.h"
#include "runtime/psx_deadline_moves.h"
#include "runtime/psx_ram_geometry.h"
#include "runtime/exec/psx_gen_gate.h"

// ---- Exported state ----
extern "C" {
uint8_t* g_psx_ram;
uint32_t g_psx_ram_size = 0x200000u;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
uint32_t* g_psx_bus_sr;
uint32_t i_stat;
uint32_t i_mask;
uint64_t g_guest_store_count;
uint64_t g_mmio_access_count;
uint64_t g_vblank_ack_count;
int32_t g_psx_track_last_store;
int32_t g_psx_ram_store_observed;
void (*g_psx_ram_store_watch)(uint32_t address, uint32_t width, uint32_t value, uint32_t pc);
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val;
int32_t g_host_store_depth;
uint64_t g_render_pass_dropped_writes[6];
int32_t g_psx_load_delay = -1;
}

namespace {

constexpr uint32_t kRamRegionBits = 0x1F800000u;  // address bits 23..28: all zero selects main RAM
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kKseg2 = 0xBFFFFFFFu;          // addresses above this are KSEG2
constexpr uint32_t kSrIsc = 0x10000u;

struct MemoryState {
    alignas(64) uint8_t ram[PSX_RAM_BACKING_BYTES];
    alignas(64) uint8_t scratchpad[PSX_SCRATCHPAD_BYTES];
    alignas(64) uint8_t bios_rom[PSX_BIOS_BYTES];
    uint32_t mem_ctrl[16];
    uint32_t ram_size_reg;
    uint32_t cache_ctrl;
    // The word the data bus last carried to a device register, the expansion regions or the ROM: what reads of
    // register bits nothing drives and of an empty expansion region see. Main RAM's traffic and instruction fetches
    // are not followed, so the interpreter and translated code, which write RAM directly, keep the same word.
    uint32_t bus_word;
    uint32_t bios_checksum;
    int ls_op_active;       // a traced access is inside the raw bus: device accesses it causes are not traced again
    int mmio_wait = -1;     // PSX_MMIO_WAIT latch: -1 unread
    int poll_proof = -1;    // PSX_POLL_PROOF latch: -1 unread, else the cost in cycles (0 = off)
};
MemoryState s_mem;

// Memory-control registers (word index in mem_ctrl): the delay/size word of each external region and COM_DELAY.
constexpr uint32_t kDelayExp1 = 2, kDelayExp3 = 3, kDelayBios = 4, kDelaySpu = 5, kDelayCdrom = 6, kDelayExp2 = 7,
                   kComDelay = 8;

// What the console's BIOS writes to the memory-control registers before anything else: the expansion bases, each
// region's delay/size word and COM_DELAY.
constexpr uint32_t kBootMemCtrl[9] = {0x1F000000u, 0x1F802000u, 0x0013243Fu, 0x00003022u, 0x0013243Fu,
                                      0x200931E1u, 0x00020843u, 0x00070777u, 0x00031125u};

const MemoryDeviceOps kDeviceFunctions = {
    sio_read,   sio_write,   sio_tick,           dma_read,           dma_write,         dma_write_masked, timers_read,
    timers_write, cdrom_read, cdrom_write,       gpu_read_gpuread,   gpu_read_gpustat,  gpu_set_gp0_source,
    gpu_write_gp0, gpu_write_gp1, mdec_read,     mdec_write,         spu_read,          spu_write,
};
const MemoryDeviceOps* s_ops = &kDeviceFunctions;

struct RamPointerInit {
    RamPointerInit() { g_psx_ram = s_mem.ram; }
};
RamPointerInit s_ram_pointer_init;

}  // namespace

extern "C" const uint8_t* const g_psx_rom = s_mem.bios_rom;

namespace {

inline bool dma_running() { return g_dma_exec_depth > 0; }
inline bool host_store_running() { return g_host_store_depth > 0; }

inline bool cache_isolated() {
    return g_psx_bus_sr != nullptr && (*g_psx_bus_sr & kSrIsc) != 0 && !dma_running() && !host_store_running();
}

// Little-endian loads and stores of W bytes at `off` inside an array of `size` (a power of two) bytes.
// An access whose last byte would run past the end of the array wraps around to the array's start, byte by byte:
// for RAM that is what the next mirror holds, for scratchpad and ROM it keeps the access inside the host array. The
// guest raises its own alignment exceptions, so only host code and malformed guest addresses get here.
inline uint32_t load_le(const uint8_t* base, uint32_t size, uint32_t off, uint32_t width) {
    off &= size - 1u;
    if (off <= size - width) {
        if (width == 4) { uint32_t v; std::memcpy(&v, base + off, 4); return v; }
        if (width == 2) { uint16_t v; std::memcpy(&v, base + off, 2); return v; }
        return base[off];
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < width; i++) v |= static_cast<uint32_t>(base[(off + i) & (size - 1u)]) << (8 * i);
    return v;
}

inline void store_le(uint8_t* base, uint32_t size, uint32_t off, uint32_t width, uint32_t value) {
    off &= size - 1u;
    if (off <= size - width) {
        if (width == 4) { std::memcpy(base + off, &value, 4); return; }
        if (width == 2) { uint16_t v = static_cast<uint16_t>(value); std::memcpy(base + off, &v, 2); return; }
        base[off] = static_cast<uint8_t>(value);
        return;
    }
    for (uint32_t i = 0; i < width; i++) base[(off + i) & (size - 1u)] = static_cast<uint8_t>(value >> (8 * i));
}

// A snapshot payload's little-endian words.
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t width_mask(uint32_t width) { return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1u; }

// Lane of a 32-bit register that a byte or half access at P selects.
inline uint32_t lane_shift(uint32_t p, uint32_t width) {
    return width == 1 ? 8u * (p & 3u) : width == 2 ? 16u * ((p >> 1) & 1u) : 0u;
}
inline uint32_t lane_read(uint32_t reg, uint32_t p, uint32_t width) {
    return (reg >> lane_shift(p, width)) & width_mask(width);
}

// The address step between the byte accesses of a wider CD-ROM access: 1 with the region's auto increment (bit 13 of
// its delay/size word), else 0.
inline uint32_t cdrom_address_step() { return (s_mem.mem_ctrl[kDelayCdrom] & 0x2000u) ? 1u : 0u; }

// The delay/size word of the external region holding physical address p, or -1 for the registers on the CPU's own
// bus.
inline int external_region(uint32_t p) {
    if (p - PSX_BIOS_BASE < PSX_BIOS_BYTES) return int(kDelayBios);
    if (p - 0x1FA00000u < 0x00200000u) return int(kDelayExp3);
    if (p - 0x1F802000u < 0x2000u) return int(kDelayExp2);
    if (p - 0x1F801C00u < 0x400u) return int(kDelaySpu);
    if (p - 0x1F801800u < 0x10u) return int(kDelayCdrom);
    return -1;
}

// Bytes the external region's data bus is wide (bit 12 of its delay/size word: 16 bits, else 8).
inline uint32_t external_bus_bytes(int region) { return (s_mem.mem_ctrl[region] & 0x1000u) ? 2u : 1u; }

// A guest store of the CPU's register `reg` outside main RAM, the scratchpad and the mod windows: the bus carries
// the register shifted to the stored lane; an external region narrower than the store takes it in pieces, low first,
// so its data lines are left holding the last piece.
void note_bus_store(uint32_t p, uint32_t reg, uint32_t width) {
    const uint32_t bus = width == 4 ? reg : reg << lane_shift(p, width);
    const int region = external_region(p);
    const uint32_t lines = region < 0 ? 4u : external_bus_bytes(region);
    if (width <= lines) {
        s_mem.bus_word = bus;
        return;
    }
    const uint32_t last = (bus >> (8 * (width - lines))) & width_mask(lines);
    s_mem.bus_word = (bus & ~width_mask(lines)) | last;
}

// Bits 16-31 of the interrupt mask and of a root counter's target: no latch drives them, they read what the bus last
// carried.
inline uint32_t with_undriven_upper_half(uint32_t reg) { return (reg & 0xFFFFu) | (s_mem.bus_word & 0xFFFF0000u); }

// Expansion region 3 with nothing attached, as the console reads it: the data lines keep what the bus last left on
// them. On a 16-bit bus a word load's first halfword reads the held lines whole, and every later piece (the word's
// second halfword, a halfword load) the held low byte with the high byte pulled up; a byte reads the held low byte.
// A byte-wide bus reads the held byte first and all ones after it.
uint32_t expansion3_read(uint32_t width) {
    const uint32_t held = s_mem.bus_word;
    if (external_bus_bytes(int(kDelayExp3)) == 1) return (held & 0xFFu) | (~0xFFu & width_mask(width));
    const uint32_t pulled = 0xFF00u | (held & 0xFFu);
    if (width == 4) return (held & 0xFFFFu) | pulled << 16;
    return width == 2 ? pulled : held & 0xFFu;
}

// ---- Interrupt registers ----

void interrupt_acknowledge(uint32_t value, uint32_t lane_mask) {
    uint32_t before = i_stat;
    i_stat &= ~(lane_mask & 0x7FFu & ~value);
    if ((before & 1u) && !(i_stat & 1u)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

// ---- I/O routing ----

// The serial port register a byte access reaches: a port's data word, else the halfword register that holds it.
inline uint32_t sio_register(uint32_t p) { return (p & 0xFu) < 4u ? p & ~3u : p & ~1u; }

// While a DMA channel has the bus the CPU's device access waits for it (the CPU stands still meanwhile). The first
// answer, from devices not yet current, only says whether a transfer holds the bus at all.
void wait_for_bus() {
    if (g_psx_render_pass_active || psx_in_device_service || g_psx_guest_time_frozen || !dma_cpu_bus_wait()) return;
    psx_devices_mmio_sync();
    if (const uint32_t wait = dma_cpu_bus_wait()) psx_advance_cycles(wait);
}

uint32_t mmio_read(uint32_t p, uint32_t width) {
    if (g_psx_render_pass_active && !render_pass_mmio_read_allowed(p, width)) return 0;
    wait_for_bus();
    // The serial port's status and the interrupt status and mask change only at device events or by accesses.
    if ((p & ~1u) == 0x1F801044u || p - 0x1F801070u < 8u) psx_devices_event_sync();
    else psx_devices_mmio_sync();
    g_mmio_access_count++;
    const uint32_t a0 = p & ~3u;
    uint32_t v = 0;
    if (p < 0x1F801040u) {  // memory control
        uint32_t reg = s_mem.mem_ctrl[(p - PSX_IO_BASE) >> 2];
        if (width == 4) v = p <= 0x1F80103Cu ? reg : 0;
        else v = lane_read(reg, p, width);
    } else if (p < 0x1F801060u) {  // serial port
        // A byte reads the low byte of the register that holds it.
        if (width == 1) v = s_ops->sio_read(sio_register(p)) & 0xFFu;
        else v = s_ops->sio_read(p) & width_mask(width);
        // Data reads pop the receive queue. The other registers leave the transfer where it is; a read that steps
        // the port's interrupt countdown reports that itself.
        if (a0 == 0x1F801040u || a0 == 0x1F801050u) psx_deadline_moved();
    } else if (p < 0x1F801064u) {  // RAM size
        if (width == 4) v = p == 0x1F801060u ? s_mem.ram_size_reg : 0;
        else v = lane_read(s_mem.ram_size_reg, p, width);
    } else if (p < 0x1F801070u) {
        v = 0;
    } else if (p < 0x1F801074u) {  // I_STAT
        if (width == 4 && p != 0x1F801070u) v = 0;
        else if (width == 2 && p == 0x1F801073u) v = 0;
        else {
            if (!g_psx_render_pass_active) s_ops->sio_tick(0);
            v = lane_read(i_stat, p, width);
        }
    } else if (p < 0x1F801078u) {  // I_MASK
        if ((width == 4 && p != 0x1F801074u) || (width == 2 && p == 0x1F801077u)) v = 0;
        else v = lane_read(with_undriven_upper_half(i_mask), p, width);
    } else if (p >= 0x1F801080u && p < 0x1F801100u) {  // DMA
        v = width == 4 ? s_ops->dma_read(p) : lane_read(s_ops->dma_read(a0), p, width);
    } else if (p >= 0x1F801100u && p < 0x1F801130u) {  // root counters: a byte is its register's lane
        v = width == 1 ? lane_read(s_ops->timers_read(a0), p, 1) : s_ops->timers_read(p) & width_mask(width);
        if (width == 4 && (p & 0xFu) == 8u) v = with_undriven_upper_half(v);  // a target
    } else if (p >= 0x1F801800u && p < 0x1F801804u) {  // CD-ROM: byte registers on an 8-bit bus
        // A wider load is that many byte reads, lowest lane first, of one register or, with the region's auto
        // increment, of the next ones.
        const uint32_t step = cdrom_address_step();
        for (uint32_t i = 0; i < width; i++) {
            const uint32_t reg = 0x1F801800u | ((p + i * step) & 3u);
            v |= (s_ops->cdrom_read(reg) & 0xFFu) << (8 * i);
            if (reg == 0x1F801801u || reg == 0x1F801802u) psx_deadline_moved();  // they drain their queues
        }
    } else if (p == 0x1F801810u) {
        v = width == 4 ? s_ops->gpu_read_gpuread() : 0;
        psx_deadline_moved();
    } else if (a0 == 0x1F801814u) {  // a narrower load is its lane of GPUSTAT
        v = lane_read(s_ops->gpu_read_gpustat(), p, width);
    } else if (p >= 0x1F801820u && p < 0x1F801828u) {  // MDEC
        if (width == 4) v = (p == 0x1F801820u || p == 0x1F801824u) ? s_ops->mdec_read(p) : 0;
        else v = lane_read(s_ops->mdec_read(a0), p, width);
        psx_deadline_moved();  // reads drain the output queue
    } else if (p >= 0x1F801C00u && p < 0x1F802000u) {  // sound chip: 16-bit registers, a byte is its lane
        if (width == 1) v = (s_ops->spu_read(p & ~1u) >> (8u * (p & 1u))) & 0xFFu;
        else if (width == 2) v = s_ops->spu_read(p) & 0xFFFFu;
        else v = (s_ops->spu_read(p) & 0xFFFFu) | (s_ops->spu_read(p + 2) << 16);  // two halfword reads
    } else if (p >= 0x1F802000u) {  // expansion 2: nothing answers, the bus reads all ones
        v = width_mask(width);
    }
    debug_server_trace_mmio_read(p, v, width);
    return v;
}

// A store of width bytes at P with the CPU's register `value`. The CPU drives its whole register onto the data bus,
// shifted to the lane a narrower store selects, and the registers on the CPU's own bus (memory control, RAM size,
// the interrupt controller, DMA, the root counters, the GPU's ports and the decoder) latch that whole word whatever
// the width, the DMA block-count registers excepted; the sound chip latches a halfword at an even address and
// ignores an odd byte.
void mmio_write(uint32_t p, uint32_t value, uint32_t width) {
    if (p - PSX_IO_BASE >= PSX_IO_END - PSX_IO_BASE) return;  // the exported I/O entries may be handed any address
    wait_for_bus();
    psx_devices_mmio_sync();
    psx_deadline_moved();  // before the write too: a transfer it starts may walk the devices on the way
    g_mmio_access_count++;
    const uint32_t reg = value, bus = width == 4 ? value : value << lane_shift(p, width);
    value &= width_mask(width);
    debug_server_trace_mmio_write(p, value, width);
    const uint32_t a0 = p & ~3u;
    if (p < 0x1F801040u) {  // memory control
        uint32_t& reg = s_mem.mem_ctrl[(p - PSX_IO_BASE) >> 2];
        if (width != 4 || p <= 0x1F80103Cu) reg = bus;
    } else if (p < 0x1F801060u) {  // serial port
        if (width == 1) s_ops->sio_write(sio_register(p), value);
        else s_ops->sio_write(p, value);
    } else if (p < 0x1F801064u) {  // RAM size
        if (width != 4 || p == 0x1F801060u) s_mem.ram_size_reg = bus;
    } else if (p < 0x1F801070u) {
    } else if (p < 0x1F801074u) {  // I_STAT acknowledge
        if (width == 4 ? p == 0x1F801070u : !(width == 2 && p == 0x1F801073u))
            interrupt_acknowledge(bus, 0xFFFFFFFFu);
    } else if (p < 0x1F801078u) {  // I_MASK
        if (width == 4 ? p == 0x1F801074u : !(width == 2 && p == 0x1F801077u))
            interrupt_write_mask_masked(bus, 0xFFFFFFFFu, 8 * width);
    } else if (p >= 0x1F801080u && p < 0x1F801100u) {  // DMA
        const bool block_count = p < 0x1F8010F0u && (p & 0xCu) == 4u;  // these take the stored lanes only
        if (width == 4) s_ops->dma_write(p, value);
        else if (!block_count) s_ops->dma_write(a0, bus);
        else s_ops->dma_write_masked(a0, bus, width_mask(width) << lane_shift(p, width));
    } else if (p >= 0x1F801100u && p < 0x1F801130u) {  // root counters
        s_ops->timers_write(a0, bus);
    } else if (p >= 0x1F801800u && p < 0x1F801804u) {  // CD-ROM: a wider store is its bytes, as a load
        const uint32_t step = cdrom_address_step();
        for (uint32_t i = 0; i < width; i++)
            s_ops->cdrom_write(0x1F801800u | ((p + i * step) & 3u), (value >> (8 * i)) & 0xFFu);
    } else if (a0 == 0x1F801810u) {
        s_ops->gpu_set_gp0_source(memory_guard_gp0_source(bus));
        s_ops->gpu_write_gp0(bus);
    } else if (a0 == 0x1F801814u) {
        s_ops->gpu_write_gp1(bus);
    } else if (p >= 0x1F801820u && p < 0x1F801828u) {  // MDEC
        if (width != 4 || p == 0x1F801820u || p == 0x1F801824u) s_ops->mdec_write(a0, bus);
    } else if (p >= 0x1F801C00u && p < 0x1F802000u) {  // sound chip: 16-bit registers on a 16-bit bus
        if (width == 1 && !(p & 1u)) s_ops->spu_write(p, reg & 0xFFFFu, 2);  // the register's whole low half
        if (width == 2) s_ops->spu_write(p, value, 2);
        if (width == 4) {  // the bus splits it into two halfword writes, low half first
            s_ops->spu_write(p, value & 0xFFFFu, 2);
            s_ops->spu_write(p + 2, value >> 16, 2);
        }
    }
    psx_deadline_moved();
    // The write may have brought a device's next event nearer (a counter's new target or mode, a transfer, a
    // command): the deadline is set again now, not at the next access, so its interrupt is not late. GP0 data
    // schedules nothing and comes in streams.
    if (a0 != 0x1F801810u && !psx_in_device_service && !g_psx_guest_time_frozen) psx_devices_mmio_sync();
    wait_for_bus();  // a transfer the store started holds the CPU from the store's return
}

// ---- Raw bus ----

// An address that raises a bus error reads 0 here: the CPU's paths raise the exception before they reach the bus.
inline uint32_t raw_read(uint32_t a, uint32_t width) {
    if (a > kKseg2) return (width == 4 && a == PSX_CACHE_CTRL_ADDR) ? s_mem.cache_ctrl : 0;
    if (psx_bus_error_at(a)) return 0;
    if ((a & kRamRegionBits) == 0) {
        uint32_t p = a & g_psx_ram_mask;
        uint32_t v = load_le(s_mem.ram, g_psx_ram_size, p, width);
        if (width == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(p, v);
        return v;
    }
    uint32_t p = a & kPhysMask;
    if (p - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_BYTES)
        return load_le(s_mem.scratchpad, PSX_SCRATCHPAD_BYTES, p - PSX_SCRATCHPAD_BASE, width);
    if (p - PSX_BIOS_BASE < PSX_BIOS_BYTES) return load_le(s_mem.bios_rom, PSX_BIOS_BYTES, p - PSX_BIOS_BASE, width);
    if (p - PSX_IO_BASE < PSX_IO_END - PSX_IO_BASE) return mmio_read(p, width);
    if (p - 0x1FA00000u < 0x00200000u) return expansion3_read(width);
    if (p - 0x00800000u < 0x00800000u) {  // mod GPU-DMA window: 0 outside its used part
        const uint8_t* bytes = psx_mod_region_bytes(p, width);
        return bytes ? load_le(bytes, 4, 0, width) : 0;
    }
    if (p - 0x1F000000u < 0x00800000u) {  // mod arena (expansion region 1): all ones outside its used part
        const uint8_t* bytes = psx_mod_region_bytes(p, width);
        return bytes ? load_le(bytes, 4, 0, width) : 0xFFFFFFFFu;
    }
    return 0;
}

// A store the watchers asked to see (physical address p), before it lands.
void note_observed_store(uint32_t p, uint32_t width, uint32_t value) {
    const uint32_t writer_pc = (dma_running() && g_dma_initiator_pc != 0) ? g_dma_initiator_pc : g_debug_last_store_pc;
    if ((g_psx_ram_store_observed & PSX_RAM_STORE_OBSERVED_PARITY) && p < PSX_SCRATCHPAD_BASE)
        parity_trace_note_write(p, width, writer_pc);
    if ((g_psx_ram_store_observed & PSX_RAM_STORE_OBSERVED_WATCH) && g_psx_ram_store_watch && !host_store_running())
        g_psx_ram_store_watch(p, width, value, writer_pc);
}

// `value` is the CPU's whole register: memory takes its low `width` bytes, the device registers what they latch of it.
inline void raw_write(uint32_t a, uint32_t value, uint32_t width) {
    const uint32_t reg = value;
    value &= width_mask(width);
    g_guest_store_count++;
    if (g_psx_track_last_store) {
        g_guest_last_store_addr = width == 4 ? a : 0xFFFFFFFFu;
        if (width == 4) g_guest_last_store_val = value;
    }
    if (cache_isolated()) {
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        psx_icache_isc_store(s_mem.cache_ctrl, a, value);
        if ((s_mem.cache_ctrl & 0x81u) == 0x80u)
            for (uint32_t i = 0; i < width; i++)
                s_mem.scratchpad[(a + i) & (PSX_SCRATCHPAD_BYTES - 1u)] = static_cast<uint8_t>(value >> (8 * i));
        return;
    }
    if (a > kKseg2) {
        if (a == PSX_CACHE_CTRL_ADDR) s_mem.cache_ctrl = reg;  // a narrower store there latches the whole register
        return;
    }
    if (psx_bus_error_at(a)) return;
    if ((a & kRamRegionBits) == 0) {
        uint32_t p = a & g_psx_ram_mask;
        if (width == 4 && memory_guard_applies(p, g_debug_last_store_pc) && memory_guard_drop_word_store(p, value))
            return;
        if (g_psx_ram_store_observed) note_observed_store(p, width, value);
        card_data_writes_check(p, value, width);
        if (dirty_ram_store_tracked(p)) dirty_ram_note_ram_store(p, width, value);
        if (dma_running() || host_store_running()) pgxp_invalidate_word(p);
        store_le(s_mem.ram, g_psx_ram_size, p, width, value);
        return;
    }
    uint32_t p = a & kPhysMask;
    if (p - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_BYTES) {
        if (g_psx_ram_store_observed & PSX_RAM_STORE_OBSERVED_WATCH) note_observed_store(p, width, value);
        if (dma_running() || host_store_running()) pgxp_invalidate_word(p);
        store_le(s_mem.scratchpad, PSX_SCRATCHPAD_BYTES, p - PSX_SCRATCHPAD_BASE, width, value);
        return;
    }
    const bool mod_window = p - 0x00800000u < 0x00800000u || p - 0x1F000000u < 0x00800000u;
    if (!mod_window && !dma_running() && !host_store_running()) note_bus_store(p, reg, width);
    if (p - PSX_IO_BASE < PSX_IO_END - PSX_IO_BASE) {
        mmio_write(p, reg, width);
        return;
    }
    if (mod_window) {
        uint8_t* bytes = psx_mod_region_bytes(p, width);
        if (bytes) store_le(bytes, 4, 0, width, value);
    }
    // ROM and unmapped: dropped.
}

// ---- Switches ----

int env_on_unless_zero(const char* name) {
    const char* v = std::getenv(name);
    return (v && v[0] == '0') ? 0 : 1;
}

bool mmio_wait_enabled() {
    if (s_mem.mmio_wait < 0) s_mem.mmio_wait = env_on_unless_zero("PSX_MMIO_WAIT");
    return s_mem.mmio_wait != 0;
}

uint32_t poll_proof_cost() {
    if (s_mem.poll_proof < 0) {
        const char* v = std::getenv("PSX_POLL_PROOF");
        long n = (v && *v) ? std::strtol(v, nullptr, 10) : 0;
        s_mem.poll_proof = n > 0 ? static_cast<int>(n > 1000000 ? 1000000 : n) : 0;
    }
    return static_cast<uint32_t>(s_mem.poll_proof);
}

// ---- Guest accessors ----

inline uint32_t guest_read(uint32_t address, uint32_t width) {
    if (g_ls_mode == 2) return ls_read_hook(address, static_cast<uint8_t>(width), 0);
    // Byte accesses are reported too: a function that reads its input byte by byte must not replay stale results.
    if (g_ds_recording && !dma_running() && !psx_get_in_exception()) ds_note_read(address, width);
    if (g_ls_mode == 1 && !s_mem.ls_op_active && !g_ls_suppress_record && !dma_running()) {
        s_mem.ls_op_active = 1;
        uint32_t v = raw_read(address, width);
        s_mem.ls_op_active = 0;
        if (!psx_get_in_exception()) ls_read_hook(address, static_cast<uint8_t>(width), v);
        return v;
    }
    return raw_read(address, width);
}

// `reg` is the storing instruction's whole register (or a host store's value); the hooks see the stored bytes.
inline void guest_write(uint32_t address, uint32_t reg, uint32_t width) {
    const uint32_t value = reg & width_mask(width);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (g_psx_render_pass_active) { render_pass_store(address, reg, width); return; }
    if (g_ls_mode == 2) { ls_write_hook(address, static_cast<uint8_t>(width), value); return; }
    if (g_ds_recording) {
        if (dma_running()) ds_note_dma_write();
        else if (!psx_get_in_exception()) ds_note_write(address, width);
    }
    if (g_ls_mode == 1 && !s_mem.ls_op_active && !g_ls_suppress_record && !dma_running()) {
        if (!psx_get_in_exception()) ls_write_hook(address, static_cast<uint8_t>(width), value);
        s_mem.ls_op_active = 1;
        raw_write(address, reg, width);
        s_mem.ls_op_active = 0;
        return;
    }
    raw_write(address, reg, width);
}

inline void host_write(uint32_t address, uint32_t value, uint32_t width) {
    g_host_store_depth++;
    psx_gen_gate_refresh();
    guest_write(address, value, width);
    g_host_store_depth--;
    psx_gen_gate_refresh();
}

// ---- Load timing ----

// Cycles the bus takes to read width bytes from a region with this delay/size word: an access of the region's bus
// width (bit 12: 16 bits, else 8) waits the read delay (bits 4-7) and three cycles, each further access of the same
// load two cycles and the recovery (bit 8, COM0) and float (bit 10, COM2) periods.
uint32_t external_read_cycles(uint32_t delay_size, uint32_t com, uint32_t width) {
    const uint32_t read_delay = (delay_size >> 4) & 0xFu;
    const uint32_t accesses = (delay_size & 0x1000u) ? (width == 4 ? 2u : 1u) : width;
    const uint32_t further = read_delay + 2u + ((delay_size & 0x100u) ? (com & 0xFu) : 0u) +
                             ((delay_size & 0x400u) ? ((com >> 8) & 0xFu) : 0u);
    return read_delay + 3u + (accesses - 1u) * further;
}

// The latency the load-timing model holds a load off main RAM for: for a region behind the external bus, its read
// time and two, by the live delay/size word and COM_DELAY (the snapshot carries them). A main-RAM load is no overlap
// but a plain stall (PSX_RAM_LOAD_STALL).
uint32_t external_latency(uint32_t reg, uint32_t width, uint32_t adj) {
    return external_read_cycles(s_mem.mem_ctrl[reg], s_mem.mem_ctrl[kComDelay], width) + 2u - adj;
}

uint32_t load_latency(uint32_t a, uint32_t width, bool lwc2) {
    const uint32_t adj = lwc2 ? 1u : 0u;
    const uint32_t p = a & kPhysMask;
    if (a > kKseg2) return 2u - adj;
    if (p - PSX_BIOS_BASE < PSX_BIOS_BYTES) return external_latency(kDelayBios, width, adj);
    if (p - 0x1F000000u < 0x00800000u) return external_latency(kDelayExp1, width, adj);
    if (p - 0x1FA00000u < 0x00200000u) return external_latency(kDelayExp3, width, adj);
    if (p - 0x1F802000u < 0x2000u) return external_latency(kDelayExp2, width, adj);
    if (p - PSX_IO_BASE < 0x1000u) {
        if (!mmio_wait_enabled()) return 2u - adj;
        if (p >= 0x1F801C00u) return external_latency(kDelaySpu, width, adj);
        if (p >= 0x1F801800u && p < 0x1F801810u) return external_latency(kDelayCdrom, width, adj);
        if ((p >= 0x1F801810u && p < 0x1F801818u) || (p >= 0x1F801820u && p < 0x1F801828u)) return 3u - adj;
        if (p < 0x1F801024u || (p >= 0x1F801040u && p < 0x1F801060u) || (p >= 0x1F801070u && p < 0x1F801078u) ||
            (p >= 0x1F801080u && p < 0x1F801140u))
            return 3u - adj;
        return 2u - adj;
    }
    return 2u - adj;
}


// What a device-register load of the given latency costs the interpreter, the load's own cycle included, by what
// the two instructions after it do (MIPS_LOAD_*): the instructions after a load overlap part of its latency unless
// they need the register or the bus.
uint32_t load_cost_in_context(uint32_t latency, uint32_t context) {
    switch (context) {
    case MIPS_LOAD_FOLLOWED_BY_LOAD: return latency + 1u;
    case MIPS_LOAD_USED_IN_SLOT: return latency > 5u ? latency - 2u : 3u;
    case MIPS_LOAD_USED_AFTER: return latency + 2u;
    default: return latency > 4u ? latency - 1u : 3u;
    }
}

inline bool is_scratchpad(uint32_t a) {
    return a <= kKseg2 && (a & kRamRegionBits) != 0 && (a & kPhysMask) - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_BYTES;
}
// Loads that never reach the bus: the scratchpad and the cache-control register inside the CPU.
inline bool answers_at_once(uint32_t a) { return a > kKseg2 || is_scratchpad(a); }
inline bool is_main_ram(uint32_t a) { return !psx_outside_ram(a); }

// Scaled immediate commit of a load's stall; a charge that scales to nothing is dropped.
void commit_scaled(uint32_t cycles) {
    uint32_t scaled = psx_guest_cycle_scale_apply(cycles);
    if (scaled) psx_advance_cycles(scaled);
}

// Tight polling loops on RAM flags would otherwise never let guest time move.
void poll_proof(uint32_t a) {
    uint32_t n = poll_proof_cost();
    if (n == 0 || !is_main_ram(a) || g_ls_replay_active) return;
    if (g_psx_gcs_recip_q16 == 0x10000u && !g_event_step_conservative && g_psx_cycle_fast_limit != 0 &&
        psx_cycle_count + n <= g_psx_cycle_fast_limit) {
        psx_cycle_count += n;
        return;
    }
    commit_scaled(n);
}

// A translated block charges its instructions up front, so at a device access its clock runs `ahead` cycles past the
// interpreter's at the same instruction. The access meets the interpreter's clock: the clock goes back by as much and
// forward again after it. Nothing walks the devices past a later access's own point in the block (the charges
// before it hold them there), but a load's own wait may end past the next access's point, and the steps after a read
// may give back cycles that the next block charges: the access then meets the last one's clock. Scaled clocks,
// replays and conservative stepping keep the block's clock.
bool clock_holds() {
    return g_psx_gcs_recip_q16 == PSX_GCS_ONE && !g_ls_replay_active && !g_event_step_conservative &&
           !g_psx_guest_time_frozen && !psx_in_device_service;
}

uint64_t clock_back(uint32_t ahead) {
    if (ahead == 0u || !clock_holds()) return 0u;
    psx_cyc_batch_flush();
    const uint64_t floor = psx_devices_access_floor();
    const uint64_t back = psx_cycle_count > floor ? std::min<uint64_t>(ahead, psx_cycle_count - floor) : 0u;
    psx_cycle_count -= back;
    return back;
}

// How far the devices may be walked while the block's next access lies hold cycles behind the clock (0: no limit).
uint64_t hold_limit(uint32_t hold) { return hold != 0u ? psx_cycle_count - hold : UINT64_MAX; }

// The clock forward by back; devices due then are walked up to limit, the interpreter's clock at the block's next
// access (see psx_devices_service_until).
void clock_forward(uint64_t back, uint64_t limit) {
    if (back == 0u) return;
    psx_cyc_batch_flush();
    psx_cycle_count += back;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_until(limit);
}

// The RAM stall of a load in a block whose next access lies behind the clock by hold cycles.
void charge_held(uint32_t n, uint32_t hold) {
    if (hold == 0u || !clock_holds()) {
        commit_scaled(n);
        return;
    }
    psx_cyc_batch_flush();
    psx_cycle_count += n;
    if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_until(psx_cycle_count - hold);
}

// A read of size bytes through the record's callbacks, zero-extended.
uint32_t read_through_record(CPUState* cpu, uint32_t address, uint32_t size) {
    if (size == 4) return cpu->read_word(address);
    if (size == 2) return static_cast<uint16_t>(cpu->read_half(address));
    return static_cast<uint8_t>(cpu->read_byte(address));
}

inline bool direct_ram_read_ok(uint32_t a) {
    return is_main_ram(a) && g_ls_mode == 0 && !g_ls_replay_active && !dma_running() && !g_ds_recording &&
           !g_ram_read_watch_active;
}

// Register numbers in the timing fields index read_absorb[33]; anything above 32 (a damaged record) means none.
inline uint8_t absorb_slot(uint32_t reg) { return reg <= 32u ? static_cast<uint8_t>(reg) : 32u; }

// Base cycle, register mask, retirement of the previous load and the new load's stall.
// What a load holds the CPU for once it is issued: nothing where the answer comes at once, the plain stall for main
// RAM, else the region's latency, which the following instructions may overlap. `reg` is the register the load
// fills (32: none).
void hold_for_load(CPUState* cpu, uint32_t a, uint32_t width, bool lwc2, uint8_t reg) {
    if (answers_at_once(a)) {
        cpu->load_delay_absorb = 0;
        cpu->load_delay_reg = reg;
        return;
    }
    if (is_main_ram(a)) {
        cpu->load_delay_absorb = 0;
        commit_scaled(PSX_RAM_LOAD_STALL);
    } else {
        const uint32_t latency = load_latency(a, width, lwc2);
        cpu->load_delay_absorb = latency;
        commit_scaled(cpu->read_fudge == 32 ? latency + 2u : latency);
    }
    cpu->load_delay_reg = reg;
    poll_proof(a);
}

void load_timing(CPUState* cpu, uint32_t a, uint32_t dest, uint32_t read_mask, uint32_t width) {
    const uint8_t which = absorb_slot(cpu->read_absorb_which);
    if (cpu->read_absorb[which] > 0) cpu->read_absorb[which]--;
    else psx_cyc_charge(1);
    for (uint32_t m = read_mask & ~1u; m; m &= m - 1u) cpu->read_absorb[__builtin_ctz(m)] = 0;
    cpu->read_fudge = cpu->load_delay_reg == dest ? 0 : absorb_slot(cpu->load_delay_reg);
    cpu->read_absorb[cpu->read_fudge] = static_cast<uint8_t>(cpu->load_delay_absorb);
    cpu->read_absorb[absorb_slot(cpu->read_absorb_which | (cpu->read_fudge & 31u))] = 0;
    cpu->load_delay_reg = 32;
    cpu->read_absorb_which = 0;
    hold_for_load(cpu, a, width, false, static_cast<uint8_t>(dest & 31u));
}

}  // namespace

// ---- Public interface ----

extern "C" {

void interrupt_write_mask_masked(uint32_t value, uint32_t m, uint32_t width) {
    uint32_t old = i_mask;
    i_mask = (old ^ (m & (value ^ old))) & 0x7FFu;
    memory_guard_note_imask(old, i_mask, width);
    sio_card_handoff_on_imask(old, i_mask);
    psx_irq_refresh_cause_ip2();
}

void memory_init(const char* path) {
    psx_ram_apply_size_request();
    std::memset(s_mem.ram, 0, sizeof s_mem.ram);
    std::memset(s_mem.scratchpad, 0, sizeof s_mem.scratchpad);
    std::memset(s_mem.mem_ctrl, 0, sizeof s_mem.mem_ctrl);
    std::memcpy(s_mem.mem_ctrl, kBootMemCtrl, sizeof kBootMemCtrl);
    s_mem.ram_size_reg = 0;
    s_mem.bus_word = 0;
    i_stat = 0;
    i_mask = 0;
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", path ? path : "(null)");
        std::exit(1);
    }
    size_t got = std::fread(s_mem.bios_rom, 1, PSX_BIOS_BYTES, f);
    std::fclose(f);
    if (got < PSX_BIOS_BYTES) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", path, got,
                     static_cast<int>(PSX_BIOS_BYTES));
        std::exit(1);
    }
    uint32_t sum = 0;
    for (uint32_t off = 0; off < PSX_BIOS_BYTES; off += 4) sum += load_le(s_mem.bios_rom, PSX_BIOS_BYTES, off, 4);
    s_mem.bios_checksum = sum;
}

uint32_t psx_read_byte_raw(uint32_t address) { return raw_read(address, 1); }
uint32_t psx_read_half_raw(uint32_t address) { return raw_read(address, 2); }
uint32_t psx_read_word_raw(uint32_t address) { return raw_read(address, 4); }
void psx_write_byte_raw(uint32_t address, uint32_t value) { raw_write(address, value, 1); }
void psx_write_half_raw(uint32_t address, uint32_t value) { raw_write(address, value, 2); }
void psx_write_word_raw(uint32_t address, uint32_t value) { raw_write(address, value, 4); }
void mmio_write16(uint32_t address, uint32_t value) { mmio_write(address & kPhysMask, value, 2); }
void mmio_write32(uint32_t address, uint32_t value) { mmio_write(address & kPhysMask, value, 4); }

int psx_peek_word(uint32_t address, uint32_t* out) {
    if ((address & 3u) || address > kKseg2 || psx_bus_error_at(address)) return 0;
    uint32_t v;
    if ((address & kRamRegionBits) == 0) {
        v = load_le(s_mem.ram, g_psx_ram_size, address & g_psx_ram_mask, 4);
    } else {
        uint32_t p = address & kPhysMask;
        if (p - PSX_SCRATCHPAD_BASE < PSX_SCRATCHPAD_BYTES) v = load_le(s_mem.scratchpad, PSX_SCRATCHPAD_BYTES, p - PSX_SCRATCHPAD_BASE, 4);
        else if (p - PSX_BIOS_BASE < PSX_BIOS_BYTES) v = load_le(s_mem.bios_rom, PSX_BIOS_BYTES, p - PSX_BIOS_BASE, 4);
        else return 0;
    }
    if (out) *out = v;
    return 1;
}

uint32_t psx_peek_word_untraced(uint32_t address) { return raw_read(address, 4); }

int psx_fetch_kind(uint32_t address) {
    if (psx_bus_error_at(address) || address > kKseg2) return PSX_FETCH_BUS_ERROR;
    const uint32_t p = address & kPhysMask;
    if (p - PSX_SCRATCHPAD_BASE >= 0x2000u) return PSX_FETCH_MEMORY;
    if (p - 0x1F801080u < 0x80u || p - 0x1F801C00u < 0x400u) return PSX_FETCH_DEVICE;
    return PSX_FETCH_BUS_ERROR;
}

int32_t psx_bus_refuses(const CPUState* cpu, uint32_t address, int32_t store) {
    if (!psx_bus_error_at(address)) return 0;
    if (store) return cpu->write_word == psx_write_word && !(cpu->cop0[12] & kSrIsc) ? 1 : 0;
    return cpu->read_word == psx_read_word ? 1 : 0;
}

uint32_t psx_read_word(uint32_t address) { return guest_read(address, 4); }
uint32_t psx_read_half(uint32_t address) { return guest_read(address, 2); }
uint32_t psx_read_byte(uint32_t address) { return guest_read(address, 1); }
void psx_write_word(uint32_t address, uint32_t value) { guest_write(address, value, 4); }
void psx_write_half(uint32_t address, uint32_t value) { guest_write(address, value, 2); }
void psx_write_byte(uint32_t address, uint32_t value) { guest_write(address, value, 1); }
uint32_t psx_guest_read_word(uint32_t address) { return guest_read(address, 4); }
uint32_t psx_guest_read_half(uint32_t address) { return guest_read(address, 2); }
uint32_t psx_guest_read_byte(uint32_t address) { return guest_read(address, 1); }

void psx_host_write_word(uint32_t address, uint32_t value) { host_write(address, value, 4); }
void psx_host_write_half(uint32_t address, uint32_t value) { host_write(address, value, 2); }
void psx_host_write_byte(uint32_t address, uint32_t value) { host_write(address, value, 1); }

int32_t psx_load_delay_enabled(void) {
    if (g_psx_load_delay < 0) g_psx_load_delay = env_on_unless_zero("PSX_LOAD_DELAY");
    return g_psx_load_delay;
}

int32_t psx_ram_byte_load_plain(void) {
    return poll_proof_cost() == 0 && direct_ram_read_ok(0) ? 1 : 0;  // address 0: main RAM
}

int32_t psx_ram_store_plain(void) {
    const bool observed = g_ls_mode != 0 || g_ds_recording || g_psx_render_pass_active || g_psx_track_last_store ||
                          g_psx_ram_store_observed || g_overlay_flush_pending_cycles != nullptr ||
                          card_data_writes_armed();
    return !observed && !dma_running() && !host_store_running() && !cache_isolated() ? 1 : 0;
}

uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask) {
    if (psx_load_delay_enabled()) load_timing(cpu, address, dest, read_mask, 4);
    return psx_read_word(address);
}

uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask) {
    if (psx_load_delay_enabled()) load_timing(cpu, address, dest, read_mask, 2);
    return psx_read_half(address);
}

uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask) {
    if (psx_load_delay_enabled()) load_timing(cpu, address, dest, read_mask, 1);
    if (direct_ram_read_ok(address)) return s_mem.ram[address & g_psx_ram_mask];
    return psx_read_byte(address);
}

void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask) {
    if (psx_load_delay_enabled()) load_timing(cpu, address, dest, read_mask, 4);
}

uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address) {
    cpu->read_absorb[absorb_slot(cpu->read_absorb_which)] = 0;
    cpu->read_absorb_which = 0;
    hold_for_load(cpu, address, 4, true, 32);
    if (direct_ram_read_ok(address)) return load_le(s_mem.ram, g_psx_ram_size, address & g_psx_ram_mask, 4);
    return psx_read_word(address);
}

uint32_t psx_gen_slow_read(CPUState* cpu, uint32_t address, uint32_t size, uint32_t context) {
    return psx_gen_slow_read_at(cpu, address, size, context, 0u, 0u);
}

uint32_t psx_gen_slow_read_at(CPUState* cpu, uint32_t address, uint32_t size, uint32_t context, uint32_t ahead,
                              uint32_t hold) {
    constexpr uint32_t kChargedByBlock = 1u;  // the load's own cycle
    const uint64_t limit = hold_limit(hold);
    uint64_t after = 0u;  // what the clock goes forward by after the read
    const bool device = !is_main_ram(address) && !answers_at_once(address);
    if (is_main_ram(address)) {
        charge_held(PSX_RAM_LOAD_STALL, hold);  // as the inline read charges it
    } else if (device) {
        after = clock_back(ahead);
        if (psx_load_delay_enabled()) {
            // The cost in these surroundings is charged here at once. The interpreter reads once it has charged the
            // load's wait (its latency and the two cycles of a load after a plain step), and the instructions after
            // the load absorb part of that: the read meets that clock, the cost's end at the latest.
            const uint32_t latency = load_latency(address, size, false);
            const uint32_t charged = load_cost_in_context(latency, context) - kChargedByBlock;
            if (after == 0u) {
                commit_scaled(charged);
            } else {
                const uint64_t wait = std::min<uint64_t>(latency + 2u, after + charged);
                clock_forward(wait, limit);
                after += charged - wait;
            }
        }
    }
    if (device) psx_devices_note_access();
    const uint32_t value = read_through_record(cpu, address, size);
    clock_forward(after, limit);
    return value;
}

uint32_t psx_gen_device_read(CPUState* cpu, uint32_t address, uint32_t word, uint32_t pc, uint32_t before,
                             uint32_t ahead, uint32_t hold, const struct PsxDeviceSteps* steps) {
    const uint32_t op = mips_op(word), dest = mips_rt(word);
    const uint32_t size = op == MIPS_OP_LB || op == MIPS_OP_LBU ? 1u : op == MIPS_OP_LH || op == MIPS_OP_LHU ? 2u : 4u;
    psx_cpu_timing_rest(cpu);
    if (is_main_ram(address) || answers_at_once(address) || !psx_load_delay_enabled())
        return psx_gen_slow_read_at(cpu, address, size, MIPS_LOAD_FOLLOWED_FREE, ahead, hold);
    psx_cyc_batch_flush();
    const uint64_t limit = hold_limit(hold);
    // The fields as the load's own step leaves them: as the steps after the last device load walked them up to this
    // one, from the block before, else from rest, where a load just before hands its register over.
    if (!psx_devices_take_next_load(cpu, pc, psx_cycle_count - ahead))
        cpu->read_fudge = before == dest ? 0 : absorb_slot(before);
    const uint64_t back = clock_back(ahead);
    hold_for_load(cpu, address, size, false, static_cast<uint8_t>(dest));
    psx_devices_note_access();
    const uint32_t value = read_through_record(cpu, address, size);
    // The steps after the load at the block's clock, before the clock goes forward to it: the cycles they give back
    // are no cycles to walk the devices through (an event there would come before the interpreter's clock reached
    // it).
    psx_cycle_count += back;
    const uint32_t given = steps != nullptr ? psx_device_steps_after_load(cpu, steps, ahead) : 0u;
    psx_cycle_count -= back;
    if (given <= back) clock_forward(back - given, limit);
    else psx_cycle_count -= given - back;
    return value;
}

void psx_gen_slow_write_at(CPUState* cpu, uint32_t address, uint32_t value, uint32_t size, uint32_t ahead,
                           uint32_t hold) {
    const uint64_t limit = hold_limit(hold);
    const bool device = !answers_at_once(address) && !is_main_ram(address);
    // The words after the store that the steps after the block's device load found absorbing came off the clock
    // already: the store meets the interpreter's clock that much later, past the block's own where they outnumber
    // the words charged after it.
    const uint32_t absorbed = device && clock_holds() ? psx_devices_absorbed_after(ahead) : 0u;
    const uint64_t back = device ? clock_back(ahead > absorbed ? ahead - absorbed : 0u) : 0u;
    const uint32_t later = absorbed > ahead ? absorbed - ahead : 0u;
    psx_cycle_count += later;
    if (device) psx_devices_note_access();
    if (size == 4) cpu->write_word(address, value);
    else if (size == 2) cpu->write_half(address, value);
    else cpu->write_byte(address, value);
    psx_cycle_count -= later;
    clock_forward(back, limit);
}

void psx_gen_fault_back(uint32_t ahead) { clock_back(ahead); }

void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width) {
    if (width == 4) mmio_write32(address, value);
    else if (width == 2) mmio_write16(address, value);
    else mmio_write(address & kPhysMask, value, 1);
}

// `reg` as a guest store hands it: the pass's memory takes its low bytes, its device registers the whole register.
void render_pass_store(uint32_t address, uint32_t reg, uint32_t width) {
    const uint32_t value = reg & width_mask(width);
    if (address <= kKseg2 && (address & kRamRegionBits) != 0) {
        uint32_t p = address & kPhysMask;
        if (psx_mod_region_bytes(p, width)) {
            if (!psx_mod_render_pass_journal(p, width)) return;
            store_le(psx_mod_region_bytes(p, width), 4, 0, width, value);
            return;
        }
    }
    RenderPassMemView view{s_mem.ram, g_psx_ram_size, s_mem.scratchpad, PSX_SCRATCHPAD_BYTES, 0, render_pass_mmio_write};
    if (cache_isolated()) {
        view.isolate = 1;
        if (g_ls_mode == 1) ls_shadow_record_unreplayable();
        psx_icache_isc_store(s_mem.cache_ctrl, address, value);
        if ((s_mem.cache_ctrl & 0x81u) == 0x80u)
            for (uint32_t i = 0; i < width; i++)
                s_mem.scratchpad[(address + i) & (PSX_SCRATCHPAD_BYTES - 1u)] = static_cast<uint8_t>(value >> (8 * i));
    }
    int code = render_pass_store_to(&view, address, reg, width);
    if (code >= 0 && code < 6) g_render_pass_dropped_writes[code]++;
}

// Start values: the words the BIOS sets, the rest of the block, the RAM-size and cache-control words clear.
void memory_control_snapshot_start(uint8_t* buffer) {
    std::memset(buffer, 0, MEMORY_CONTROL_SNAPSHOT_BYTES);
    for (uint32_t i = 0; i < sizeof kBootMemCtrl / sizeof kBootMemCtrl[0]; i++)
        put_le32(buffer + 4 * i, kBootMemCtrl[i]);
}

void memory_control_snapshot_write(uint8_t* buffer) {
    for (uint32_t i = 0; i < 16; i++) put_le32(buffer + 4 * i, s_mem.mem_ctrl[i]);
    put_le32(buffer + 64, s_mem.ram_size_reg);
    put_le32(buffer + 68, s_mem.cache_ctrl);
    put_le32(buffer + 72, s_mem.bus_word);
}

void memory_control_snapshot_read_bytes(const uint8_t* data, uint32_t length) {
    for (uint32_t i = 0; i < 16; i++) s_mem.mem_ctrl[i] = get_le32(data + 4 * i);
    s_mem.ram_size_reg = get_le32(data + 64);
    s_mem.cache_ctrl = get_le32(data + 68);
    s_mem.bus_word = length >= MEMORY_CONTROL_SNAPSHOT_BYTES ? get_le32(data + 72) : 0;
}

void memory_control_snapshot_read(const uint8_t* data) {
    memory_control_snapshot_read_bytes(data, MEMORY_CONTROL_SNAPSHOT_BYTES);
}

int memory_control_at_start(void) {
    uint8_t now[MEMORY_CONTROL_SNAPSHOT_BYTES], start[MEMORY_CONTROL_SNAPSHOT_BYTES];
    memory_control_snapshot_write(now);
    memory_control_snapshot_start(start);
    return std::memcmp(now, start, sizeof now) == 0 ? 1 : 0;
}

void memory_set_device_ops(const MemoryDeviceOps* ops) { s_ops = ops ? ops : &kDeviceFunctions; }

uint8_t* memory_get_ram_ptr(void) { return s_mem.ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return s_mem.scratchpad; }
uint32_t memory_get_ram_bytes(void) { return g_psx_ram_size; }
uint32_t memory_get_bios_checksum(void) { return s_mem.bios_checksum; }
const uint8_t* memory_get_bios_ptr(void) { return s_mem.bios_rom; }
void memory_set_sr_ptr(uint32_t* sr) { g_psx_bus_sr = sr; }
uint32_t memory_get_sr(void) { return g_psx_bus_sr ? *g_psx_bus_sr : 0; }
void memory_clear_low_boot_scratch(void) { std::memset(s_mem.ram, 0, 16); }

}  // extern "C"

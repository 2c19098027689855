/* The guest memory bus: backing stores of main RAM, scratchpad and BIOS ROM, the address decode, the I/O routing
 * to the devices, the interrupt status/mask registers, and the accessors that guest code and host code use.
 * This header is C (generated units are C11) and C++. */
#ifndef VEXLAN_RUNTIME_MEMORY_H
#define VEXLAN_RUNTIME_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Physical layout (addresses are physical: the low 29 bits of a KUSEG/KSEG0/KSEG1 address). */
#define PSX_RAM_BACKING_BYTES 0x800000u   /* main RAM is always backed by 8 MiB; 2 MiB mirror four times */
#define PSX_SCRATCHPAD_BASE 0x1F800000u
#define PSX_SCRATCHPAD_BYTES 0x400u
#define PSX_IO_BASE 0x1F801000u
#define PSX_IO_END 0x1F804000u           /* exclusive */
#define PSX_BIOS_BASE 0x1FC00000u
#define PSX_BIOS_BYTES 0x80000u
#define PSX_CACHE_CTRL_ADDR 0xFFFE0130u

/* Whether address misses main RAM (physical bits 23-28 clear: 2 MiB mirrored over the first 8): bit 30 set is
 * KSEG2 or KUSEG past 1 GiB, and 0x20000000-0x3FFFFFFF the rest of KUSEG past 512 MiB. */
static inline int psx_outside_ram(uint32_t address) {
    return (address & 0x5F800000u) != 0u || address - 0x20000000u < 0x20000000u;
}

/* ---- Globals read by generated code (inline RAM fast paths) and by the devices ---- */
extern uint8_t* g_psx_ram;       /* host pointer to the 8 MiB RAM backing store */
extern uint32_t g_psx_ram_size;  /* 0x200000 or 0x800000 */
extern uint32_t g_psx_ram_mask;  /* 0x1FFFFF or 0x7FFFFF */
extern uint32_t* g_psx_bus_sr;    /* the status register the bus reads cache isolation from (memory_set_sr_ptr) */
extern const uint8_t* const g_psx_rom; /* the 512 KiB ROM image, read by the BIOS's own translated code */

/* Interrupt status and mask registers. The bus owns the storage; the interrupt controller raises bits in i_stat and
 * refreshes the Cause IP2 bit; guest stores acknowledge (i_stat) and mask (i_mask) through the bus. */
extern uint32_t i_stat;
extern uint32_t i_mask;

/* Counters and store tracking (idle-skip detector, render passes, save-state checks, frontend). */
extern uint64_t g_guest_store_count;
extern uint64_t g_mmio_access_count;
extern uint64_t g_vblank_ack_count;
extern int32_t g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;  /* 0xFFFFFFFF after byte and half stores */
extern uint32_t g_guest_last_store_val;
extern int32_t g_host_store_depth;
/* Non-zero while something watches RAM stores, one bit per watcher: translated code then sends every store through
 * the bus instead of writing RAM directly. */
extern int32_t g_psx_ram_store_observed;
#define PSX_RAM_STORE_OBSERVED_PARITY 1 /* the parity trace (parity_trace_note_write) */
#define PSX_RAM_STORE_OBSERVED_WATCH 2  /* the debug server's watches (g_psx_ram_store_watch) */
/* Told of every guest store to main RAM or the scratchpad while the watch bit is set, before it lands: physical
 * address, width in bytes, value and the storing instruction's pc (DMA: the pc that started it). Host stores are not
 * told. Null: none. */
extern void (*g_psx_ram_store_watch)(uint32_t address, uint32_t width, uint32_t value, uint32_t pc);

/* Six render-pass refusal counters by device code: 0 sound, 1 CD-ROM, 2 root counters, 3 DMA, 4 GPU, 5 other. */
extern uint64_t g_render_pass_dropped_writes[6];

/* The load-delay switch latched from PSX_LOAD_DELAY: -1 unread, then 0 or 1. */
extern int32_t g_psx_load_delay;

/* ---- Boot ---- */
/* Loads the BIOS image at path (fatal when it cannot be opened or is shorter than 512 KiB) and resets RAM,
 * scratchpad and the bus registers. Returns only on success. */
void memory_init(const char* path);

/* ---- Raw bus (no trace, shard or render-pass handling) ---- */
uint32_t psx_read_byte_raw(uint32_t address);
uint32_t psx_read_half_raw(uint32_t address);
uint32_t psx_read_word_raw(uint32_t address);
void psx_write_byte_raw(uint32_t address, uint32_t value);
void psx_write_half_raw(uint32_t address, uint32_t value);
void psx_write_word_raw(uint32_t address, uint32_t value);
void mmio_write16(uint32_t address, uint32_t value);
void mmio_write32(uint32_t address, uint32_t value);

/* Side-effect-free aligned word read of RAM, scratchpad or ROM: 1 and *out (when out is not null), else 0. */
int psx_peek_word(uint32_t address, uint32_t* out);
uint32_t psx_peek_word_untraced(uint32_t address);

/* Where an instruction fetch from address lands: PSX_FETCH_DEVICE (the DMA and sound registers, which answer a
 * fetch with the words they read back), PSX_FETCH_BUS_ERROR (the CPU raises a bus error on the fetch: the
 * scratchpad, which is data cache only, the unused space after it, every other register of the I/O page, and
 * KSEG2) or PSX_FETCH_MEMORY (everything else: RAM, ROM and the expansion regions, run as before). */
#define PSX_FETCH_MEMORY 0
#define PSX_FETCH_DEVICE 1
#define PSX_FETCH_BUS_ERROR 2
int psx_fetch_kind(uint32_t address);

/* Whether a guest load (store 0) or store (store 1) at address through the record's callbacks raises the data bus
 * error: no segment maps the address (psx_bus_error_at), the callbacks are this bus's own (a harness's memory answers
 * wherever it likes), and a store is not one the isolated cache takes. */
int32_t psx_bus_refuses(const CPUState* cpu, uint32_t address, int32_t store);

/* ---- Guest accessors: the CPU record's slow paths ---- */
uint32_t psx_read_word(uint32_t address);
uint32_t psx_read_half(uint32_t address);
uint32_t psx_read_byte(uint32_t address);
void psx_write_word(uint32_t address, uint32_t value);
void psx_write_half(uint32_t address, uint32_t value);
void psx_write_byte(uint32_t address, uint32_t value);
uint32_t psx_guest_read_word(uint32_t address);
uint32_t psx_guest_read_half(uint32_t address);
uint32_t psx_guest_read_byte(uint32_t address);

/* Stores that no guest instruction made (mods, debug server, frontend, widescreen engine, interrupt check): no
 * cache isolation, every tracking structure kept in step. */
void psx_host_write_word(uint32_t address, uint32_t value);
void psx_host_write_half(uint32_t address, uint32_t value);
void psx_host_write_byte(uint32_t address, uint32_t value);

/* ---- Cycle-charged loads (interpreter, overlay service table) ----
 * dest: general register receiving the value (0..31); read_mask: bit i for every register the instruction reads. */
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t address, uint32_t dest, uint32_t read_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t address);
/* A translated load of size bytes that the inline RAM read did not take, through the record's callbacks. The block
 * charged the load's own cycle; main RAM adds its stall as the inline read does, a device register costs what the
 * interpreter charges in the same surroundings (context: MIPS_LOAD_*), so the rest is charged first; the scratchpad
 * and cache control cost nothing more. */
uint32_t psx_gen_slow_read(CPUState* cpu, uint32_t address, uint32_t size, uint32_t context);
/* The same, and a translated store through the record's callbacks, made `ahead` cycles before the block's clock (the
 * block charged the instructions after the access up front): a device register meets the interpreter's clock there.
 * hold: the same for the block's next access after it (0: none), which the devices must not be walked past. */
uint32_t psx_gen_slow_read_at(CPUState* cpu, uint32_t address, uint32_t size, uint32_t context, uint32_t ahead,
                              uint32_t hold);
void psx_gen_slow_write_at(CPUState* cpu, uint32_t address, uint32_t value, uint32_t size, uint32_t ahead,
                           uint32_t hold);
/* Before the exception a translated word raises, ahead cycles before the block's clock: the words the block charged
 * after it do not run, and the clock goes back to the word's (as far as the devices were not walked past it). */
void psx_gen_fault_back(uint32_t ahead);
/* A translated load (word) that missed main RAM, priced as the interpreter prices it: a device register's wait is
 * charged before the read, which meets the interpreter's clock, and the timing fields are left as the load leaves
 * them, for the steps over the words after it to give back what they absorb. pc: the load's; before: the register
 * the word before it in its block loaded (32: none), unless the steps after the last device load reached this one
 * (psx_devices_note_next_load). steps (NULL: none): the interpreter's steps over the words after it, which it then
 * makes, giving back of the clock what they absorb (psx_device_steps_after_load). Anything else is the plain slow
 * read, the fields at rest. */
struct PsxDeviceSteps;
uint32_t psx_gen_device_read(CPUState* cpu, uint32_t address, uint32_t word, uint32_t pc, uint32_t before,
                             uint32_t ahead, uint32_t hold, const struct PsxDeviceSteps* steps);
int32_t psx_load_delay_enabled(void);
/* Nonzero while a byte load from main RAM is its timing and a read of the backing store and nothing else: no
 * poll-proof charge, no read observer (load/store shadow, data-shard recording, read watch), no DMA in progress. */
int32_t psx_ram_byte_load_plain(void);
/* Nonzero while a store to main RAM through the bus's own write callbacks is the store count, the guard and
 * dirty-tracking tests of its address and the bytes and nothing else: the cache not isolated, no render pass, no
 * load/store shadow, data-shard recording, write trace, last-store tracking, card-write probe or overlay cycle flush,
 * no DMA or host store in progress. A store whose address the guards or dirty tracking name still needs the bus. */
int32_t psx_ram_store_plain(void);

/* ---- Render pass ---- */
typedef struct RenderPassMemView {
    uint8_t* ram;
    uint32_t ram_size;
    uint8_t* scratchpad;
    uint32_t scratchpad_len;
    uint32_t isolate;
    void (*mmio_write)(uint32_t address, uint32_t value, uint32_t width);
} RenderPassMemView;

void render_pass_store(uint32_t address, uint32_t value, uint32_t width); /* value: the storing register, whole */
void render_pass_mmio_write(uint32_t address, uint32_t value, uint32_t width);

/* ---- Host pointers and queries ---- */
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
uint32_t memory_get_ram_bytes(void);
uint32_t memory_get_bios_checksum(void);
const uint8_t* memory_get_bios_ptr(void); /* the 512 KiB ROM image (kernel bless, store guards, tests) */
void memory_set_sr_ptr(uint32_t* sr);
uint32_t memory_get_sr(void);
void memory_clear_low_boot_scratch(void);

/* ---- Memory-control snapshot section ----
 * The sixteen memory-control words, the RAM-size word, the cache-control word and the word the bus last carried,
 * little-endian, in that order. The region access times follow the live words, so a loaded state runs on as the
 * saved one did. A snapshot may leave the section out while all of it holds its start values
 * (memory_control_at_start); a load without it puts those back. A payload of the older shape stops before the bus
 * word, which then reads 0. */
#define MEMORY_CONTROL_SNAPSHOT_BYTES 76u
#define MEMORY_CONTROL_SNAPSHOT_BYTES_WITHOUT_BUS 72u
int memory_control_at_start(void);
void memory_control_snapshot_write(uint8_t* buffer);
void memory_control_snapshot_start(uint8_t* buffer); /* the payload of the start values */
void memory_control_snapshot_read(const uint8_t* data); /* a payload of MEMORY_CONTROL_SNAPSHOT_BYTES */
void memory_control_snapshot_read_bytes(const uint8_t* data, uint32_t length); /* either shape */

/* ---- Store guards and bus watches ---- */
typedef struct MemoryImaskTraceRecord {
    uint32_t old_mask;
    uint32_t new_mask;
    uint32_t func_addr;
    uint32_t store_pc;
    uint8_t width;
    uint8_t bit7_set;
    uint8_t bit7_cleared;
    uint8_t in_exception;
} MemoryImaskTraceRecord;

#define MEMORY_IMASK_TRACE_LEN 4096

const MemoryImaskTraceRecord* memory_get_imask_trace(int32_t* out_next_index, uint32_t* out_total);
uint32_t memory_get_imask_bit7_set_count(void);
uint32_t memory_get_imask_bit7_clear_count(void);

typedef struct D44RingRecord {
    uint64_t seq;
    uint32_t new_value;
    uint32_t old_value;
    uint32_t store_pc;
    int32_t dma_depth;
    int32_t dma_ch;
    uint32_t dma_madr;
    uint32_t dma_bcr;
    uint32_t frame;
} D44RingRecord;

#define D44_RING_LEN 32
extern D44RingRecord g_d44_ring[D44_RING_LEN];
extern uint64_t g_d44_seq;

/* Mask write of the I_MASK register (lane mask m, access width in bits). */
void interrupt_write_mask_masked(uint32_t value, uint32_t m, uint32_t width);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

// Machine snapshots ("BXSP"): one byte image of the whole emulated machine (CPU record, RAM, scratchpad, every
// device, the clock and the mod runtime), used by save states, rewind, rollback netplay and self-checks.
// Compressed snapshots pass sections of 256 bytes or more through zlib; raw ones are written in place for speed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define BOOT_STATE_MAGIC 0x50535842u  // "BXSP"
#define BOOT_STATE_HEADER_BYTES 36u
#define BOOT_STATE_SECTION_HEADER_BYTES 16u
#define BOOT_STATE_MAX_BYTES (64u << 20)
#define BOOT_STATE_ABI_TAG 35u
#define BOOT_STATE_CODEGEN_VER 18u
#define BOOT_STATE_VRAM_BYTES (1024u * 512u * 2u)

// Set whenever the CPU timing section is applied; the clock's resync after a restore reads and clears it.
extern uint32_t g_boot_state_cpu_timing_restored;

int boot_state_save(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path);
int boot_state_save_buffer(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* length);
int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* length);
// Raw snapshot into a caller-owned buffer that is grown as needed (data/capacity written back even on failure).
int boot_state_capture_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* capacity,
                           size_t* length);

// The snapshot ring's writer (net/rollback/rbe_snap_ring.h): context is a BootStateRingCapture; the tick is not used.
typedef struct BootStateRingCapture {
    CPUState* cpu;
    uint32_t bios, entry;
} BootStateRingCapture;
int boot_state_ring_writer(void* context, uint32_t tick, uint8_t** spare, uint64_t* capacity, uint64_t* length);

void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry);
void boot_state_trigger_capture(CPUState* cpu);

// 1 when compatible; `reasons` (when given) receives the comma-separated failed checks.
int boot_state_check_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, char* reasons,
                            size_t reasons_size);

typedef int (*BootStateResumeCheck)(uint32_t pc);

// Loads are all or nothing: a snapshot that fails while being applied leaves the machine as it was.
int boot_state_load_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu);
int boot_state_load_buffer_checked(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu,
                                   BootStateResumeCheck resume_ok);
int boot_state_load_buffer_quiet(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu);
int boot_state_load_checked(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu,
                            BootStateResumeCheck resume_ok);
int boot_state_load(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu);

uint32_t boot_state_last_vram_dirty_rows(void);
int boot_state_last_vram_incremental(void);
void boot_state_vram_mirror_reset(void);

#ifdef __cplusplus
}
#endif

// The local rollback determinism self-check (PSX_RB_SELFCHECK=1): every so often it saves a machine snapshot at a
// block edge, records the pads and the state digests of a span of frames, reloads the snapshot and re-simulates the
// span with the recorded pads several times, and reports PASS or FAIL on stderr. Outside netplay only; emulation
// thread only. The reload leaves the caller's stack through the scheduler's long jump.
#pragma once
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

extern "C" {

// The frontend's record of one pad for one frame: active-low buttons, four stick bytes, pad kind, valid flag.
struct PsxSelfcheckPad {
    uint16_t buttons;
    uint8_t stick[4];
    uint8_t kind;
    uint8_t valid;
};

struct PsxSelfcheckTick {
    PsxSelfcheckPad pads[8];
    uint32_t cpu, clk, tim, ram, dirty, mod, core;  // the core digest parts
    uint32_t av, aux, cd, spad, dma;
    uint32_t sio[5];
};

void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// Once per frame after the frame's pads were applied; a non-zero hold keeps a window from opening.
void psx_selfcheck_finish_frame(int32_t hold);
// At guest block edges, with the block's resume PC.
void psx_selfcheck_poll(CPUState* cpu, uint32_t pc);
// After the frame was presented: the reload a re-simulation waits for (does not return when it happens).
void psx_selfcheck_flush_load(void);
void psx_selfcheck_note_pad(uint32_t port, uint16_t buttons, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5,
                            uint8_t kind);
// 1 with the pad-0 word when the self-check drives the local pad this frame (PSX_RB_SELFCHECK_MASH).
int32_t psx_selfcheck_mash_override(uint16_t* word);

int32_t psx_selfcheck_enabled(void);  // the phase while on, 0 when off
int32_t psx_selfcheck_defer_present(void);
int32_t psx_selfcheck_resim_active(void);
int32_t psx_selfcheck_input_locked(void);
int32_t psx_selfcheck_replay_input(void);  // the frontend skips its own pad sampling while this holds

// Names of the differing parts (cpu, clk, tim, ram, dirty, av, aux, cd, spad, dma, sioR, sioP, sioM, sioT), joined by
// "," into text (128 bytes; untouched when none differ); answers how many differ.
int32_t sc_diff_parts(const PsxSelfcheckTick* a, const PsxSelfcheckTick* b, char* text);
void sc_dump_gpr_diff(const uint32_t* a, const uint32_t* b, const char* label);
}

// Totals since the process started, for tests and tools: windows passed and failed, and the last window's cold and
// warm mismatch counts.
struct PsxSelfcheckTotals {
    uint32_t passed, failed, aborted, cold_mismatches, warm_mismatches, drift;
};
PsxSelfcheckTotals psx_selfcheck_totals();

// State digests that netplay peers exchange to prove they simulate the same machine, and the glue through which the
// rollback side keeps machine snapshots in its snapshot ring. Every digest is a CRC-32 over a fixed order of
// little-endian fields, so the same emulated state gives the same 32 bits on every peer. Emulation thread only: the
// device digests share scratch buffers.
#pragma once
#include <stdint.h>

#include <string>

#include "net/rollback/rbe_snap_ring.h"
#include "runtime/cpu/cpu_state.h"

extern "C" {

struct NetplayCoreDigestParts {
    uint32_t cpu;    // registers, PC, HI, LO, SR/Cause/EPC, GTE data and control
    uint32_t clk;    // cycle counter, interrupt status and mask, cycles since vblank, instruction-cache tags
    uint32_t tim;    // the root counters
    uint32_t ram;    // main RAM
    uint32_t dirty;  // the dirty-RAM page bitmap
    uint32_t mod;    // the mod runtime's netplay digest; 0 when none is offered
    uint32_t core;   // over the five parts above (and mod when offered)
};

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
uint32_t netplay_clk_digest(void);  // the clk part alone

uint32_t netplay_av_digest(void);  // GPU registers (their last 12 bytes left out) and VRAM
uint32_t netplay_cdrom_digest(void);
uint32_t netplay_spu_regs_digest(void);
uint32_t netplay_spu_digest(void);  // the register digest and sound RAM (PSX_RB_SPU_DIG_REGS_ONLY=1: registers only)
uint32_t netplay_mdec_digest(void);
uint32_t netplay_aux_digest(void);  // spu, mdec
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
uint32_t netplay_sio_digest(void);  // the serial port without its fifth section (rumble, motors, mode locks)
void netplay_sio_digest_parts(uint32_t out[5]);
uint32_t netplay_card_digest(void);          // which slots hold a card, and their images
uint32_t netplay_baseline_ext_digest(void);  // aux, cdrom, spad, dma, sio, cards
uint32_t netplay_master_digest(const CPUState* cpu);  // core, cdrom

// 1 when the machine's snapshot for `tick` was stored in the ring; 0 for a null ring or cpu or a failed capture.
int32_t netplay_snap_ring_save(RbeSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                               uint32_t entry_pc);
// Restores the snapshot stored for `tick`: 0 when none is stored or cpu is null, else the loader's result.
int32_t netplay_snap_ring_load(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                               uint32_t entry_pc);
// A ring snapshot carries the memory cards too (a load restores them): these put a snapshot's cards in memory, or
// write them to the card files (the confirmed state while a match holds the files; a file that already holds its
// image is left alone). The number of cards restored or written; 0 for a snapshot without cards.
int32_t netplay_snap_restore_cards(const uint8_t* snapshot, uint64_t size);
int32_t netplay_snap_publish_cards(const uint8_t* snapshot, uint64_t size);
// Appends one line naming each section's CRC-32 to the audit file (PSX_RB_SNAP_AUDIT=folder); nothing without it.
void netplay_snap_audit_note(uint32_t tick, const uint8_t* snapshot, uint64_t size);
}

// The audit line of a snapshot ("L 12 1:0a0b0c0d=... ..."), or empty when its section chain is not found; exposed
// for tests.
std::string netplay_snap_audit_line(char mode, uint32_t tick, const uint8_t* snapshot, uint64_t size);

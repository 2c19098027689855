/* Store guards and bus watches: title- and BIOS-specific rules inside the bus's 32-bit store path and its I/O
 * routing. Internal to the bus. */
#ifndef VEXLAN_RUNTIME_MEMORY_GUARDS_H
#define VEXLAN_RUNTIME_MEMORY_GUARDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores that a guard or watch looks at: RAM bytes 0..15, the watched word 0x79D44, and the kernel's event-block
 * status store (store PC 0x1CE4). Everything else skips the guards. */
#define MEMORY_GUARD_LOW_RAM_END 0xFu
#define MEMORY_GUARD_WATCHED_WORD 0x79D44u
#define MEMORY_GUARD_CARD_EVENT_PC 0x1CE4u
static inline int memory_guard_applies(uint32_t p, uint32_t store_pc) {
    return p <= MEMORY_GUARD_LOW_RAM_END || p == MEMORY_GUARD_WATCHED_WORD || store_pc == MEMORY_GUARD_CARD_EVENT_PC;
}

/* A 32-bit store to physical RAM address p: 1 when a guard drops it. Also feeds the store watch ring. */
int memory_guard_drop_word_store(uint32_t p, uint32_t value);
/* The guest address a GP0 word stored now is attributed to (0x1F801810 for an ordinary CPU store). */
uint32_t memory_guard_gp0_source(uint32_t value);
/* Appends an I_MASK write to the trace ring (width in bits). */
void memory_guard_note_imask(uint32_t old_mask, uint32_t new_mask, uint32_t width);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

/* One word that generated code tests instead of the many flags behind it. Each bit is set while something the bit
 * names needs the slow path: the modules that own those flags call psx_gen_gate_refresh() after every change, so a
 * clear bit means every flag behind it is clear. C and C++. */
#ifndef VEXLAN_RUNTIME_PSX_GEN_GATE_H
#define VEXLAN_RUNTIME_PSX_GEN_GATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* RAM reads take the record's callbacks: load/store shadow recording or replay, data-shard recording, the debug
 * server's read watch, DMA writing guest memory. */
#define PSX_GEN_GATE_LOAD 1u
/* RAM stores take the callbacks: everything behind PSX_GEN_GATE_LOAD but the read watch, and a render pass, last-store
 * tracking, a host store, a write trace, a pending overlay cycle flush. */
#define PSX_GEN_GATE_STORE 2u
/* Block charges take the slow path: a cycle scale, a shadow replay, conservative event stepping. */
#define PSX_GEN_GATE_CHARGE 4u

extern uint32_t g_psx_gen_gate;

/* What a translated caller hands a callee it calls by C, and the callee hands back when it returns: the countdown's
 * deadline, the idle checks' local grant and the known bits (psx_gen_helpers.h). armed is 1 from the call to the
 * callee's entry, 2 from the callee's end to the caller's next statement, 0 otherwise; no runtime call lies between. */
typedef struct PsxGenCarry {
    uint64_t lim, grant;
    uint32_t known, armed;
} PsxGenCarry;
extern PsxGenCarry g_psx_gen_carry;

/* The gate as the flags stand now. */
uint32_t psx_gen_gate_compute(void);
/* Brings g_psx_gen_gate in step with the flags; every writer of one of them calls it after the write. */
void psx_gen_gate_refresh(void);
/* Debug builds: ends the process naming the stale bits when the gate is out of step (a writer forgot to refresh). */
void psx_gen_gate_verify(const char* where);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

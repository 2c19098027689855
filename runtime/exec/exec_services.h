/* What the instruction executor uses of other modules: the owners' headers where they exist, and the names and
 * forms of the rest (precision shadow, mod runtime, overlay loader, interpreter loop) until
 * their owners' headers exist; those declarations must stay identical to the owner's. */
#ifndef VEXLAN_RUNTIME_EXEC_SERVICES_H
#define VEXLAN_RUNTIME_EXEC_SERVICES_H

#include <stdint.h>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/cpu/gte/gte.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/dispatch.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycle_scale.h"
#include "runtime/psx_cycles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Geometry-engine precision shadow. */
void gte_precision_store_word(uint32_t address, uint32_t reg);
uint32_t psx_pgxp_load(CPUState* cpu, uint32_t word, uint32_t address, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t word, uint32_t address, int32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t word, uint32_t result, uint32_t a, uint32_t b);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t word, uint32_t hi, int32_t lo, int32_t a, int32_t b);
void psx_pgxp_cop2(CPUState* cpu, uint32_t word, uint32_t value, uint32_t address);

/* Mod runtime hooks (instruction-immediate sites: runtime/mod_sites.h). */
extern int32_t g_psx_mod_instruction_hooks;
int32_t psx_mod_instruction(CPUState* cpu, uint32_t pc, uint32_t word);
uint32_t psx_mod_memory_address(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t address);

/* Overlay loader: run a native shard for a call from interpreted code; nonzero when it ran. */
int32_t overlay_loader_call_native(CPUState* cpu, uint32_t target);
/* 1 while shards are loaded and dispatched to (the loader may take any address it is offered). */
int32_t overlay_loader_is_active(void);

/* Interpreter loop, precise slices and spans: the call-outs the executor uses. */
extern uint64_t g_dirty_ram_insns_run;
extern int32_t g_precise_mode;
int32_t dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_address, uint32_t* next);
int32_t psx_call_contract(CPUState* cpu, uint32_t expected_ra, uint32_t sp_before);
int32_t dirty_ram_pump_boundary(CPUState* cpu, uint32_t resume, int32_t site);
int32_t dirty_ram_call_in_run(CPUState* cpu, uint32_t site, uint32_t target);
int32_t dirty_ram_call_goes_on(CPUState* cpu, uint32_t target, uint32_t ret);
int32_t dirty_ram_call_stays(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr);
int32_t dirty_ram_call_stays_stamped(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr,
                                     uint64_t stamp);
int32_t dirty_ram_call_stays_answered(CPUState* cpu, uint32_t site, uint32_t target, uint32_t ret, int32_t jalr,
                                      uint64_t stamp);
int32_t dirty_ram_word_looks_decodable(uint32_t word);
void dirty_ram_span_get(uint32_t* lo, uint32_t* hi);

/* Call/return ring of the interpreter probes: open gives 0 when the JALR at pc lies outside the window, else the
 * record's slot + 1; close takes the slot. */
int32_t callret_armed(void);
uint32_t callret_open(CPUState* cpu, uint32_t pc, uint32_t target);
void callret_close(CPUState* cpu, uint32_t slot, uint32_t path);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

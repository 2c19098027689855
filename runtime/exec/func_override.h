/* Guest-function overrides: host callbacks that take the place of the guest function at a physical address when the
 * dispatcher is about to run it. Guard words make an override fire only on the code it was written for; a positive
 * cycle cost is charged (unscaled) when the override handles the call. Mod plugins register package-armed entries,
 * removed together when the plugin set changes.
 * This header is C and C++. */
#ifndef VEXLAN_RUNTIME_FUNC_OVERRIDE_H
#define VEXLAN_RUNTIME_FUNC_OVERRIDE_H

#include <stddef.h>
#include <stdint.h>

#include "runtime/cpu/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

#define FUNC_OVERRIDE_MAX 128
#define FUNC_OVERRIDE_NAME_BYTES 64
#define FUNC_OVERRIDE_MAX_GUARD 4

/* Registration results. */
#define FUNC_OVERRIDE_ADDED 0
#define FUNC_OVERRIDE_FULL 1
#define FUNC_OVERRIDE_INVALID 2
#define FUNC_OVERRIDE_DUPLICATE 3

/* Non-zero when the callback did the function's work (the dispatcher then continues at ra). */
typedef int (*FuncOverrideCallback)(CPUState* cpu);
/* Runs callback in the plugin host's scope; returns the callback's result. */
typedef int (*FuncOverrideWrapper)(CPUState* cpu, FuncOverrideCallback callback, void* user);

int func_override_add(const char* name, uint32_t address, FuncOverrideCallback callback, int32_t cost);
int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideCallback callback,
                              const uint32_t* guard, uint32_t count, int32_t cost);
int func_override_add_package(const char* name, uint32_t address, FuncOverrideCallback callback,
                              const uint32_t* guard, uint32_t count, int32_t cost);
int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideCallback callback,
                                     const uint32_t* guard, uint32_t count, int32_t cost, FuncOverrideWrapper wrapper,
                                     void* user);

/* Installs the dispatcher hook when the table has entries, else clears it. */
void func_override_install(void);
/* Removes the package-armed entries (keeping the others' order); returns how many. */
uint32_t func_override_reset_package_armed(void);
/* Physical address of the override now running; 0 when none. */
uint32_t func_override_active(void);

/* From inside an override: run the guest function at target to completion, returning to ret. */
void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t ret);
/* From inside an override: run the guest function it replaces, once, without re-entering the override. */
void func_override_call_original(CPUState* cpu);

/* Debug server. Out-pointers may be null; 0 for an index outside the table, else 1. */
uint32_t func_override_count(void);
int func_override_get(uint32_t index, char* name, size_t size, uint32_t* address, uint64_t* hits);
int func_override_get_ex(uint32_t index, char* name, size_t size, uint32_t* address, uint64_t* hits,
                         uint64_t* mismatches, uint32_t* guard_count, int32_t* cost);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

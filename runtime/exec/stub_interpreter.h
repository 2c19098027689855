/* The single-step interpreter interface, kept for code built against it elsewhere. Guest code without a native form
 * runs in the dirty-RAM interpreter instead; these answer neutrally and ignore their arguments. */
#ifndef VEXLAN_RUNTIME_STUB_INTERPRETER_H
#define VEXLAN_RUNTIME_STUB_INTERPRETER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void interp_init(void);
int32_t interp_step(void);
int32_t interp_run(void);
int32_t interp_hit_breakpoint(void);
int32_t interp_break_add(void); /* always -1: no breakpoint can be set */
int32_t interp_break_remove(void);
void interp_break_clear_all(void);
void interp_trace_enable(void);
uint32_t interp_trace_count(void);
uint32_t interp_trace_get(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

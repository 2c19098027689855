/* Between the dirty-RAM tracking and kernel bless: the store hook. */
#ifndef VEXLAN_RUNTIME_KERNEL_BLESS_INTERNAL_H
#define VEXLAN_RUNTIME_KERNEL_BLESS_INTERNAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A RAM store at physical p (at most 0xFFFF): bodies of the latched window that contain p lose their verdict. */
void psx_kernel_bless_note_store(uint32_t p);
/* Non-zero while a body may hold a verdict: a store's note has nothing to drop while it is 0, so generated code's
 * direct stores skip the call then. */
extern uint32_t g_psx_kernel_bless_verdicts;

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

/* Guest-thread fibers: host execution contexts with their own stacks, switched cooperatively on the guest's host
 * thread, so that a guest thread switched away from in the middle of nested native code can later continue on exactly
 * that host call stack. Built on getcontext/makecontext/swapcontext; under AddressSanitizer every switch is announced
 * to the sanitizer. Main thread only. This header is C and C++. */
#ifndef VEXLAN_RUNTIME_PSX_FIBER_H
#define VEXLAN_RUNTIME_PSX_FIBER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct PsxFiber; /* opaque */
typedef struct PsxFiber PsxFiber;

/* A fiber's entry function: it never returns (a return aborts the process). */
typedef void (*PsxFiberEntry)(void* argument);

/* The fiber stack is never smaller than this. */
#define PSX_FIBER_MIN_STACK_BYTES 8192u

/* Turns the calling thread into the first fiber (no stack of its own); returns the current fiber when one exists.
 * Null when the record cannot be allocated. */
struct PsxFiber* psx_fiber_convert_thread(void);
/* The fiber now running, or null before the first conversion. */
struct PsxFiber* psx_fiber_current(void);
/* A suspended fiber that starts in entry(argument) when first switched to; null on allocation or context failure. */
struct PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* argument);
/* Makes fiber current and continues it; returns when some fiber switches back to the caller's. Switching to null or
 * to the current fiber returns at once. */
void psx_fiber_switch(struct PsxFiber* fiber);
/* Frees a fiber that is not running, and its stack; null does nothing. */
void psx_fiber_destroy(struct PsxFiber* fiber);

/* Diagnostics: bytes of the fiber's own stack (0 for the converted thread), and context switches made so far. */
size_t psx_fiber_stack_bytes(const struct PsxFiber* fiber);
unsigned long long psx_fiber_switch_count(void);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

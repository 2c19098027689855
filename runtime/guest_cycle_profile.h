/* Sampling profile on guest time: every period of guest cycles the device walk records where the guest is (last
 * block and function entered, return address, native overlay call, dispatched function, execution phase) into a
 * ring of 524,288 samples that the debug server reads and writes out as CSV.
 *
 * Guest thread only. This header is C and C++. */
#ifndef VEXLAN_RUNTIME_GUEST_CYCLE_PROFILE_H
#define VEXLAN_RUNTIME_GUEST_CYCLE_PROFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUEST_CYCLE_PROFILE_CAPACITY 0x80000u
#define GUEST_CYCLE_PROFILE_DEFAULT_PERIOD 4096u

typedef struct GuestCycleSample {
    uint64_t cycle;   /* clock value of the walk that took the sample */
    uint32_t frame;   /* debug server frame counter */
    uint32_t block;   /* g_psx_last_block */
    uint32_t fn;      /* g_psx_last_fn_entry */
    uint32_t ra;      /* guest r31 */
    uint32_t native;  /* native overlay call in progress, 0 = none */
    uint32_t disp;    /* g_debug_current_func_addr */
    uint32_t weight;  /* sampling periods this sample stands for */
    uint8_t phase;    /* psx_exec_phase() */
    uint8_t flags;    /* 1 inside an exception */
} GuestCycleSample;

/* Guest address of the last block entered; written by generated code. */
extern uint32_t g_psx_last_block;

/* Period from PSX_GCP_PERIOD (decimal, 0x hex or 0 octal) when set and not empty, else 4096; installs the hook and
 * empties the ring. */
uint32_t guest_cycle_profile_install(void);
uint32_t guest_cycle_profile_period(void);
uint64_t guest_cycle_profile_total(void);
uint32_t guest_cycle_profile_capacity(void);
uint64_t guest_cycle_profile_oldest(void);
int guest_cycle_profile_get(uint64_t sequence, GuestCycleSample* out); /* 0 when not taken yet or overwritten */
/* Held samples with frame in [frame_lo, frame_hi]; rows_out and weight_out may be NULL. 0 when the file won't open. */
int guest_cycle_profile_write_csv(const char* path, uint32_t frame_lo, uint32_t frame_hi, uint64_t* rows_out,
                                  uint64_t* weight_out);

/* The recorder the walk calls; exposed for tests. */
void guest_cycle_profile_record(uint64_t cycle, uint32_t weight);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif

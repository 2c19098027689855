/* Workloads that run both on the host and, cross-compiled, in the guest: each returns one word that sums up its
 * result, so the two builds can be compared. */
#ifndef VEXLAN_GUEST_EXEC_PROGRAMS_WORKLOADS_H
#define VEXLAN_GUEST_EXEC_PROGRAMS_WORKLOADS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t workload_crc32(void);        /* CRC-32 of a pseudo-random buffer */
uint32_t workload_sort(void);         /* quicksort of pseudo-random signed words, folded into a checksum */
uint32_t workload_div64(void);        /* signed and unsigned 64-bit division and remainder (libgcc helpers) */
uint32_t workload_bytes(void);        /* byte and halfword loads and stores, unaligned word copies */

#ifdef __cplusplus
}
#endif

#endif

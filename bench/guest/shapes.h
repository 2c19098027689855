/* Guest code of eight shapes, one workload each, so that each can be timed alone: every workload runs `rounds`
 * rounds and returns one word that sums up its result. Plain C shared by the guest build and the host build; the
 * GTE and BIOS workloads do their work through the guest's coprocessor and kernel, and on the host through C that
 * computes the same kind of result (their words differ between the two builds; the other six agree). */
#ifndef VEXLAN_BENCH_GUEST_SHAPES_H
#define VEXLAN_BENCH_GUEST_SHAPES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t shape_calls(uint32_t rounds);    /* small functions, recursion, calls through function pointers */
uint32_t shape_tables(uint32_t rounds);   /* table-driven CRC-32 and byte substitution */
uint32_t shape_memory(uint32_t rounds);   /* byte, halfword and unaligned word loads and stores */
uint32_t shape_muldiv(uint32_t rounds);   /* fixed-point products, divisions and remainders */
uint32_t shape_branchy(uint32_t rounds);  /* a small bytecode machine: a switch per instruction */
uint32_t shape_copy(uint32_t rounds);     /* word and byte copies and fills of a 4 KiB buffer */
uint32_t shape_gte(uint32_t rounds);      /* vertex transforms: rotate, translate, project, clip, depth */
uint32_t shape_bios(uint32_t rounds);     /* a loop of kernel calls through the A0 and B0 tables */

typedef uint32_t (*ShapeFn)(uint32_t rounds);
typedef struct ShapeInfo {
    const char* name;
    ShapeFn run;
    uint32_t guest_matches_host; /* the two builds return the same word */
} ShapeInfo;

#define SHAPE_COUNT 8u
extern const ShapeInfo g_shapes[SHAPE_COUNT];

#ifdef __cplusplus
}
#endif

#endif

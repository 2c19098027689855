// The CPU-bound guest program of the translated-versus-interpreted benchmark. The benchmark chooses the work through
// the first two scratchpad words before the program starts: a shape number of shapes.c and its rounds, or
// SHAPE_COUNT for the shared workloads of workloads.c, round after round. Exits with 0 when the work ran (for the
// workloads: when the rounds agree); a shape's result word goes to the third scratchpad word.
#include "guest.h"
#include "shapes.h"
#include "workloads.h"

int main(void) {
    volatile u32* scratchpad = (volatile u32*)0x1F800000u;
    const u32 shape = scratchpad[0], rounds = scratchpad[1];
    if (shape < SHAPE_COUNT) {
        scratchpad[2] = g_shapes[shape].run(rounds);
        return 0;
    }
    if (shape != SHAPE_COUNT) return 2;
    u32 first = 0;
    int same = 1;
    for (u32 round = 0; round < rounds; round++) {
        const u32 sum = workload_crc32() ^ workload_sort() ^ workload_bytes();
        if (round == 0) first = sum;
        same &= sum == first;
    }
    return same ? 0 : 1;
}

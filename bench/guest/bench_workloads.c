// The CPU-bound guest program of the translated-versus-interpreted benchmark: the shared workloads, round after
// round; exits with 0 when the rounds agree.
#include "workloads.h"
#include "guest.h"

#define ROUNDS 16

int main(void) {
    u32 first = 0;
    int same = 1;
    for (int round = 0; round < ROUNDS; round++) {
        const u32 sum = workload_crc32() ^ workload_sort() ^ workload_bytes();
        if (round == 0) first = sum;
        same &= sum == first;
    }
    return same ? 0 : 1;
}

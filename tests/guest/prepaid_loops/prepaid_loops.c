// A loop whose every turn misses the instruction cache at its start (loop_ops.S), run for a few turn counts: the
// turns counted and the guest clock at the end must be the interpreter's.
#include "guest.h"

u32 isolated_turns(u32 turns);

int main(void) {
    EnterCriticalSection();
    u32 counted = 0;
    for (u32 turns = 1; turns <= 64; turns *= 4) counted += isolated_turns(turns);
    ExitCriticalSection();
    bios_printf("turns %d\n", counted);
    return 0;
}

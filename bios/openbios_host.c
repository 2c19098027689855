/* Host replacements of two ROM routines of the project's own BIOS: console output reaches the host's TTY capture,
 * and exit reaches whatever the loader asked for. Each takes its routine's table entry; the translated guest code
 * stays available under its psx_lle_ name. */
#include <stdint.h>

#include "runtime/guest_tty.h"
#include "runtime/psx_gen_helpers.h"

void psx_lle_OpenBIOS_func_1FC00200(CPUState* cpu);
void psx_lle_OpenBIOS_func_1FC00210(CPUState* cpu);

/* What a loader (the headless runner) wants to happen when the guest calls exit; null: the guest idles there. */
void (*g_openbios_exit_hook)(CPUState* cpu, uint32_t status);

/* 0xBFC00200: one character of console output (a0). */
void OpenBIOS_func_1FC00200(CPUState* cpu) {
    psx_guest_tty_putchar((int)(cpu->gpr[4] & 0xFFu));
    psx_cpu_charge(8);
    cpu->pc = cpu->gpr[31];
}

/* 0xBFC00210: the guest program ended with status a0. */
void OpenBIOS_func_1FC00210(CPUState* cpu) {
    if (g_openbios_exit_hook) {
        psx_cpu_charge(8);
        g_openbios_exit_hook(cpu, cpu->gpr[4]);
        return;
    }
    psx_lle_OpenBIOS_func_1FC00210(cpu);
}

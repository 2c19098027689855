/* Host replacements of three ROM routines of the project's own BIOS: console output reaches the host's TTY capture,
 * exit reaches whatever the loader asked for, and the kernel's fatal report becomes the runtime's fatal trap. Each
 * takes its routine's table entry; the translated guest code stays available under its psx_lle_ name. */
#include <stdint.h>
#include <stdio.h>

#include "bios/openbios_layout.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/psx_gen_helpers.h"
#include "runtime/guest_tty.h"

void psx_lle_OpenBIOS_func_1FC00200(CPUState* cpu);
void psx_lle_OpenBIOS_func_1FC00210(CPUState* cpu);

/* The overlay loader's continuation-form flag: the code this BIOS ships with, and the overlay code compiled beside
 * it, resume at any continuation point, so a program linked with this BIOS dispatches inside function ranges. */
extern int32_t g_psx_cps_mode;
__attribute__((constructor)) void psx_cps_mark_bios_ctor(void) { g_psx_cps_mode = 1; }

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

/* 0xBFC00220: the kernel cannot go on; a0 says why (openbios_layout.h), a1 and a2 the details. */
void OpenBIOS_func_1FC00220(CPUState* cpu) {
    const uint32_t what = cpu->gpr[4], a1 = cpu->gpr[5], a2 = cpu->gpr[6];
    char line[96];
    if (what == 0xA0u || what == 0xB0u || what == 0xC0u)
        snprintf(line, sizeof line, "BIOS: unimplemented %02X(%02Xh)", what, a1);
    else if (what == OPENBIOS_FATAL_SYSTEM_ERROR)
        snprintf(line, sizeof line, "BIOS: SystemError('%c', 0x%X)", a1 >= 0x20u && a1 < 0x7Fu ? (char)a1 : '?', a2);
    else if (what == OPENBIOS_FATAL_EXCEPTION)
        snprintf(line, sizeof line, "BIOS: unresolved exception, Cause 0x%08X at EPC 0x%08X", a1, a2);
    else if (what == OPENBIOS_FATAL_IO_ABORT)
        snprintf(line, sizeof line, "BIOS: _ioabort(%u) with no handler to return to", a1);
    else
        snprintf(line, sizeof line, "BIOS: fatal report %u (0x%X, 0x%X)", what, a1, a2);
    trap_crash(line);
}

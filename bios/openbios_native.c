/* The native ROM routines of the project's own BIOS, written by hand in the generated-code form: ROM code is never
 * interpreted, so every ROM address the BIOS reaches has a function here. The kernel and shell are MIPS code copied
 * to RAM by the reset routine. Also the backend record that registers this BIOS with the runtime. */
#include <stdint.h>

#include "bios/openbios_layout.h"
#include "runtime/bios_registry.h"
#include "runtime/crash_note.h"
#include "runtime/dispatch.h"
#include "runtime/guest_tty.h"
#include "runtime/interrupts.h"
#include "runtime/psx_gen_helpers.h"

extern const PsxBiosImage OpenBIOS_image;
extern const uint32_t OpenBIOS_shell_ram_hi;
extern const uint32_t OpenBIOS_shell_rom_lo;

/* What a loader (the headless runner) wants to happen when the guest calls exit; null: the guest idles there. */
void (*g_openbios_exit_hook)(CPUState* cpu, uint32_t status);

static void copy_rom_to_ram(CPUState* cpu, uint32_t rom_off, uint32_t ram, uint32_t length) {
    for (uint32_t i = 0; i < length; i += 4) cpu->write_word(0x80000000u | (ram + i), cpu->read_word(0xBFC00000u + rom_off + i));
}

/* 0xBFC00000: copy the kernel and the shell to RAM, leave the ROM exception vector and start the kernel. */
static void OpenBIOS_reset(CPUState* cpu) {
    const PsxBiosImage* image = &OpenBIOS_image;
    copy_rom_to_ram(cpu, image->kbless_rom_off, image->kbless_ram_lo, image->kbless_ram_hi - image->kbless_ram_lo);
    copy_rom_to_ram(cpu, OpenBIOS_shell_rom_lo - PSX_BIOS_ROM_BASE, OPENBIOS_SHELL_RAM,
                    OpenBIOS_shell_ram_hi - OPENBIOS_SHELL_RAM);
    psx_cpu_charge(64);
    cpu->cop0[12] &= ~PSX_SR_BEV;
    cpu->pc = 0x80000000u | image->kbless_ram_lo;
}

/* 0xBFC00180: exceptions while BEV is set. The kernel clears BEV before anything can raise one. */
static void OpenBIOS_bev_exception(CPUState* cpu) {
    (void)cpu;
    psx_fatal_halt("openbios: exception with the ROM vector selected (BEV set)");
}

/* 0xBFC00200: one character of console output. */
static void OpenBIOS_tty_putchar(CPUState* cpu) {
    psx_guest_tty_putchar((int)(cpu->gpr[4] & 0xFFu));
    psx_cpu_charge(8);
    cpu->pc = cpu->gpr[31];
}

/* 0xBFC00210: the guest program ended. */
static void OpenBIOS_exit(CPUState* cpu) {
    psx_cpu_charge(8);
    if (g_openbios_exit_hook) {
        g_openbios_exit_hook(cpu, cpu->gpr[4]);
        return;
    }
    psx_check_interrupts_at(cpu, OPENBIOS_ROM_EXIT);
    cpu->pc = OPENBIOS_ROM_EXIT; /* idle here, letting time and interrupts go on */
}

static const PsxDispatchEntry OpenBIOS_dispatch_table[] = {
    {OPENBIOS_ROM_RESET & 0x1FFFFFFFu, OpenBIOS_reset},
    {OPENBIOS_ROM_BEV_EXCEPTION & 0x1FFFFFFFu, OpenBIOS_bev_exception},
    {OPENBIOS_ROM_TTY_PUTCHAR & 0x1FFFFFFFu, OpenBIOS_tty_putchar},
    {OPENBIOS_ROM_EXIT & 0x1FFFFFFFu, OpenBIOS_exit},
};

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc);
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);

const PsxBiosBackend OpenBIOS_psx_bios_backend = {
    &OpenBIOS_image,
    OpenBIOS_psx_dispatch,
    OpenBIOS_psx_dispatch_call,
    0,
    0,
    0,
    0,
    OpenBIOS_dispatch_table,
    sizeof OpenBIOS_dispatch_table / sizeof OpenBIOS_dispatch_table[0],
    OPENBIOS_SHELL_RAM,
    0, /* no shell window: the shell has no native functions, its RAM copy is interpreted */
    0,
};

void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&OpenBIOS_psx_bios_backend, cpu, pc, 0); }
void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    psx_table_dispatch(&OpenBIOS_psx_bios_backend, cpu, pc, ret);
}

// Loads a second program from the disc in the drive and runs it through the BIOS: Load fills the exec header and
// puts the text in RAM, Exec runs it on the stack the header names with two arguments and comes back with the
// caller's registers, LoadExec does both and never comes back here (the second program exits). A name that is not
// on the disc makes Load fail. Prints what it sees; the host checks it.
#include "guest.h"

#define CHILD_PATH "cdrom:\\CHILD.EXE;1"
#define CHILD_STACK 0x801C0000u

static ExecHeader header;

static u32 stack_pointer(void) {
    u32 sp;
    __asm__ volatile("move %0, $sp" : "=r"(sp));
    return sp;
}

int main(void) {
    bios_printf("load missing %d\n", Load("cdrom:\\NOPE.EXE;1", &header));
    int loaded = Load(CHILD_PATH, &header);
    const int entry_in_text = header.pc0 >= header.t_addr && header.pc0 < header.t_addr + header.t_size;
    bios_printf("load %d: text %x+%x entry in it %d, bss at %x\n", loaded, header.t_addr, header.t_size, entry_in_text,
                header.b_addr);
    if (!loaded) return 1;
    bios_memset((void*)header.b_addr, 0xA5, header.b_size);  // Exec clears it again
    header.s_addr = CHILD_STACK;
    header.s_size = 0x100;
    u32 gp, fp;
    __asm__ volatile("move %0, $gp\n\tmove %1, $fp" : "=r"(gp), "=r"(fp));
    const u32 sp = stack_pointer();
    int result = Exec(&header, 3, (u32) "from the parent");
    u32 gp_after, fp_after;
    __asm__ volatile("move %0, $gp\n\tmove %1, $fp" : "=r"(gp_after), "=r"(fp_after));
    bios_printf("exec %d: sp %d gp %d fp %d kept, saved sp %d\n", result, stack_pointer() == sp, gp_after == gp,
                fp_after == fp, header.sp == sp);
    LoadExec(CHILD_PATH, 0x801D0000u, 0x80);
    bios_printf("LoadExec came back\n");
    return 2;
}

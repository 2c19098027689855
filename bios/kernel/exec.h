// PS-X EXE programs on the disc: loading one into RAM (the boot from the disc, A(42h) Load), starting one (A(43h)
// Exec) and both (A(51h) LoadExec).
#ifndef VEXLAN_BIOS_EXEC_H
#define VEXLAN_BIOS_EXEC_H

#include "cdrom_fs.h"

/* The words of a PS-X EXE file's start that a loader keeps: up to the end of the exec header at 0x4C. */
#define EXE_FILE_HEADER_WORDS 19u
/* The exec header (the file's bytes 0x10..0x4B), as words: what Load fills and Exec reads. While the program runs,
 * Exec keeps the caller's sp, fp, gp, ra and s0 in its last five words. */
enum {
    EXEC_PC0, EXEC_GP0, EXEC_T_ADDR, EXEC_T_SIZE, EXEC_D_ADDR, EXEC_D_SIZE, EXEC_B_ADDR, EXEC_B_SIZE, EXEC_S_ADDR,
    EXEC_S_SIZE, EXEC_SAVED_SP, EXEC_SAVED_FP, EXEC_SAVED_GP, EXEC_SAVED_RA, EXEC_SAVED_S0, EXEC_HEADER_WORDS
};

/* Loads the PS-X EXE at path from the disc (whose root is given) into RAM and keeps the file's first
 * EXE_FILE_HEADER_WORDS words in file_header; 1, or 0 after a "BIOS: " line. */
int exe_load(const CdExtent* root, const char* path, u32* file_header);

/* A(42h) Load(path, header): the program into RAM and its exec header into header; 1, or 0. */
int exec_load(const char* path, u32* header);
/* A(43h) Exec(header, param1, param2) (exec_call.S): runs the program on the header's stack (s_addr + s_size; the
 * caller's when s_addr is 0) with gp0, param1 and param2 as its arguments; 1 once it returns. */
int exec_program(u32* header, u32 param1, u32 param2);
/* A(51h) LoadExec(path, stack_base, stack_offset): Load, then Exec with arguments 1 and 0 on that stack; 0 when the
 * program could not be loaded. */
int exec_load_and_run(const char* path, u32 stack_base, u32 stack_offset);
/* Exec's first step: the BSS cleared, the instruction cache flushed. */
void exec_prepare(const u32* header);

#endif

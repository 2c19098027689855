/* Layout of the project's own BIOS image, shared by its MIPS sources, the native ROM routines and the image packer.
 * The ROM holds its own routines at its start, the kernel image (copied to RAM at 0x500) and the shell image (copied
 * to RAM at 0x30000). */
#ifndef VEXLAN_BIOS_OPENBIOS_LAYOUT_H
#define VEXLAN_BIOS_OPENBIOS_LAYOUT_H

#define OPENBIOS_ROM_SIZE 0x80000u
#define OPENBIOS_KERNEL_ROM_OFF 0x10000u
#define OPENBIOS_SHELL_ROM_OFF 0x20000u
#define OPENBIOS_KERNEL_RAM 0x00000500u  /* the kernel is linked and runs at its physical addresses */
#define OPENBIOS_SHELL_RAM 0x00030000u   /* physical; the shell is linked at 0x80030000 */
#define OPENBIOS_KERNEL_MAX (OPENBIOS_SHELL_ROM_OFF - OPENBIOS_KERNEL_ROM_OFF)
#define OPENBIOS_SHELL_MAX 0x10000u

/* ROM routines (bios/rom/rom.S). Console output, exit and the fatal report have host replacements that take their
 * table entries. */
#define OPENBIOS_ROM_RESET 0xBFC00000u
#define OPENBIOS_ROM_BEV_EXCEPTION 0xBFC00180u
#define OPENBIOS_ROM_TTY_PUTCHAR 0xBFC00200u  /* a0 = character */
#define OPENBIOS_ROM_EXIT 0xBFC00210u         /* a0 = status */
/* The kernel cannot go on: one line naming why, through the runtime's fatal trap. a0 says what, a1 and a2 the
 * details: a table letter (0xA0, 0xB0, 0xC0) with a1 = the function number for an entry the BIOS does not implement,
 * or one of the codes below. */
#define OPENBIOS_ROM_FATAL 0xBFC00220u
#define OPENBIOS_FATAL_SYSTEM_ERROR 1u  /* A(A1h) SystemError: a1 = type character, a2 = error code */
#define OPENBIOS_FATAL_EXCEPTION 2u     /* an exception no handler took: a1 = Cause, a2 = EPC */
#define OPENBIOS_FATAL_IO_ABORT 3u      /* _ioabort with nowhere to return to: a1 = its parameter */
/* What the reset routine copies to RAM, filled in by the image packer: per stretch the ROM source, the RAM
 * destination and the byte length (three words), the kernel's first, then the shell's. */
#define OPENBIOS_ROM_COPY_TABLE 0xBFC00240u
#define OPENBIOS_ROM_CODE_MAX 0x400u

/* Return address of the kernel's event-handler calls (the instruction after the jalr in its call trampoline at
 * 0x508); the image record's deliver_event_ret, so emulated DeliverEvent calls return to the same place. */
#define OPENBIOS_DELIVER_EVENT_RET 0x00000518u

/* Low RAM in the standard layout (KSEG0 addresses). 0x60: the RAM size in megabytes. 0x80: the exception vector;
 * 0xA0, 0xB0, 0xC0: the call vectors. 0xD0: the boot program word below (free in the standard layout). 0x100..0x157:
 * the table of control blocks, per kind its address and size in bytes (the blocks themselves lie in the kernel's
 * variables). 0x200: the A0 call table (0xC0 words, up to 0x500); the B0 and C0 tables lie in the kernel (GetB0Table,
 * GetC0Table). 0xE000..0x10000: the kernel's own memory. */
#define OPENBIOS_VAR_RAM_MB 0x80000060u
#define OPENBIOS_A0_TABLE 0x80000200u
#define OPENBIOS_A0_COUNT 0xC0u
#define OPENBIOS_B0_COUNT 0x60u
#define OPENBIOS_C0_COUNT 0x20u
/* 0x100/0x104: the four exception priority chains (8 bytes each, the first word the chain's first element). 0x108: the
 * process block, whose first word is the current TCB. 0x110/0x114: the TCB array and its size in bytes, 192-byte
 * blocks (status 0x4000 in use or 0x1000 free, registers 1..31 at 8 + 4i, resume address at 136, HI, LO, SR, Cause).
 * 0x120/0x124: the event array and its size in bytes, 28-byte blocks (class, status, spec, mode, handler; status 0
 * free, 0x1000 disabled, 0x2000 enabled, 0x4000 ready; mode 0x1000 calls the handler, 0x2000 marks the event
 * ready). Handles: 0xFF000000 | thread, 0xF1000000 | event. */
#define OPENBIOS_VAR_EXCB_BASE 0x80000100u
#define OPENBIOS_VAR_EXCB_SIZE 0x80000104u
#define OPENBIOS_VAR_PCB_PTR 0x80000108u
#define OPENBIOS_VAR_PCB_SIZE 0x8000010Cu
#define OPENBIOS_VAR_TCB_BASE 0x80000110u
#define OPENBIOS_VAR_TCB_SIZE 0x80000114u
#define OPENBIOS_VAR_EVCB_BASE 0x80000120u
#define OPENBIOS_VAR_EVCB_SIZE 0x80000124u
#define OPENBIOS_TCB_COUNT 4u    /* 192-byte thread control blocks; block 0 is the boot thread */
#define OPENBIOS_EVCB_COUNT 16u  /* 28-byte event control blocks */
/* What a disc's SYSTEM.CNF may ask for (TCB, EVENT); the size words above publish the counts in use. */
#define OPENBIOS_TCB_MAX 16u
#define OPENBIOS_EVCB_MAX 64u
/* 0x140/0x144: the 16 file control blocks (44 bytes each; fd n is block n) and their size in bytes. 0x150/0x154: the 10
 * device control blocks (80 bytes each) and their size. Layouts in bios/kernel/fs.h. */
#define OPENBIOS_VAR_FCB_BASE 0x80000140u
#define OPENBIOS_VAR_FCB_SIZE 0x80000144u
#define OPENBIOS_VAR_DCB_BASE 0x80000150u
#define OPENBIOS_VAR_DCB_SIZE 0x80000154u
/* A PS-X EXE header placed in RAM by a loader for the kernel to start after the shell (0 = none): its address. The
 * loader's copy of the header goes to OPENBIOS_BOOT_HEADER (64 bytes in the area games use for their own kernel
 * patches, free until the program runs). */
#define OPENBIOS_VAR_BOOT_EXE 0x800000D0u
#define OPENBIOS_BOOT_HEADER 0x8000DF80u

/* The exception handler's stack grows down from here to the end of the kernel's variables; above it lies the patch
 * area games use. Kernel memory for B(00h) alloc_kernel_memory: 8 KiB, whose top the boot's stack uses until the
 * first program runs. */
#define OPENBIOS_EXCEPTION_STACK 0x8000DF80u
#define OPENBIOS_KERNEL_HEAP 0x8000E000u
#define OPENBIOS_KERNEL_HEAP_SIZE 0x2000u

#endif

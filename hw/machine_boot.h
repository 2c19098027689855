// The machine the headless runner, the boot benchmark and the game executable start: the core devices reset, the
// backend made from the BIOS image active, the CPU record at the reset vector, and a PS-X EXE side-loaded for the
// kernel to start after the shell.
#pragma once
#include <string>

#include "base/ps1_exe_parser.h"
#include "runtime/cpu/cpu_state.h"

// Empty on success, else why the machine could not be brought up (one line naming the file when no registered backend
// was made from the BIOS image, which is refused before anything runs).
std::string psx_run_boot(CPUState& cpu, const char* bios_path);
// The session's CPU record: cleared, the slow-path accessors, no pending load, the reset vector with the boot
// exception vectors; memory and the interrupt controller point at its status and cause registers.
void psx_boot_cpu_record(CPUState& cpu);
void psx_run_side_load(const Vexlan::PS1Executable& exe);

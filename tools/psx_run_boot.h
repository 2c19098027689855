// The machine the headless runner and the boot benchmark start: the core devices reset, the built-in BIOS active,
// the CPU record at the reset vector, and a PS-X EXE side-loaded for the kernel to start after the shell.
#pragma once
#include <string>

#include "config/ps1_exe_parser.h"
#include "runtime/cpu_state.h"

// Empty on success, else why the machine could not be brought up.
std::string psx_run_boot(CPUState& cpu, const char* bios_path);
void psx_run_side_load(const Vexlan::PS1Executable& exe);

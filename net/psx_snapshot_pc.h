// Where a machine snapshot taken at a guest block edge may resume: the rollback engine and the local self-check
// both save there and need the same answer.
#pragma once
#include <cstdint>

#include "runtime/cpu_state.h"

// The first acceptable resume PC among the block's own PC, the interpreter's safe resume point, the last interrupt
// check's PC, the compiled resume PC, ra and the CPU's PC; 0 when none is (the next edge may offer one). Acceptable:
// dispatchable, aligned, no exception vector, in the BIOS ROM or in RAM past the first 4 KiB, and a place where the
// interrupt machinery's context can be captured.
uint32_t psx_snapshot_resume_pc_at_edge(const CPUState* cpu, uint32_t pc);

// The edge's own PC when it is acceptable, else 0. A snapshot that must resume exactly where the live run goes on
// takes only this one: the other candidates name places the machine is not at, and a load that resumes there runs
// other code than the run that saved.
uint32_t psx_snapshot_resume_pc_exact(uint32_t pc);

// Where a machine snapshot taken at a guest block edge may resume: the rollback engine and the local self-check
// both save there and need the same answer.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

struct RbeSnapRing;

// The first acceptable resume PC among the block's own PC, the interpreter's safe resume point, the last interrupt
// check's PC, the compiled resume PC, ra and the CPU's PC; 0 when none is (the next edge may offer one). Acceptable:
// dispatchable, aligned, no exception vector, in the BIOS ROM or in RAM past the first 4 KiB, and a place where the
// interrupt machinery's context can be captured.
uint32_t psx_snapshot_resume_pc_at_edge(const CPUState* cpu, uint32_t pc);

// The edge's own PC when it is acceptable, else 0. A snapshot that must resume exactly where the live run goes on
// takes only this one: the other candidates name places the machine is not at, and a load that resumes there runs
// other code than the run that saved.
uint32_t psx_snapshot_resume_pc_exact(uint32_t pc);

// Whether the dispatcher can resume the guest at `pc`: dispatchable, aligned, no exception vector, in the BIOS ROM or
// in RAM past the first 4 KiB. A snapshot's PC must in addition allow the interrupt context to be captured there.
bool psx_snapshot_pc_resumable(uint32_t pc);

// The working state of the clock, the interrupt checks and the CD drive that a snapshot leaves out (open cycle
// batches, device deadlines, the last check, the interpreter's poll count) starts over: a load does this, and so does
// the run that saved, at the point it saved, so that both go on alike from there.
void psx_snapshot_settle_working_state(CPUState* cpu);

// Restores the snapshot stored in `ring` for `tick` (bound to the BIOS checksum and entry PC) and settles the working
// state. The machine resumes where in its frame the snapshot was taken, as the snapshot says: the cycles since vblank
// are the ones it carries, whichever machine stored it (a keyframe from a peer brings the peer's). 1 on success.
int32_t psx_snapshot_ring_restore(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum,
                                  uint32_t entry_pc);

// After a snapshot load: the CD-audio input ring stays as the snapshot brought it back, as the run that saved it kept
// its own. A snapshot without the ring leaves stale host audio queued: that is emptied, unless a stream is feeding
// the ring. Either way the restored mark is cleared for the next load.
void psx_snapshot_cd_audio_after_load(void);

// The run that has just saved a snapshot resuming at `pc` goes on as a load of it would: the CPU timing travels in the
// snapshot and stays, the GTE's derived words are put in place, the working state starts over (the cycles since vblank
// kept, as a load puts back the saved ones), and the guest leaves
// the interpreter's or the generated code's current run and resumes at `pc` through the scheduler.
[[noreturn]] void psx_snapshot_go_on_as_loaded(CPUState* cpu, uint32_t pc);

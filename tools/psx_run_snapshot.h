// psx_run's snapshot round trip: saves the machine at one frame (or guest cycle) and loads it back at a later frame,
// or loads a snapshot file at the start of the run, all at a resumable interrupt check, and keeps the guest's TTY
// transcript in step with the machine's timeline. For determinism checks it reports a digest of every snapshot
// section when the run ends, and can replay from the save to the end once more.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/cpu/cpu_state.h"

struct PsxRunSnapshotPlan {
    uint32_t save_at = 0;        // frame of the save; 0 = no round trip
    uint32_t load_at = 0;        // frame of the load; 0 = save only
    uint64_t save_at_cycle = 0;  // guest cycle of the save, in place of a frame; 0 = none
    bool state_digest = false;   // report the cycle the program's code first ran at, and digests at the end
    bool replay = false;         // at the end, load the save back and run to the end once more
    std::vector<uint8_t> load_first;  // a snapshot loaded at the first resumable check; empty = none
    bool raw = false;            // a raw capture instead of a compressed snapshot
    uint32_t bios = 0, entry = 0;
    uint32_t text_lo = 0, text_hi = 0;  // the program's code, for the start report
};

// `frames` is the runner's frame counter: a load puts it back to the frame of the save.
void psx_run_snapshot_configure(PsxRunSnapshotPlan plan, uint32_t* frames);
// Called at every vblank with the frame just completed; arms the save or the load for the next safe check.
void psx_run_snapshot_on_frame(uint32_t frame);
// The run ends (the guest exited or reached the frame limit): prints the digest line asked for, and does not return
// when it loads the save back for the replay.
void psx_run_snapshot_on_end(CPUState* cpu);
// The snapshot the run saved (empty when none).
const std::vector<uint8_t>& psx_run_snapshot_saved();
// Writes the guest's TTY output as the machine produced it: a load drops what was printed after the loaded save.
bool psx_run_snapshot_write_tty(const std::string& path, std::string& error);

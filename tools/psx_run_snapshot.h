// psx_run's snapshot round trip: saves the machine at one frame and loads it back at a later one, both at a
// resumable interrupt check, and keeps the guest's TTY transcript in step with the machine's timeline.
#pragma once
#include <cstdint>
#include <string>

struct PsxRunSnapshotPlan {
    uint32_t save_at = 0;  // frame of the save; 0 = no round trip
    uint32_t load_at = 0;  // frame of the load; 0 = save only
    bool raw = false;      // a raw capture instead of a compressed snapshot
    uint32_t bios = 0, entry = 0;
};

// `frames` is the runner's frame counter: a load puts it back to the frame of the save.
void psx_run_snapshot_configure(const PsxRunSnapshotPlan& plan, uint32_t* frames);
// Called at every vblank with the frame just completed; arms the save or the load for the next safe check.
void psx_run_snapshot_on_frame(uint32_t frame);
// Writes the guest's TTY output as the machine produced it: a load drops what was printed after the loaded save.
bool psx_run_snapshot_write_tty(const std::string& path, std::string& error);

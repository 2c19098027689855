// Rewind: a short in-memory history of machine snapshots taken every few guest frames, each with a thumbnail, and
// the browser panel at the bottom of the screen through which the player jumps back to one of them. Captures and
// loads happen inside the guest's interrupt check (psx_rewind_poll) at a resumable point, like save states.
#pragma once
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

struct RbeSnapRing;

#define REWIND_PANEL_W 640
#define REWIND_PANEL_H 176

extern "C" {
// A machine snapshot bound to the BIOS checksum and entry PC, captured into the ring's slot for the tick.
int psx_capture_ring_save(RbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios, uint32_t entry);

void psx_rewind_set_enabled(int flag);
void psx_rewind_set_depth(unsigned depth);
void psx_rewind_set_interval(unsigned interval);
int psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
int psx_rewind_discard_history(void);
int psx_rewind_enabled(void);
int psx_rewind_title_blocked(void);
int psx_rewind_set_title_blocked(int flag);

void psx_rewind_note_frame(void);
void psx_rewind_poll(CPUState* cpu, uint32_t hint_pc);

int psx_rewind_toggle(void);
int psx_rewind_nav_held(int left, int right, int accept, int cancel, uint32_t now_ms);
int psx_rewind_move(int delta);
int psx_rewind_accept(void);
int psx_rewind_cancel(void);
int psx_rewind_is_open(void);
int psx_rewind_snap_count(void);
float psx_rewind_slide(void);
void psx_rewind_present_tick(uint32_t now_ms);
int psx_rewind_needs_present(void);
int psx_rewind_overlay_image(const uint32_t** out_pixels, int* out_width, int* out_height);

// The resolved settings (interval, movie interval, depth) and the selected snapshot, for tests and diagnostics.
void psx_rewind_settings(int* interval, int* fmv_interval, int* depth);
int psx_rewind_selected(void);
uint32_t psx_rewind_tick_at(int index);
// Forgets the resolved settings and preferences so the environment is read again (tests).
void psx_rewind_reset_settings(void);
}

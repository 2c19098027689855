// Narrow probes the debug server arms at one guest address: the cycle watch (guest cycles at, or between, dirty-RAM
// block dispatches), the program-counter probe list, and the register-snapshot watches. Emulation thread only.
#pragma once
#include <cstdint>

// A dirty-RAM block dispatch to target: counts a cycle-watch hit when the watch is armed.
void debug_cyc_watch_note(uint32_t target);
// Server start: the cycle watch armed from PSX_CYC_WATCH (and PSX_CYC_WATCH_N), the program-counter probes from
// PSX_ND_INTRO_PROBE and PSX_PC_PROBE.
void debug_probes_reset_at_start(void);
// Appends the addresses of a list (numbers in C notation separated by commas, blanks or line ends) to the probe
// list: physical, without zeros and repeats, at most 16 in all. Returns the list's length.
int debug_pc_probe_parse_list(const char* text);

// Precise back-face decisions in widescreen: the switch that lets the geometry engine compute and use precise NCLIP
// signs, and the game's NCLIP branch sites that native-wide mode re-decides from them (each changed decision is a
// rescue). Emulation thread only.
#pragma once
#include <cstdint>

extern "C" {

void gpu_ws_set_precise_nclip(int32_t on);  // game.toml precise_nclip; also re-decides whether PGXP runs
int32_t gpu_ws_precise_nclip_configured(void);
// 1 when precise NCLIP is configured and a cull margin applies now.
int32_t gpu_ws_precise_nclip_enabled(void);

// Title plugins register their NCLIP branch sites. A broken contract (count outside 0..256, an expected word that is
// not a branch of the right kind, an unaligned zero site, a previous-site mark for an unknown site) is a programming
// error of the plugin and stops the process.
void psx_mod_set_native_wide_nclip_sites(const uint32_t* addresses, const uint32_t* words, int32_t count);
void psx_mod_set_native_wide_nclip_previous_site(uint32_t address, uint32_t word);
void psx_mod_set_native_wide_nclip_zero_sites(const uint32_t* addresses, const uint32_t* words, int32_t count);
int32_t psx_ws_nclip_site_total(void);  // sites in both tables
uint64_t gpu_ws_native_wide_nclip_rescues(void);

// The branch decision at pc (instruction word insn, tested value, plain decision).
uint32_t psx_ws_nclip_branch(uint32_t pc, uint32_t insn, int32_t value, int32_t taken);

}  // extern "C"

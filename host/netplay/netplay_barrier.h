// The wait before every netplay frame: while the session does not admit the next frame the host keeps the process
// alive (network, lobby, the local pad, the window and Escape) without running the guest, and ends the match on a
// desync, a lost peer, a failed load or a stall. Main thread only: from the vblank and once at session start.
#pragma once
#include <cstdint>

#include "host/host_input.h"
#include "net/psx_netplay.h"

// Returns when the next frame is admitted or the match was left (the caller asks psx_return_to_lobby_requested and
// g_netplay_soft_exit). pad_word: a debug override of port 1 (active low) that replaces the local devices, or -1.
void netplay_barrier_admit(int32_t pad_word);

// The admission stall limit from the text of PSX_NET_ADMIT_STALL_MS: 2,000..600,000 ms, else 20,000.
uint32_t netplay_admit_stall_limit_from(const char* text);
// The same, read from the environment once per process.
uint32_t netplay_admit_stall_limit_ms(void);

// The local netplay pad: from a pad word (>= 0, or 0xFFFF headless with content negotiation), neutral headless
// without negotiation, else captured from the first local player whose device answers (see
// netplay_capture_order).
PsxNetPad netplay_build_local_pad(int32_t pad_word);
// Player 1's pad for a pad word: the mode a controller policy picks, the d-pad mirrored on the left stick in analog.
PsxNetPad netplay_pad_from_word(uint16_t word);
// The players tried for the local capture, each once: the input player (0 when out of 0..4), 0, the local slot when
// 1..4, then 1..4. Returns how many were written to order.
int netplay_capture_order(int32_t input_player, int32_t local_slot, int order[5]);
// One player's own device (keyboard or gamepad) as the local netplay pad; port: the serial port the local slot
// occupies (a digital-only multitap slot presents digital). 0 without a device or a pad.
int capture_pad_slot_exclusive(int player, HostPad* pad, int port);

// Whether a wait shows the last picture again: the rollback holds at its tip, a media keyframe is on its way, or a
// movie plays while an episode runs live.
bool netplay_barrier_holds_picture(bool tip_holding);

// Set while an input desync has been reported: the line is printed once until a frame is admitted again.
extern int32_t g_netplay_input_desync_latched;

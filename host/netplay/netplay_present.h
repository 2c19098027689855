// How a netplay match draws: every peer must hold the same VRAM, so the software rasterizer draws exactly as the
// console does and its copy of VRAM is the one that counts; OpenGL, when it runs, mirrors it at the player's scale
// for the window. Main thread only.
#pragma once

#include <cstdint>

#include "host/host_frontend_hooks.h"

// The end of a match's session: the next session draws as the player chose again.
void netplay_present_release(void);
// Whether a match's drawing is in force (psx_frontend_netplay_force_sw_gpu succeeded), and whether OpenGL mirrors it.
bool netplay_present_locked(void);
bool netplay_present_gl_mirror(void);

// The highest simulation tick shown live this match. A rollback re-runs ticks the player has already seen; showing
// them again would run the picture backwards, so they hold the last frame instead. 0 and 0xFFFFFFFF are no tick.
void netplay_present_watermark_reset(void);
uint32_t netplay_present_watermark(void);
void netplay_present_raise_watermark(uint32_t sim_tick);

// What a re-simulated frame is shown as: live, or the last frame held.
struct NetplayReplayView {
    uint32_t sim_tick;
    uint32_t watermark;
    uint32_t frontier_remaining;  // confirmed ticks left before the episode's frontier
    bool media_active;            // a movie or XA stream plays
    uint32_t now_ms;
};
struct NetplayReplayGate {
    uint32_t last_live_ms;  // the last live catch-up present; 0 never
    uint32_t logged_tick;   // the last tick the catch-up line was written for
    bool logged;
};
// true: present live. *log_line: the catch-up line is due for this tick. A long replay behind the watermark shows a
// live frame at most every 150 ms while 25 or more confirmed ticks remain, so the player sees it move.
bool netplay_replay_gate(const NetplayReplayView& view, NetplayReplayGate* gate, bool* log_line);
// The same over the running match's state, writing the catch-up line.
bool netplay_replay_catchup_should_live_present(void);

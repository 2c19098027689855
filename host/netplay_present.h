// How a netplay match draws: every peer must hold the same VRAM, so the software rasterizer draws exactly as the
// console does and its copy of VRAM is the one that counts; OpenGL, when it runs, mirrors it at the player's scale
// for the window. Main thread only.
#pragma once

#include "host/host_frontend_hooks.h"

// The end of a match's session: the next session draws as the player chose again.
void netplay_present_release(void);
// Whether a match's drawing is in force (psx_frontend_netplay_force_sw_gpu succeeded), and whether OpenGL mirrors it.
bool netplay_present_locked(void);
bool netplay_present_gl_mirror(void);

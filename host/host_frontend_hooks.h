// What the save-state module, rewind and netplay tell the frontend: results shown to the player as toasts, the reset
// of presentation after a machine snapshot was restored, and the drawing a netplay match needs.
#pragma once
#include <cstdint>

extern "C" {
// op 0 save, 1 load; slot 12 is the quick slot.
void psx_frontend_on_savestate_notify(int op, uint32_t slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
// After a save-state or rewind load: presentation, pacing and audio start afresh.
void psx_frontend_on_savestate_loaded(void);
// A netplay match starts: the software rasterizer becomes the exact authority over VRAM (OpenGL, when active, keeps
// drawing the window from it at the player's scale; Vulkan hands VRAM back and stops). Repeated calls keep the
// chosen way; a failed software presenter is tried again by the next call.
void psx_frontend_netplay_force_sw_gpu(void);
}

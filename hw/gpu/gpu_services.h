// What the GPU needs of the machine core, guest-code execution, the frontend, the mod runtime, netplay, the serial
// port and the debug server. Declared here until their own headers exist; all have C linkage.
#pragma once

#include <cstdint>

#include "hw/sio/sio.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exec/dispatch.h"

extern "C" {
// Guest-code execution.
extern int32_t g_exec_phase;
// Frontend: frames presented so far; its low 32 bits are the frame number.
extern uint64_t s_frame_count;
// Mod runtime and text translation.
void mod_runtime_on_vblank(void);
void text_xlate_vram_upload(int x, int y, int w, int h);
// Netplay.
int32_t psx_netplay_active(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
// Debug server.
extern CPUState* debug_cpu_ptr;
void gpu_timeline_note(int kind, uint32_t a, uint32_t b);
void event_ring_record_aux(int type, int device, int32_t value);
// Software rasterizer: perspective-corrected triangles drawn.
uint32_t sw_perspective_triangle_count(void);
}

inline uint32_t gpu_frame_number() { return (uint32_t)s_frame_count; }

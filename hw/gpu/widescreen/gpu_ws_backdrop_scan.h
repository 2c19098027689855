// Recognition of the title's camera-relative backdrop scroll in guest code: the camera X halfword divided by 80
// (MULT by 0x66666667, MFHI, SRA 5) and added to two immediates, the backdrop's left and right edges. The
// interpreter asks, per ADDI/ADDIU/ADDU/OR address, whether that instruction places one of the edges.
#pragma once
#include <cstdint>

extern "C" {

// Guest address of the camera X halfword the scroll is computed from.
inline constexpr uint32_t kWsBackdropCameraX = 0x1F800176u;

// Kind of the instruction at guest address a (0 none, 1 left edge, 2 right edge) within the n words of code that
// start at guest address base; *value gets the distance between the two edge immediates (0 for kind 0).
int32_t psx_ws_backdrop_kind_at(const uint32_t* words, int32_t n, uint32_t base, uint32_t a, int32_t* value);

// Backward tracers over words[lower .. index): the constant a register holds at index (1 when found), and whether a
// register at index derives from the camera X halfword. depth bounds the definitions followed.
int32_t psx_ws_bd_constant(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg, int32_t depth,
                           uint32_t* value);
int32_t psx_ws_bd_camera(const uint32_t* words, int32_t index, int32_t lower, uint32_t reg, int32_t depth);

}  // extern "C"

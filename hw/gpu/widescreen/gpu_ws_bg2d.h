// 2D background streaming for native-wide mode. A 2D game scrolls a background of 16-pixel tile columns kept in a
// ring per layer and streams only the columns its 4:3 frame needs; the hooks here widen the streamer's start column,
// start X, column count and packet cap by the columns the view reveals, keep a view window per background layer (a
// layer narrower than the wide view is centred, one at its level's edge reveals only what the level holds), and can
// refill the whole ring from the game's tile map so revealed columns never show stale tiles. Every hook answers its
// plain result unless native-wide is active on a display at most 384 wide. Emulation thread only.
#pragma once
#include <cstdint>

#include "hw/gpu/widescreen/gpu_ws_view.h"

extern "C" {
// Guest addresses of the first layer record and its tile ring, of the map's blocks-per-row byte and of the layers'
// block-map stride halfword; ring columns (a power of two), layers, bytes between layer records, and the packet cap
// while extra columns are streamed.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap);
// Layers may scroll with a parent layer.
void gpu_ws_bg2d_set_parent_links(int32_t on);
// A host-built packet arena in guest memory (base masked to 29 bits; size kept when at least 32 and base 32-byte
// aligned, else none).
void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size);

// A background layer's packets start (packet_start) and end (packet_end); the layers whose bit is set in
// independent_mask get a window from their own bounds.
void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t packet_start, uint32_t independent_mask);
void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t packet_end);
// The layer's view window; returns the wide viewport width, 0 when native-wide shows no view.
int32_t gpu_ws_bg2d_get_view(int32_t layer, WsViewWindow* out);

// Streaming hooks of generated game code.
int32_t psx_ws_bg2d_cols(int32_t n);
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask);
int32_t psx_ws_bg2d_startx(int32_t x);
int32_t psx_ws_bg2d_stream_left(int32_t x);
int32_t psx_ws_bg2d_stream_right(int32_t x);
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap);
int32_t psx_ws_tulb_bg_cols(int32_t n);
int32_t psx_ws_tulb_bg_startcol(int32_t col);
int32_t psx_ws_tulb_bg_startx(int32_t x);
int32_t psx_ws_tulb_bg_stream_left(int32_t x);
int32_t psx_ws_tulb_bg_stream_right(int32_t x);
int32_t psx_ws_tulb_bg_undercap(int32_t count);
int32_t psx_ws_tulb_bg_bufbase(int32_t x);
// Once a frame: clears the wide margins of the framebuffers before the title stages its background.
void psx_ws_tulb_bg_stage_init(void);
// Rewrites every revealed ring column of every layer from the tile map.
void psx_ws_tulb_bg_refill_all(void);

// The refill switch, the columns the last refill wrote, and a check of the native columns against the tile map
// (returns the cells compared, *mismatches those that differ).
void gpu_ws_tulb_set_freshfix(int32_t on);
int32_t gpu_ws_tulb_freshfix_get(void);
long gpu_ws_tulb_refill_cols(void);
int32_t gpu_ws_tulb_validate(int32_t* mismatches);
}

// The window of a background layer (the current window, adjusted for an independent layer without a parent).
void ws_bg2d_layer_view(int32_t layer, WsViewWindow* out);
// The window of the layer whose packet range holds the physical source address, begun this frame or the last.
bool ws_bg2d_packet_layer_view(uint32_t source, WsViewWindow* out);
// Staging generations so far (a diagnostic).
uint32_t ws_bg2d_void_generation();

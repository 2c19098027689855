// HUD anchoring in projection widescreen: the presenter stretches the game's frame to the wide aspect, so 2D
// elements are squeezed back by the squeeze ratio about the screen edge or centre they belong to, and keep their
// shape on screen. Emulation thread only; with the squeeze inactive nothing here changes a primitive.
#pragma once
#include <cstdint>

// The squeeze is active and this frame is not presented as 4:3.
bool ws_hud_squeeze_active();
// x squeezed about the anchor (half away from zero); a width squeezed (at least 1).
int32_t ws_squeeze_about(int32_t x, int32_t anchor);
int32_t ws_squeeze_width(int32_t w);
// The anchor of an element by thirds of the viewport: its left edge, centre or right edge.
int32_t ws_thirds_anchor(int32_t x, int32_t w);
// Fixed-size sprites and dots: squeezes x (and may move y, change h) about a tagged anchor or, with the HUD sprite
// switch, by thirds. Returns the new width, 0 when nothing applies.
int32_t ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h);
// Variable textured rectangles: squeezes x and w about a tagged anchor or, with the HUD sprite switch, by thirds.
// True when the rectangle changed.
bool ws_textured_rect_squeeze(int32_t* x, int32_t* w);
// Tiled HUD strips in projection widescreen: a textured rectangle whose screen tag carries a tile step is drawn as a
// tile every step pixels across the squeezed viewport, each tile squeezed about the tag's anchor (a tile width re-bases
// the tiles at texture column 0). False without such a tag or when more than kMaxStripTiles tiles would be needed.
constexpr int32_t kMaxStripTiles = 128;
struct WsStripTile {
    int32_t x0, x1;
};
struct WsTiledStrip {
    int32_t u, w;  // texture column and width of every tile
    int32_t count;
    WsStripTile tiles[kMaxStripTiles + 1];
};
bool ws_tiled_strip(int32_t x, int32_t w, int32_t u, WsTiledStrip* out);
// 2D elements with an explicit HUD anchor tag: squeezed about the anchor (rectangles also in width), or shifted when
// the geometry engine projected them. Untagged elements that the UI prepass grouped are squeezed about their
// group's anchor. The rectangle form returns 1 when it transformed.
int32_t ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h);
void ws_auto_ui_transform_part(int32_t x[3], int32_t y[3]);
void ws_auto_ui_transform_quad(int32_t x[4], int32_t y[4]);
// -1 normally; 0, then 1 while the GP0 executor draws a HUD block shared by both halves of a projection-mode split
// screen once per half.
extern int32_t ws_shared_ui_copy;
// X offset of the shared copy being drawn: a quarter of the display width to the left (copy 0) or right (copy 1).
int32_t ws_shared_ui_delta();
// The four vertices are the four corners of their bounding box.
bool ws_axis_aligned_quad(const int32_t x[4], const int32_t y[4]);
// Translation of a projected HUD element anchored at a (the geometry engine already squeezed it about the centre).
int32_t ws_projected_hud_shift(int32_t a);

extern "C" {
// 0, width / 2 or width: the anchor of one box by thirds.
int32_t ws_ui_anchor_for_bounds(int32_t x, int32_t w, int32_t width);
}

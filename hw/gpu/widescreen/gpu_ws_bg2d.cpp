// 2D background streaming for native-wide mode: layer view windows, the streamer hooks and the tile-ring refill.
#include "hw/gpu/widescreen/gpu_ws_bg2d.h"

#include <algorithm>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_render.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "runtime/bus/memory.h"

extern "C" uint64_t s_frame_count;

namespace {

constexpr int32_t kMaxViewWidth = 384;
constexpr int32_t kLayers = 8;
constexpr uint32_t kBlockMapBase = 0x1F800004u;  // scratchpad words the game keeps its map pointers in
constexpr uint32_t kTileBase = 0x1F800008u;
constexpr int32_t kTitleCap = 1000;

struct WsViewLayer {
    uint32_t start = 0, end = 0;
    int64_t begin_frame = -1;
    WsViewWindow window{};
};

struct WsBg2d {
    uint32_t layer_base = 0x800971F8u, ring_base = 0x800A21B8u;
    uint32_t map_size_addr = 0x800CD338u, layer_stride_addr = 0x8008EC10u;
    uint32_t ring_cols = 64, layer_count = 3, layer_struct_stride = 84;
    int32_t packet_cap = 1000;
    int32_t parent_links = 1;
    int32_t native_cols = 21;
    int32_t freshfix = 1;
    long refill_cols = 0;
    uint32_t void_generation = 1;
    int64_t hook_frame = -1;   // frame of the first column hook
    int64_t stage_frame = -1;  // frame of the last staging
    WsViewLayer layers[kLayers];
    int32_t open_layer = -1;
    uint32_t independent_mask = 0;
};
WsBg2d s_bg;

uint32_t frame_now() { return uint32_t(s_frame_count); }
int32_t s16(uint32_t v) { return int16_t(v & 0xFFFFu); }
int32_t ceil16(int32_t v) { return v > 0 ? (v + 15) >> 4 : 0; }
int32_t offset_now() { return gpu_ws_configured_x_reveal(); }

bool wide_view_possible() { return ws_native_wide_active() && ws_disp_w() <= kMaxViewWidth; }
// The streaming hooks widen nothing when a host arena draws the background itself.
bool streaming() { return wide_view_possible() && g_bg2d_host_size == 0; }
bool recent(int64_t frame) { return frame >= 0 && frame_now() - uint32_t(frame) <= 1; }

struct LayerRecord {
    int32_t scroll_x, scroll_y;
    uint32_t first, last, parent;
};
LayerRecord layer_record(uint32_t layer) {
    const uint32_t rec = s_bg.layer_base + layer * s_bg.layer_struct_stride;
    return {s16(psx_read_half_raw(rec + 10)), s16(psx_read_half_raw(rec + 14)), psx_read_byte_raw(rec + 77) & 0xFF,
            psx_read_byte_raw(rec + 78) & 0xFF, psx_read_byte_raw(rec + 82) & 0xFF};
}

// Scroll of a layer, with its parent's added when the layers are linked.
void layer_scroll(uint32_t layer, const LayerRecord& r, int32_t* x, int32_t* y) {
    *x = r.scroll_x;
    *y = r.scroll_y;
    if (s_bg.parent_links && !(r.parent & 0x80) && r.parent < s_bg.layer_count && r.parent != layer) {
        const LayerRecord p = layer_record(r.parent);
        *x += p.scroll_x;
        *y += p.scroll_y;
    }
}

WsViewWindow open_layer_view() {
    WsViewWindow w;
    ws_bg2d_layer_view(s_bg.open_layer, &w);
    return w;
}

// Extra columns the streamer adds on each side for the open layer's window.
void extra_columns(int32_t* left_cols, int32_t* right_cols, int32_t* left_px) {
    const WsViewWindow w = open_layer_view();
    *left_cols = ceil16(w.left);
    *right_cols = (w.right + 15) / 16;
    if (left_px) *left_px = w.left > 0 ? (w.left + 15) & ~15 : 0;
}

// The first column hook of a frame samples the camera and refills the ring.
void first_hook_of_frame() {
    if (s_bg.hook_frame == int64_t(frame_now())) return;
    s_bg.hook_frame = frame_now();
    if (wide_view_possible()) ws_view_sample();  // samples only a camera-driven view
    psx_ws_tulb_bg_refill_all();
}

struct Ring {
    uint32_t layer;
    uint32_t address(uint32_t row, uint32_t col) const {
        return s_bg.ring_base + layer * s_bg.ring_cols * 64 + ((row % 32) * s_bg.ring_cols + col) * 2;
    }
};

struct TileMap {
    uint32_t blocks_per_row, map_base, tile_base, layer_stride;
    bool usable() const { return blocks_per_row && map_base && tile_base; }
    static TileMap read() {
        return {psx_read_byte_raw(s_bg.map_size_addr) & 0xFF, psx_read_word_raw(kBlockMapBase),
                psx_read_word_raw(kTileBase), psx_read_half_raw(s_bg.layer_stride_addr) & 0xFFFF};
    }
    // The tile cell of layer i at (x, y) in block column h.
    uint32_t cell(uint32_t layer, int32_t x, int32_t y, int32_t h) const {
        const uint32_t span = s_bg.ring_cols * 16;
        const uint32_t block =
            psx_read_byte_raw(map_base + layer * layer_stride + uint32_t(y / 256) * blocks_per_row + uint32_t(h)) & 0xFF;
        const uint32_t tile_col = (uint32_t(x) % span / 16) % 16, tile_row = uint32_t(y / 16) % 16;
        return psx_read_half_raw(tile_base + block * 512 + tile_row * 32 + tile_col * 2) & 0xFFFF;
    }
};

// The block column of X in the layer, wrapped back over a level narrower than the ring; -1 when the column is past
// the level and the layer's own scroll is past it too.
int32_t block_column(const LayerRecord& r, int32_t scroll_x, int32_t x) {
    int32_t h = x >> 8;
    if (h > int32_t(r.last)) {
        if (scroll_x >= (int32_t(r.last) + 1) * 256) return -1;
        h -= int32_t(r.last) - int32_t(r.first) + 1;
    }
    return h;
}

// Rows of a column: 18 from one tile above the scroll, or 17 from the top when that lies above the map.
void column_rows(int32_t scroll_y, int32_t* y0, int32_t* rows) {
    *y0 = scroll_y - 16;
    *rows = 18;
    if (*y0 < 0) {
        *y0 = 0;
        *rows = 17;
    }
}

}  // namespace

void ws_bg2d_layer_view(int32_t layer, WsViewWindow* out) {
    ws_view_current(out);
    if (layer < 0 || layer >= kLayers || !(s_bg.independent_mask >> layer & 1)) return;
    const LayerRecord r = layer_record(uint32_t(layer));
    if (!(r.parent & 0x80)) return;  // a child scrolls with its parent's window
    const int32_t offset = offset_now();
    const int32_t Q = r.scroll_x, N = int32_t(r.first) * 256, M = (int32_t(r.last) + 1) * 256;
    const int32_t G = ws_disp_w(), H = 2 * offset, I = G + H;
    WsViewWindow& w = *out;
    if (M - N < I) {
        // A layer narrower than the wide view: centred, revealing only what it holds.
        if (g_bg2d_host_size == 0 || !(r.first < r.last + 1)) return;
        w.padding_left = (I + N - M) / 2;
        w.padding_right = I + N - M - w.padding_left;
        w.left = N < Q ? Q - N : 0;
        w.right = Q + G < M ? M - Q - G : 0;
        w.shift = (Q - N) + w.padding_left - offset;
    } else if (N <= Q && Q + G <= M) {
        // At the level's edge the reveal moves to the side that has content.
        w.left = std::max(std::min(offset + w.shift, Q - N), I - (M - Q));
        w.shift = w.left - offset;
        w.right = H - w.left;
    }
}

bool ws_bg2d_packet_layer_view(uint32_t source, WsViewWindow* out) {
    const uint32_t p = source & 0x1FFFFFFFu;
    for (const WsViewLayer& l : s_bg.layers)
        if (recent(l.begin_frame) && l.start <= p && p < l.end) {
            *out = l.window;
            return true;
        }
    return false;
}

uint32_t ws_bg2d_void_generation() { return s_bg.void_generation; }

extern "C" {

void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride, uint32_t packet_cap) {
    s_bg.layer_base = layer_base, s_bg.ring_base = ring_base;
    s_bg.map_size_addr = map_size_addr, s_bg.layer_stride_addr = layer_stride_addr;
    s_bg.ring_cols = ring_cols, s_bg.layer_count = layer_count, s_bg.layer_struct_stride = layer_struct_stride;
    s_bg.packet_cap = int32_t(packet_cap);
}

void gpu_ws_bg2d_set_parent_links(int32_t on) { s_bg.parent_links = on != 0; }

void gpu_ws_bg2d_set_host_arena(uint32_t base, uint32_t size) {
    g_bg2d_host_base = base & 0x1FFFFFFFu;
    g_bg2d_host_size = size >= 32 && (g_bg2d_host_base & 31) == 0 ? size : 0;
}

void gpu_ws_bg2d_begin_view_layer(int32_t layer, uint32_t packet_start, uint32_t independent_mask) {
    if (layer < 0 || layer >= kLayers || !wide_view_possible() || !ws_view_driven()) return;
    s_bg.open_layer = layer;
    s_bg.independent_mask = independent_mask;
    WsViewLayer& l = s_bg.layers[layer];
    l.begin_frame = frame_now();
    l.start = l.end = packet_start & 0x1FFFFFFFu;
    if (g_bg2d_host_size != 0 && layer == 0) g_bg2d_host_generation++;
    ws_view_sample();  // samples only a camera-driven view
}

void gpu_ws_bg2d_end_view_layer(int32_t layer, uint32_t packet_end) {
    if (layer < 0 || layer >= kLayers || !wide_view_possible() || !ws_view_driven()) return;
    WsViewLayer& l = s_bg.layers[layer];
    l.end = packet_end & 0x1FFFFFFFu;
    ws_bg2d_layer_view(layer, &l.window);
    s_bg.open_layer = -1;
}

int32_t gpu_ws_bg2d_get_view(int32_t layer, WsViewWindow* out) {
    WsViewWindow w;
    ws_bg2d_layer_view(layer, &w);
    if (out) *out = w;
    return wide_view_possible() ? ws_disp_w() + 2 * offset_now() : 0;
}

int32_t psx_ws_bg2d_cols(int32_t n) {
    s_bg.native_cols = n;
    first_hook_of_frame();
    if (!streaming()) return n;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right, nullptr);
    return n + left + right;
}

int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) {
    first_hook_of_frame();
    if (!streaming()) return col & mask;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right, nullptr);
    return (col - left) & mask;
}

int32_t psx_ws_bg2d_startx(int32_t x) {
    if (!streaming()) return x;
    int32_t left = 0, right = 0, left_px = 0;
    extra_columns(&left, &right, &left_px);
    return x - left_px;
}

int32_t psx_ws_bg2d_stream_left(int32_t x) { return psx_ws_bg2d_startx(x); }

int32_t psx_ws_bg2d_stream_right(int32_t x) {
    if (!streaming()) return x;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right, nullptr);
    return x + 16 * right;
}

int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap) {
    if (!streaming()) return count < cap;
    int32_t left = 0, right = 0;
    extra_columns(&left, &right, nullptr);
    return count < (left + right > 0 ? s_bg.packet_cap : cap);
}

int32_t psx_ws_tulb_bg_cols(int32_t n) { return psx_ws_bg2d_cols(n); }
int32_t psx_ws_tulb_bg_startcol(int32_t col) { return psx_ws_bg2d_startcol(col, 0x3F); }
int32_t psx_ws_tulb_bg_startx(int32_t x) { return psx_ws_bg2d_startx(x); }
int32_t psx_ws_tulb_bg_stream_left(int32_t x) { return psx_ws_bg2d_stream_left(x); }
int32_t psx_ws_tulb_bg_stream_right(int32_t x) { return psx_ws_bg2d_stream_right(x); }
int32_t psx_ws_tulb_bg_undercap(int32_t count) { return psx_ws_bg2d_undercap(count, kTitleCap); }
int32_t psx_ws_tulb_bg_bufbase(int32_t x) { return x; }

void psx_ws_tulb_bg_stage_init(void) {
    WsView view;
    ws_view_config(&view);
    if (!ws_clear_reveal_on() || view.mode != 2 || s_bg.stage_frame == int64_t(frame_now())) return;
    s_bg.stage_frame = frame_now();
    s_bg.void_generation++;
    if (g_bg2d_host_size != 0) return;
    for (int32_t i = 0; i < ws_fb_n; i++) gr_wide_clear_margins(int(ws_fb_base[i]), 0, 512, 0, 3);
}

void psx_ws_tulb_bg_refill_all(void) {
    const int32_t offset = offset_now();
    if (g_bg2d_host_size != 0 || !s_bg.freshfix || !wide_view_possible() || offset <= 0) return;
    s_bg.refill_cols = 0;
    const TileMap map = TileMap::read();
    for (uint32_t i = 0; i < s_bg.layer_count && i < uint32_t(kLayers); i++) {
        const LayerRecord r = layer_record(i);
        int32_t sx = 0, sy = 0;
        layer_scroll(i, r, &sx, &sy);
        WsViewWindow w;
        ws_bg2d_layer_view(int32_t(i), &w);
        int32_t y0 = 0, rows = 0;
        column_rows(sy, &y0, &rows);
        const Ring ring{i};
        for (int32_t k = -ceil16(w.left); k <= (w.right + 15) / 16 + s_bg.native_cols - 1; k++) {
            const int32_t x = sx + 16 * k;
            const uint32_t col = uint32_t(k + sx / 16) & (s_bg.ring_cols - 1);
            if (x < 0) {
                // Left of the map: an empty column.
                for (int32_t j = 0; j < rows; j++) psx_write_half_raw(ring.address(uint32_t((y0 / 16) + j), col), 0);
                continue;
            }
            if (x < int32_t(r.first) * 256) {
                s_bg.refill_cols++;
                continue;
            }
            const int32_t h = block_column(r, sx, x);
            if (h < 0) {
                s_bg.refill_cols++;
                continue;
            }
            if (!map.usable()) continue;
            for (int32_t j = 0; j < rows; j++) {
                const int32_t y = y0 + 16 * j;
                psx_write_half_raw(ring.address(uint32_t(y / 16), col), map.cell(i, x, y, h));
            }
            s_bg.refill_cols++;
        }
    }
}

void gpu_ws_tulb_set_freshfix(int32_t on) { s_bg.freshfix = on != 0; }
int32_t gpu_ws_tulb_freshfix_get(void) { return s_bg.freshfix; }
long gpu_ws_tulb_refill_cols(void) { return s_bg.refill_cols; }

int32_t gpu_ws_tulb_validate(int32_t* mismatches) {
    int32_t checked = 0, bad = 0;
    const TileMap map = TileMap::read();
    for (uint32_t i = 0; map.usable() && i < s_bg.layer_count && i < uint32_t(kLayers); i++) {
        const LayerRecord r = layer_record(i);
        int32_t sx = 0, sy = 0;
        layer_scroll(i, r, &sx, &sy);
        int32_t y0 = 0, rows = 0;
        column_rows(sy, &y0, &rows);
        const Ring ring{i};
        for (int32_t k = 0; k < s_bg.native_cols; k++) {
            const int32_t x = sx + 16 * k;
            if (x < int32_t(r.first) * 256) continue;
            const int32_t h = block_column(r, sx, x);
            if (h < 0) continue;
            const uint32_t col = uint32_t(k + sx / 16) & (s_bg.ring_cols - 1);
            for (int32_t j = 0; j < rows; j++) {
                const int32_t y = y0 + 16 * j;
                checked++;
                bad += (psx_read_half_raw(ring.address(uint32_t(y / 16), col)) & 0xFFFF) != map.cell(i, x, y, h);
            }
        }
    }
    if (mismatches) *mismatches = bad;
    return checked;
}

}  // extern "C"

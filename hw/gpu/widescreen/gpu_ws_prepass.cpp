// The UI prepass over the GPU DMA linked list and the auto-UI grouping of its items.
#include "hw/gpu/widescreen/gpu_ws_prepass.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "runtime/bus/memory.h"
#include "runtime/mod_memory.h"

namespace {

constexpr uint32_t kMaxNodes = 8192;
constexpr uint32_t kMaxItems = 2048;
constexpr uint16_t kNoRank = 0xFFFF;
constexpr uint64_t kEmptyNodeHash = 0x44BD2BD473CCF799ull;
constexpr int32_t kJoinGap = 24;
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBackingPanels, kEnclosedParts };

struct WsUiPrepassNode {
    uint32_t key, header, count;
    uint64_t hash;
};

struct WsUiPrepass {
    int32_t squash = 0, in_place = 0, proportional = 0;
    WsUiPrepassNode nodes[kMaxNodes];
    uint32_t node_count = 0;
    uint16_t order[kMaxNodes];
    uint32_t order_gen = 0xFFFFFFFFu, order_count = 0;
    uint32_t gen = 0;
    WsUiPrepassItem items[kMaxItems];
    uint32_t item_count = 0;
    uint16_t rank = kNoRank;
    int32_t dense = 0;
    uint32_t reject[9] = {};
    uint32_t stale_why[5] = {};
    uint32_t stale_addr = 0;
    uint16_t live_rank = kNoRank;
    uint64_t candidates = 0, transforms = 0;
    WsUiPrepassItem rank_dropped[8];  // the first items the last prepass dropped by rank
    uint32_t rank_dropped_count = 0;
};
WsUiPrepass s_pp;

uint32_t read_word(uint32_t address) { return psx_peek_word_untraced(psx_mod_gpu_dma_resolve_address(address)); }

void empty() {
    s_pp.gen++;
    s_pp.item_count = s_pp.node_count = 0;
    s_pp.rank = kNoRank;
    s_pp.dense = 0;
}

void stale(int reason, uint32_t key) {
    s_pp.stale_why[reason - 1]++;
    s_pp.reject[kStale]++;
    s_pp.stale_addr = key;
    empty();
}

const WsUiPrepassNode* find_node(uint32_t key) {
    if (s_pp.order_gen != s_pp.gen || s_pp.order_count != s_pp.node_count) {
        for (uint32_t i = 0; i < s_pp.node_count; i++) s_pp.order[i] = uint16_t(i);
        std::sort(s_pp.order, s_pp.order + s_pp.node_count, [](uint16_t a, uint16_t b) {
            return s_pp.nodes[a].key != s_pp.nodes[b].key ? s_pp.nodes[a].key < s_pp.nodes[b].key : a < b;
        });
        s_pp.order_gen = s_pp.gen;
        s_pp.order_count = s_pp.node_count;
    }
    const uint16_t* at = std::lower_bound(s_pp.order, s_pp.order + s_pp.node_count, key,
                                          [](uint16_t i, uint32_t k) { return s_pp.nodes[i].key < k; });
    return at != s_pp.order + s_pp.node_count && s_pp.nodes[*at].key == key ? &s_pp.nodes[*at] : nullptr;
}

bool squeeze_active_now() {
    int32_t num, den;
    ws_squeeze(&num, &den);
    WsView view;
    ws_view_config(&view);
    return num != den && (view.mode == 0 || !gpu_ws_present_native_43());
}

struct Scan {
    int32_t left, right, offset_x;
    GpuDisplayInfo info;
    uint16_t rank = kNoRank, top_rank = kNoRank;
};

int32_t base_x(const Scan& s) {
    const int32_t w = int32_t(s.info.width);
    if (s.right - s.left + 1 == w) return s.left;
    for (int i = 0; i < ws_fb_n; i++)
        if (int32_t(ws_fb_base[i]) == s.left) return s.left;
    for (int i = 0; i < ws_fb_n; i++) {
        const int32_t o = int32_t(ws_fb_base[i]);
        if (o >= 0 && o <= s.left && s.left < o + w) return o;
    }
    return int32_t(s.info.display_x);
}

uint32_t family_key(uint8_t op, const uint32_t* c, int32_t top, int32_t h) {
    const int32_t cy = top + h / 2;
    const uint32_t band = cy >= 0 ? (uint32_t(cy / 24) * 8) & 0xFF : 0;
    const uint32_t clut = c[2] >> 16;
    uint32_t t = 0, b = 1;
    if (op >= 0x60) {
        t = clut * 0x9E3779B1u;
        b = 2;
    } else if (op & 0x04) {
        const uint32_t tpage = c[(op & 0x10) ? 5 : 4] >> 16;
        t = (clut * 0x9E3779B1u) ^ ((tpage << 11) & 0xFF800u);
    }
    t ^= band;
    return t == b ? 1 : t ^ b;
}

void classify(Scan& s, uint32_t address, const uint32_t* c, int k) {
    const uint8_t op = uint8_t(c[0] >> 24);
    int32_t xs[4], ys[4], n = 0, w = 0, h = 0, top = 0, min_x = 0, max_x = 0;
    uint8_t part = 0;
    if (op >= 0x20 && op <= 0x3F) {
        const bool textured = op & 0x04, gouraud = op & 0x10, quad = op & 0x08;
        const int stride = 1 + textured + gouraud;
        n = quad ? 4 : 3;
        for (int i = 0; i < n; i++) parse_vertex(c[1 + i * stride], &xs[i], &ys[i]);
        min_x = *std::min_element(xs, xs + n);
        max_x = *std::max_element(xs, xs + n);
        top = *std::min_element(ys, ys + n);
        w = max_x - min_x;
        h = *std::max_element(ys, ys + n) - top;
        part = 1;
        if (quad && ws_axis_aligned_quad(xs, ys)) part = 0;
        if (quad && part) s_pp.reject[kNotAxis]++;
    } else if (op >= 0x60) {
        parse_vertex(c[1], &min_x, &top);
        const int size = (op >> 3) & 3;
        if (size) {
            w = h = size == 1 ? 1 : size == 2 ? 8 : 16;
        } else if (op & 0x04) {
            w = int32_t(c[3] & 0x3FF);
            h = int32_t((c[3] >> 16) & 0x1FF);
        } else {
            w = std::min<int32_t>(int32_t(c[2] & 0xFFFF), 1023);
            h = std::min<int32_t>(int32_t(c[2] >> 16), 511);
        }
        if (size == 0 && (w == 0 || h == 0)) {
            s_pp.reject[kDegenerate]++;
            return;
        }
        max_x = min_x + w;
    } else {
        s_pp.reject[kOpcode]++;
        return;
    }
    const int32_t vx = ws_disp_x(), W = ws_disp_w(), H = s.info.height ? int32_t(s.info.height) : 240;
    const int32_t off = s.offset_x - base_x(s), left = min_x + off, right = max_x + off;
    if ((left <= vx + W / 64 && right >= vx + W - W / 64) || (w > W / 2 && h > H / 4) || (w >= W / 4 && h >= H / 2)) {
        s_pp.reject[kTooBig]++;
        return;
    }
    WsUiPrepassItem& it = s_pp.items[s_pp.item_count];
    it = WsUiPrepassItem{};
    it.key = family_key(op, c, top, h);
    it.x = left - vx;
    it.w = w;
    it.y = it.y2 = top;
    it.h = it.h2 = h;
    it.root = s_pp.item_count;
    it.packet_key = psx_gpu_packet_key(address);
    it.rank = s.rank;
    it.x_offset = off;
    it.opcode = op;
    it.full_area = s.right - s.left + 1 >= int32_t(s.info.width);
    it.part = part;
    it.words = uint32_t(k);
    it.hash = ws_command_hash(c, uint32_t(k));
    s_pp.item_count++;
}

bool overlaps_x(const WsUiPrepassItem& a, const WsUiPrepassItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
int32_t gap_y(const WsUiPrepassItem& a, const WsUiPrepassItem& b) {
    return std::max({0, b.y2 - (a.y2 + a.h2), a.y2 - (b.y2 + b.h2)});
}
bool encloses(const WsUiPrepassItem& a, const WsUiPrepassItem& b) {
    return a.x <= b.x && b.x + b.w <= a.x + a.w && a.y2 <= b.y2 && b.y2 + b.h2 <= a.y2 + a.h2;
}
bool solid_panel(uint8_t op) { return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63); }

// Many top-layer items mean a menu or a dense HUD: every item then keeps its own centre anchor. A native-wide split
// only counts as dense while its guest gate fails (the split is not really on screen).
int32_t dense_ui(uint32_t kept) {
    if (kept < 32 || ws_gte_game_mode_configured()) return 0;
    if (ws_local_viewport_native_enabled() && ws_split_recent()) return ws_local_viewport_gate_passes() ? 0 : 1;
    return 1;
}

// A projection-mode split screen shows the game's whole frame, so a HUD block straddling the centre (drawn for the
// full area, small) belongs to both players: it is anchored at the centre and drawn once per half.
void mark_shared_copies(uint32_t kept, int32_t W, int32_t H4, int32_t disp_x) {
    WsView view;
    ws_view_config(&view);
    if (!ws_local_viewport_enabled() || view.mode == 2 || !ws_split_gated()) return;
    for (uint32_t i = 0; i < kept; i++) {
        WsUiPrepassItem& it = s_pp.items[i];
        int32_t x0 = it.x, x1 = it.x + it.w, y0 = it.y, y1 = it.y + it.h;
        bool full = true;
        for (uint32_t j = 0; j < kept; j++) {
            const WsUiPrepassItem& m = s_pp.items[j];
            if (m.root != it.root) continue;
            x0 = std::min(x0, m.x);
            x1 = std::max(x1, m.x + m.w);
            y0 = std::min(y0, m.y);
            y1 = std::max(y1, m.y + m.h);
            full = full && m.full_area;
        }
        if (x0 < W / 2 && W / 2 < x1 && x1 - x0 <= W / 2 && y1 - y0 <= H4 && full) {
            it.shared_copy = 1;
            it.anchor_x = disp_x + W / 2 - it.x_offset;
        }
    }
}

// The end of the list: keep the top layer, its backing panels and enclosed parts; group and anchor what is kept.
void finish(const Scan& s) {
    if (s_pp.item_count == 0) return;
    const uint32_t n = s_pp.item_count;
    const uint16_t f = s.top_rank;
    s_pp.rank = f;
    uint16_t q = kNoRank;
    for (uint32_t i = 0; i < n; i++) {
        const WsUiPrepassItem& it = s_pp.items[i];
        if (!it.part && it.rank < f && (q == kNoRank || it.rank > q)) q = it.rank;
    }
    static bool keep[kMaxItems];
    for (uint32_t i = 0; i < n; i++) keep[i] = s_pp.items[i].rank == f && !s_pp.items[i].part;
    const int32_t W = ws_disp_w(), H = s.info.height ? int32_t(s.info.height) : 240, H4 = s.info.height ? H / 4 : 60;
    for (bool grew = q != kNoRank; grew;) {
        grew = false;
        for (uint32_t i = 0; i < n; i++) {
            const WsUiPrepassItem& it = s_pp.items[i];
            if (keep[i] || it.part || it.rank != q) continue;
            const bool small = it.w <= W / 4 && it.h2 <= H4;
            for (uint32_t j = 0; j < n && !keep[i]; j++) {
                if (!keep[j] || j == i) continue;
                const WsUiPrepassItem& k = s_pp.items[j];
                const bool near = small && overlaps_x(it, k) && gap_y(it, k) <= 4;
                if ((solid_panel(it.opcode) && encloses(it, k)) || near) keep[i] = true;
            }
            if (keep[i]) {
                s_pp.reject[kBackingPanels]++;
                grew = true;
            }
        }
    }
    for (uint32_t i = 0; i < n; i++) {
        const WsUiPrepassItem& it = s_pp.items[i];
        if (keep[i] || !it.part || it.rank != f) continue;
        int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        bool any = false;
        for (uint32_t j = 0; j < n; j++) {
            const WsUiPrepassItem& k = s_pp.items[j];
            if (!keep[j] || k.part) continue;
            if (!(k.x < it.x + it.w && it.x < k.x + k.w && k.y2 < it.y2 + it.h2 && it.y2 < k.y2 + k.h2)) continue;
            x0 = any ? std::min(x0, k.x) : k.x;
            x1 = any ? std::max(x1, k.x + k.w) : k.x + k.w;
            y0 = any ? std::min(y0, k.y2) : k.y2;
            y1 = any ? std::max(y1, k.y2 + k.h2) : k.y2 + k.h2;
            any = true;
        }
        if (any && x0 <= it.x && it.x + it.w <= x1 && y0 <= it.y2 && it.y2 + it.h2 <= y1) {
            keep[i] = true;
            s_pp.reject[kEnclosedParts]++;
        }
    }
    uint32_t kept = 0;
    s_pp.rank_dropped_count = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (keep[i]) {
            s_pp.items[kept] = s_pp.items[i];
            s_pp.items[kept].root = kept;
            kept++;
        } else {
            s_pp.reject[kRank]++;
            if (s_pp.rank_dropped_count < 8) s_pp.rank_dropped[s_pp.rank_dropped_count++] = s_pp.items[i];
        }
    }
    s_pp.item_count = kept;
    if (kept == 0) {
        s_pp.dense = 0;
        return;
    }
    s_pp.dense = dense_ui(kept);
    static WsUiGroupBox boxes[kMaxItems];
    for (uint32_t i = 0; i < kept; i++) {
        const WsUiPrepassItem& it = s_pp.items[i];
        boxes[i] = {it.key, it.x, it.w, it.y, it.h, 0, i};
    }
    ws_ui_group_assign(boxes, int32_t(kept), W, s_pp.dense, s_pp.in_place);
    const int32_t disp_x = ws_disp_x();
    for (uint32_t i = 0; i < kept; i++) {
        s_pp.items[i].anchor_x = disp_x + boxes[i].anchor_x - s_pp.items[i].x_offset;
        s_pp.items[i].root = boxes[i].root;
    }
    for (uint32_t i = 0; i < kept; i++) {
        const uint32_t root = s_pp.items[i].root;
        int32_t y0 = s_pp.items[i].y, y1 = s_pp.items[i].y + s_pp.items[i].h;
        if (root < kept)
            for (uint32_t j = 0; j < kept; j++)
                if (s_pp.items[j].root == root) {
                    y0 = std::min(y0, s_pp.items[j].y);
                    y1 = std::max(y1, s_pp.items[j].y + s_pp.items[j].h);
                }
        s_pp.items[i].anchor_y = (y0 + y1) / 2 < H / 2 ? y0 : y1;
    }
    mark_shared_copies(kept, W, H4, disp_x);
}

}  // namespace

int32_t ws_auto_ui_squash_enabled() { return s_pp.squash; }
int32_t ws_auto_ui_in_place_enabled() { return s_pp.in_place; }
int32_t ws_auto_ui_proportional_enabled() { return s_pp.proportional; }

void ws_ui_prepass_clear() { empty(); }

namespace {
WsUiPrepass s_saved_pp;  // the render-pass checkpoint's copy

// The prepass as the walks left it: the used items and nodes, the rank, the dense flag and the counters; the
// switches are configuration and stay. The sorted node index is rebuilt at the next lookup.
void copy_prepass(WsUiPrepass& to, const WsUiPrepass& from) {
    std::copy_n(from.nodes, from.node_count, to.nodes);
    std::copy_n(from.items, from.item_count, to.items);
    std::copy_n(from.rank_dropped, from.rank_dropped_count, to.rank_dropped);
    to.node_count = from.node_count;
    to.item_count = from.item_count;
    to.rank_dropped_count = from.rank_dropped_count;
    to.gen = from.gen;
    to.order_gen = 0xFFFFFFFFu;
    to.rank = from.rank;
    to.live_rank = from.live_rank;
    to.dense = from.dense;
    std::copy_n(from.reject, 9, to.reject);
    std::copy_n(from.stale_why, 5, to.stale_why);
    to.stale_addr = from.stale_addr;
    to.candidates = from.candidates;
    to.transforms = from.transforms;
}
}  // namespace

void ws_ui_prepass_checkpoint_save() { copy_prepass(s_saved_pp, s_pp); }
void ws_ui_prepass_checkpoint_restore() { copy_prepass(s_pp, s_saved_pp); }

const WsUiPrepassItem* ws_auto_ui_item() {
    if (!s_pp.squash || s_pp.item_count == 0 || !ws_hud_squeeze_active()) return nullptr;
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    if (source == 0xFFFFFFFFu) return nullptr;
    const uint32_t key = psx_gpu_packet_key(source);
    for (uint32_t i = 0; i < s_pp.item_count; i++) {
        const WsUiPrepassItem& it = s_pp.items[i];
        if (it.packet_key != key) continue;
        const int k = gpu_gp0_command_word_count(g_gpu.gp0_cmd_buf[0] >> 24);
        if (k >= 1 && uint32_t(k) == it.words && ws_command_hash(g_gpu.gp0_cmd_buf, it.words) == it.hash) {
            s_pp.candidates++;
            return &it;
        }
        s_pp.reject[kStale]++;
        s_pp.stale_why[0]++;
        s_pp.stale_addr = key;
        empty();
        return nullptr;
    }
    return nullptr;
}

void ws_auto_ui_note_transform() { s_pp.transforms++; }

extern "C" {

void gpu_ws_set_auto_ui_squash(int32_t on) {
    s_pp.squash = on != 0;
    empty();
    s_pp.candidates = s_pp.transforms = 0;
}
void gpu_ws_set_auto_ui_in_place(int32_t on) { s_pp.in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int32_t on) { s_pp.proportional = on != 0; }

void ws_ui_group_assign(WsUiGroupBox* boxes, int32_t count, int32_t width, int32_t dense, int32_t in_place) {
    if (!boxes || count <= 0 || width <= 0) return;
    if (dense) {
        for (int32_t i = 0; i < count; i++) {
            boxes[i].anchor_x = width / 2;
            boxes[i].root = uint32_t(i);
        }
        return;
    }
    static uint32_t parent[kMaxItems];
    if (count > int32_t(kMaxItems)) count = int32_t(kMaxItems);
    for (int32_t i = 0; i < count; i++) parent[i] = uint32_t(i);
    auto find = [](uint32_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    auto join = [&](uint32_t a, uint32_t b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b) parent[b] = a;
        else parent[a] = b;
    };
    for (int32_t i = 1; i < count; i++) {
        const WsUiGroupBox& a = boxes[i - 1];
        for (int32_t j = i; j < count; j++) {
            const WsUiGroupBox& b = boxes[j];
            const int32_t gy = std::max({0, b.y - (a.y + a.h), a.y - (b.y + b.h)});
            const int32_t gx = std::max({0, b.x - (a.x + a.w), a.x - (b.x + b.w)});
            const bool overlap = a.x < b.x + b.w && b.x < a.x + a.w;
            const bool same = a.key == b.key;
            if (overlap ? (gy <= 4 || same) : ((same && gx <= kJoinGap) || (j == i && gx <= kJoinGap && gy <= 4)))
                join(uint32_t(i - 1), uint32_t(j));
        }
    }
    for (int32_t i = 0; i < count; i++) {
        const uint32_t root = find(uint32_t(i));
        int32_t minx = boxes[i].x, maxx = boxes[i].x + boxes[i].w;
        for (int32_t j = 0; j < count; j++)
            if (find(uint32_t(j)) == root) {
                minx = std::min(minx, boxes[j].x);
                maxx = std::max(maxx, boxes[j].x + boxes[j].w);
            }
        boxes[i].anchor_x = in_place ? minx + (maxx - minx) / 2 : ws_ui_anchor_for_bounds(minx, maxx - minx, width);
        boxes[i].root = root;
    }
}

void gpu_ws_begin_linked_list(void) { s_pp.live_rank = kNoRank; }
void gpu_ws_end_linked_list(void) { s_pp.live_rank = kNoRank; }
void gpu_ws_restore_linked_list_rank(int32_t rank) { s_pp.live_rank = uint16_t(rank); }

void gpu_set_gp0_linked_list_node(uint32_t, uint32_t count) {
    if (count == 0) s_pp.live_rank = s_pp.live_rank == kNoRank ? 0 : uint16_t(s_pp.live_rank + 1);
}

void gpu_ws_prepass_linked_list(uint32_t address) {
    empty();
    std::memset(s_pp.reject, 0, sizeof s_pp.reject);
    if (!s_pp.squash || !squeeze_active_now()) return;
    Scan s;
    s.left = int32_t(g_gpu.draw_area_left);
    s.right = int32_t(g_gpu.draw_area_right);
    s.offset_x = g_gpu.draw_offset_x;
    gpu_get_display_info(&s.info);
    uint32_t a = address & 0xFFFFFF;
    for (uint32_t guard = 0; a != 0xFFFFFF; guard++) {
        if (s_pp.node_count >= kMaxNodes || guard >= kMaxNodes) {
            s_pp.reject[kCap]++;
            empty();
            return;
        }
        const uint32_t header = read_word(a);
        const uint32_t n = header >> 24;
        WsUiPrepassNode& node = s_pp.nodes[s_pp.node_count++];
        s_pp.gen++;
        node = {psx_gpu_packet_key(a), header, n, kEmptyNodeHash};
        if (n == 0) {
            s.rank = s.rank == kNoRank ? 0 : uint16_t(s.rank + 1);
        } else {
            uint32_t payload[256];
            for (uint32_t i = 0; i < n; i++) payload[i] = read_word(a + 4 + 4 * i);
            node.hash = ws_command_hash(payload, n);
            for (uint32_t at = 0; at < n;) {
                const uint32_t c = payload[at] >> 24;
                const int k = gpu_gp0_command_word_count(c);
                if (k <= 0 || at + uint32_t(k) > n || (c >= 0xA0 && c <= 0xBF)) break;
                if (c >= 0x20 && c <= 0x7F && s.rank != kNoRank && (s.top_rank == kNoRank || s.top_rank < s.rank))
                    s.top_rank = s.rank;
                if (s.rank != kNoRank) {
                    if (s_pp.item_count >= kMaxItems)
                        s_pp.reject[kCap]++;
                    else
                        classify(s, a + 4 + 4 * at, payload + at, std::min(k, 12));
                }
                if (c == 0xE3) s.left = int32_t(payload[at] & 0x3FF);
                if (c == 0xE4) s.right = int32_t(payload[at] & 0x3FF);
                if (c == 0xE5) s.offset_x = int32_t(payload[at] << 21) >> 21;
                at += uint32_t(k);
            }
        }
        a = header & 0xFFFFFF;
    }
    finish(s);
}

void gpu_ws_validate_linked_list_header(uint32_t address, uint32_t header) {
    if (s_pp.item_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(address));
    const WsUiPrepassNode* node = find_node(key);
    if (node && node->header == header) return;
    stale(node ? 3 : 2, key);
}

void gpu_ws_validate_linked_list_node(uint32_t address, uint32_t count) {
    if (s_pp.item_count == 0) return;
    const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(address));
    const WsUiPrepassNode* node = find_node(key);
    if (!node) return stale(2, key);
    if (node->count != count) return stale(4, key);
    uint64_t hash = kEmptyNodeHash;
    if (count > 0) {
        uint32_t payload[256];
        for (uint32_t i = 0; i < count; i++) payload[i] = read_word(address + 4 + 4 * i);
        hash = ws_command_hash(payload, count);
    }
    if (hash != node->hash) stale(5, key);
}

void gpu_ws_get_prepass_stats(GpuWsPrepassStats* out) {
    if (!out) return;
    *out = GpuWsPrepassStats{};
    out->items = int32_t(s_pp.item_count);
    out->nodes = int32_t(s_pp.node_count);
    out->rank = s_pp.rank == kNoRank ? -1 : s_pp.rank;
    out->dense = s_pp.dense;
    std::memcpy(out->reject, s_pp.reject, sizeof out->reject);
    std::memcpy(out->stale_why, s_pp.stale_why, sizeof out->stale_why);
    out->stale_addr = s_pp.stale_addr;
    out->candidates = s_pp.candidates;
    out->transforms = s_pp.transforms;
}

}  // extern "C"

int psx_ws_ui_groups_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    int len = 0;
    bool full = false;
    const auto put = [&](const char* fmt, auto... args) {
        if (full) return;
        const int n = std::snprintf(buf + len, size_t(size - len), fmt, args...);
        if (n < 0 || n >= size - len) {
            full = true;  // what fitted stays, cut at the buffer's end
            len = size - 1;
            return;
        }
        len += n;
    };
    int32_t disp_x = 0, half = 0;
    int32_t disp_w = int32_t(gpu_display_width());
    if (disp_w == 0) disp_w = 320;
    if (ws_local_viewport_layout(&disp_x, &half, nullptr, nullptr)) disp_w = half;
    const uint32_t* r = s_pp.reject;
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":24,",
        int(ws_hud_squeeze_active()), int(s_pp.squash), int(s_pp.dense), s_pp.rank == kNoRank ? -1 : int(s_pp.rank),
        int(disp_x), int(disp_w));
    put("\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},",
        r[kOpcode], r[kNotAxis], r[kDegenerate], r[kTooBig], r[kCap], r[kRank], r[kStale]);
    const uint32_t* w = s_pp.stale_why;
    put("\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,\"enclosed_parts\":%u,"
        "\"n\":%u,\"rank_dropped\":[",
        w[0], w[1], w[2], w[3], w[4], s_pp.stale_addr, r[kBackingPanels], r[kEnclosedParts], s_pp.item_count);
    for (uint32_t i = 0; i < s_pp.rank_dropped_count && len < size - 120; i++) {
        const WsUiPrepassItem& it = s_pp.rank_dropped[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "",
            unsigned(it.opcode), unsigned(it.rank), int(it.x), int(it.w), int(it.y), int(it.h));
    }
    put("%s", "],\"items\":[");
    for (uint32_t i = 0; i < s_pp.item_count && len < size - 220; i++) {
        const WsUiPrepassItem& it = s_pp.items[i];
        const int32_t centre = it.y + it.h / 2;
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,"
            "\"band\":%d,\"family\":%d,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, unsigned(it.opcode), it.key, it.root, int(it.x), int(it.w), int(it.y), int(it.h),
            centre < 0 ? 0 : (centre / 24) % 32, it.opcode < 0x60 ? 1 : 2, int(it.anchor_x), it.packet_key);
    }
    put("%s", "]");
    return len;
}

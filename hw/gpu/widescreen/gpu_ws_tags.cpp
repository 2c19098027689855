// The screen and sprite tag table (4096 slots, 8 probes) and its lookups for the executing GP0 command.
#include "hw/gpu/widescreen/gpu_ws_tags.h"

#include <cstring>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_services.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "runtime/bus/memory.h"
#include "runtime/mod_memory.h"

namespace {

constexpr uint32_t kSlots = 4096;
constexpr uint32_t kProbes = 8;
constexpr uint32_t kMaxAge = 3;  // a tag is current in its frame and the two after
constexpr uint32_t kNoSource = 0xFFFFFFFFu;

struct WsScreenTag {
    uint32_t key, frame;
    int32_t anchor_x, tile_step, tile_w;
    uint32_t checked, words;
    uint64_t hash;
    int32_t x0, x1, left_anchor, right_anchor;
};

struct WsPacketTag {
    uint32_t key, frame;
    int8_t side;
    uint8_t valid, projected;
    uint32_t words;
    uint64_t hash;
};

struct WsRadialMaskTag : WsPacketTag {
    float factor;
};

struct WsRectTag {
    uint32_t key, frame;
    int32_t value;  // repeat count; 1 for feedback rectangles
    uint8_t valid;
    uint32_t words;
    uint64_t hash;
};

struct WsPrimitiveRole {
    uint32_t key, frame;
    int8_t hud_side;
    uint8_t world;
};

constexpr uint32_t kRectSlots = 256;
constexpr uint32_t kRoleProbes = 4;

// Everything a GPU reset or a state restore forgets.
struct WsTagTables {
    WsScreenTag tags[kSlots];
    WsPacketTag hud_anchor_tags[kSlots];
    WsPacketTag background_tags[kSlots], reveal_clear_tags[kSlots], screen_mask_tags[kSlots];
    WsRadialMaskTag radial_screen_mask_tags[kSlots];
    WsRectTag repeat_rect_tags[kRectSlots], feedback_rect_tags[kRectSlots];
    WsPrimitiveRole primitive_roles[kSlots];
    GpuWsTagStats hud_stats, background_stats;
    uint8_t background_tags_used;
    uint32_t background_tag_frame;
};
WsTagTables s_t;
// A table slot was handed out since the tables were last cleared. Every state load resets them; while widescreen
// tagging does not run they stay empty, and clearing their most of a megabyte again would only cost the load.
bool s_tables_written = false;
WsScreenTag (&s_tags)[kSlots] = s_t.tags;
WsPacketTag (&s_hud_anchor_tags)[kSlots] = s_t.hud_anchor_tags;

}  // namespace

extern "C" {
int32_t g_dbg_mode = 0;
uint32_t g_dbg_lo = 0, g_dbg_hi = 0, g_dbg_clut = 0;
int32_t g_dbg_match_n = 0, g_dbg_match_tagged = 0;
uint32_t g_bdg_src_lo = 0, g_bdg_src_hi = 0;
int32_t g_bdg_applied = 0, g_bdg_prims = 0, g_bdg_cur = 0, g_bdg_base = 0, g_bdg_w = 0, g_bdg_off = 0;
int32_t g_ws_bd_phase_mode = 1, g_ws_bd_phase_thresh = 24;
}

namespace {

uint32_t frame_now() { return uint32_t(s_frame_count); }

// The phase-over flag of this frame: a 3D primitive ran since the frame began (cleared at a new frame's first ask).
bool ws_bg_phase_over() {
    GpuGp0Tracking& t = g_gp0_tracking;
    if (t.s_bg_phase_frame != frame_now()) {
        t.s_bg_phase_frame = frame_now();
        t.s_bg_phase_over = 0;
    }
    return t.s_bg_phase_over != 0;
}
bool current(uint32_t frame) { return frame_now() - frame < kMaxAge; }

// The debug server's backdrop selection: this frame's match counts and the range of packet sources asked about.
struct WsDebugGate {
    int32_t matches, tagged_matches;
    uint32_t source_frame;
    bool any_source;
};
WsDebugGate s_gate;

void note_backdrop_source(uint32_t source) {
    if (!s_gate.any_source || s_gate.source_frame != frame_now()) {
        s_gate.any_source = true;
        s_gate.source_frame = frame_now();
        g_bdg_src_lo = g_bdg_src_hi = source;
        return;
    }
    if (source < g_bdg_src_lo) g_bdg_src_lo = source;
    if (source > g_bdg_src_hi) g_bdg_src_hi = source;
}

// Whether the executing primitive is in the debug selection; counts the match.
bool debug_selected(uint32_t source) {
    const uint32_t* cmd = g_gpu.gp0_cmd_buf;
    const uint32_t op = cmd[0] >> 24;
    const int words = gpu_gp0_command_word_count(op);
    const bool textured = (op >= 0x20 && op <= 0x3F && (op & 4)) || (op >= 0x64 && op <= 0x67);
    const bool tagged = psx_ws_prim_is_tagged() != 0;
    bool selected = false;
    switch (g_dbg_mode) {
    case 1: {
        const uint32_t a = source & 0x1FFFFFFFu;
        selected = source != kNoSource && g_dbg_lo < g_dbg_hi && a >= g_dbg_lo && a <= g_dbg_hi;
        break;
    }
    case 2: selected = textured && words >= 3 && (cmd[2] >> 16) == (g_dbg_clut & 0xFFFFu); break;
    case 3: selected = textured && words >= 5 && (cmd[4] >> 16) == (g_dbg_clut & 0x1FFu); break;
    case 4: selected = tagged; break;
    case 5: selected = textured && !tagged; break;
    case 6: selected = textured; break;
    case 7: selected = true; break;
    case 8: selected = !textured; break;
    default: break;
    }
    if (selected) {
        s_gate.matches++;
        if (tagged) s_gate.tagged_matches++;
    }
    return selected;
}

bool in_use(const WsScreenTag& t) { return t.key != 0; }
bool in_use(const WsPacketTag& t) { return t.valid != 0; }
bool in_use(const WsRectTag& t) { return t.valid != 0; }
bool in_use(const WsPrimitiveRole& t) { return t.key != 0; }

// Slot for a new tag: free or same key first; else the last probe after home that is at least 3 frames old; else home.
template <class Tag, uint32_t N>
Tag& slot_for(Tag (&table)[N], uint32_t key, uint32_t probes = kProbes) {
    s_tables_written = true;
    const uint32_t home = (key >> 2) & (N - 1);
    int32_t victim = -1;
    for (uint32_t i = 0; i < probes; i++) {
        Tag& t = table[(home + i) & (N - 1)];
        if (!in_use(t) || t.key == key) return t;
        if (i > 0 && !current(t.frame)) victim = int32_t((home + i) & (N - 1));
    }
    return table[victim >= 0 ? uint32_t(victim) : home];
}

template <class Tag, uint32_t N>
const Tag* find(const Tag (&table)[N], uint32_t key, uint32_t probes = kProbes) {
    if (key == 0) return nullptr;
    const uint32_t home = (key >> 2) & (N - 1);
    for (uint32_t i = 0; i < probes; i++) {
        const Tag& t = table[(home + i) & (N - 1)];
        if (in_use(t) && t.key == key) return &t;
    }
    return nullptr;
}

// The drawing command of a packet in guest RAM (header at addr): its words and count, or false.
bool packet_command(uint32_t addr, uint32_t words[12], uint32_t* count) {
    if (addr & 3) return false;
    const uint32_t phys = (addr + 4) & 0x1FFFFFFFu;
    if (phys >= g_psx_ram_size) return false;
    const uint32_t first = psx_peek_word_untraced(phys);
    const uint32_t op = first >> 24;
    if (op < 0x20 || op > 0x7F) return false;
    const int n = gpu_gp0_command_word_count(op);
    if (n < 1 || n > 12 || phys + 4 * uint32_t(n) > g_psx_ram_size) return false;
    for (int i = 0; i < n; i++) words[i] = psx_peek_word_untraced(phys + 4 * uint32_t(i));
    *count = uint32_t(n);
    return true;
}

// The executing command's word count and hash.
bool executing_command(uint32_t* count, uint64_t* hash) {
    const int n = gpu_gp0_command_word_count(g_gpu.gp0_cmd_buf[0] >> 24);
    if (n < 1 || n > 12) return false;
    *count = uint32_t(n);
    *hash = ws_command_hash(g_gpu.gp0_cmd_buf, *count);
    return true;
}

WsScreenTag* store_screen_tag(uint32_t addr) {
    WsView view;
    ws_view_config(&view);
    if (view.mode == 0) return nullptr;
    uint32_t words[12], count;
    if (!packet_command(addr, words, &count)) return nullptr;
    const uint32_t key = psx_gpu_packet_key(addr);
    if (key == 0) return nullptr;
    WsScreenTag& t = slot_for(s_tags, key);
    t = WsScreenTag{};
    t.key = key;
    t.frame = frame_now();
    t.checked = 1;
    t.words = count;
    t.hash = ws_command_hash(words, count);
    return &t;
}

// The current tag of the executing command: the packet header's key first, then the command's.
const WsScreenTag* executing_tag() {
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    if (source == kNoSource) return nullptr;
    WsView view;
    ws_view_config(&view);
    if (view.mode == 0) return nullptr;
    for (int pass = 0; pass < 2; pass++) {
        const WsScreenTag* t = find(s_tags, psx_gpu_packet_key(pass == 0 ? source - 4 : source));
        if (!t || !current(t->frame)) continue;
        if (!t->checked) return t;
        if (pass != 0 || view.mode != 1) continue;
        uint32_t count;
        uint64_t hash;
        if (executing_command(&count, &hash) && count == t->words && hash == t->hash) return t;
    }
    return nullptr;
}

void tag_hud_anchor(uint32_t addr, int32_t side, uint8_t projected) {
    WsView view;
    ws_view_config(&view);
    const bool wide = view.mode == 2 && 4 * int64_t(view.cfg_den) < 3 * int64_t(view.cfg_num);
    if (!wide && view.xnum == view.xden) return;
    GpuWsTagStats& st = s_t.hud_stats;
    uint32_t words[12], count;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (!packet_command(addr, words, &count) || key == 0) {
        st.rejected++;
        return;
    }
    WsPacketTag& t = slot_for(s_hud_anchor_tags, key);
    t = WsPacketTag{key, frame_now(), int8_t(side < 0 ? -1 : side > 0 ? 1 : 0), 1, projected, count,
                    ws_command_hash(words, count)};
    st.tag_calls++;
    st.last_tag_frame = frame_now();
}

bool configured_wide() {
    WsView view;
    ws_view_config(&view);
    return view.mode == 2 && 4 * int64_t(view.cfg_den) < 3 * int64_t(view.cfg_num);
}

// Stores a command-checked tag for the packet at addr when its command passes accept; keyed on the command address.
template <class Tag, uint32_t N, class Accept>
Tag* store_checked(Tag (&table)[N], uint32_t addr, Accept accept) {
    uint32_t words[12], count;
    if (!packet_command(addr, words, &count) || !accept(words, count)) return nullptr;
    const uint32_t key = psx_gpu_packet_key(addr + 4);
    if (key == 0) return nullptr;
    Tag& t = slot_for(table, key);
    t = Tag{};
    t.key = key;
    t.frame = frame_now();
    t.valid = 1;
    t.words = count;
    t.hash = ws_command_hash(words, count);
    return &t;
}

enum class Lookup { none, stale, mismatch, hit };

// The executing command's entry in a command-checked table.
template <class Tag, uint32_t N>
Lookup find_executing(const Tag (&table)[N], const Tag** out) {
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    uint32_t count;
    uint64_t hash;
    if (source == kNoSource || !executing_command(&count, &hash)) return Lookup::none;
    const Tag* t = find(table, psx_gpu_packet_key(source));
    if (!t) return Lookup::none;
    if (!current(t->frame)) return Lookup::stale;
    if (t->words != count || t->hash != hash) return Lookup::mismatch;
    *out = t;
    return Lookup::hit;
}

uint32_t op_of(const uint32_t* words) { return words[0] >> 24; }
bool textured_rect(const uint32_t* w, uint32_t) { return op_of(w) == 0x64 || op_of(w) == 0x65; }
bool mono_quad(const uint32_t* w, uint32_t n) { return n == 5 && (op_of(w) == 0x28 || op_of(w) == 0x2A); }

WsPrimitiveRole* role_entry(uint32_t addr) {
    const uint32_t key = psx_gpu_packet_key(addr);
    if (key == 0) return nullptr;
    WsPrimitiveRole& r = slot_for(s_t.primitive_roles, key, kRoleProbes);
    if (r.key != key || r.frame != frame_now()) r = WsPrimitiveRole{key, frame_now(), 0, 0};
    return &r;
}

}  // namespace

int32_t ws_explicit_hud_anchor_ex(int32_t* side, int32_t* projected) {
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    if (source == kNoSource || (source & 3) || (source & 0x1FFFFFFFu) >= g_psx_ram_size) return 0;
    uint32_t count;
    uint64_t hash;
    if (!executing_command(&count, &hash)) return 0;
    const WsPacketTag* t = find(s_hud_anchor_tags, psx_gpu_packet_key(source));
    if (!t) return 0;
    GpuWsTagStats& st = s_t.hud_stats;
    if (!current(t->frame)) {
        st.stale++;
        return 0;
    }
    if (t->words != count || t->hash != hash) {
        st.mismatches++;
        return 0;
    }
    st.hits++;
    st.last_hit_frame = frame_now();
    *side = t->side;
    *projected = t->projected;
    return 1;
}

int32_t ws_projection_hud_anchor_ex(int32_t* anchor_x, int32_t* projected) {
    int32_t side = 0;
    if (!ws_hud_squeeze_active() || !ws_explicit_hud_anchor_ex(&side, projected)) return 0;
    const int32_t width = ws_disp_w();
    *anchor_x = side < 0 ? 0 : side == 0 ? width / 2 : width;
    return 1;
}

uint64_t ws_command_hash(const uint32_t* words, uint32_t count) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t i = 0; i < count; i++)
        for (int b = 0; b < 4; b++) {
            h ^= (words[i] >> (8 * b)) & 0xFF;
            h *= 0x100000001B3ull;
        }
    h ^= count;
    return h * 0x100000001B3ull;
}

int32_t ws_tagged_anchor(int32_t* x) {
    if (!ws_hud_squeeze_active()) return 0;
    int32_t side, projected;
    if (ws_explicit_hud_anchor_ex(&side, &projected)) return 0;
    const WsScreenTag* t = executing_tag();
    if (!t) return 0;
    *x = t->anchor_x;
    return 1;
}

bool ws_tiled_strip_tag(int32_t* anchor, int32_t* step, int32_t* width) {
    if (!ws_hud_squeeze_active()) return false;
    const WsScreenTag* t = executing_tag();
    if (!t || t->tile_step <= 0) return false;
    *anchor = t->anchor_x;
    *step = t->tile_step;
    *width = t->tile_w;
    return true;
}

bool ws_screen_transform_quad(int32_t x[4]) {
    if (!ws_hud_squeeze_active()) return false;
    const WsScreenTag* t = executing_tag();
    if (!t || !t->checked) return false;
    if (t->x0 < t->x1) {
        const int64_t first = ws_squeeze_about(t->x0, t->left_anchor);
        const int64_t span = ws_squeeze_about(t->x1, t->right_anchor) - first, range = int64_t(t->x1) - t->x0;
        for (int i = 0; i < 4; i++) {
            const int64_t n = (int64_t(x[i]) - t->x0) * span;
            x[i] = int32_t(first + (n >= 0 ? (n + range / 2) / range : -((-n + range / 2) / range)));
        }
        return true;
    }
    for (int i = 0; i < 4; i++) x[i] = ws_squeeze_about(x[i], t->anchor_x);
    return true;
}

namespace {
// The render-pass checkpoint's copy of the tables; only the counters while no slot was handed out.
WsTagTables s_saved_tables;
bool s_saved_written = false;

void copy_tag_counters(WsTagTables& to, const WsTagTables& from) {
    to.hud_stats = from.hud_stats;
    to.background_stats = from.background_stats;
    to.background_tags_used = from.background_tags_used;
    to.background_tag_frame = from.background_tag_frame;
}
}  // namespace

void gpu_ws_tags_checkpoint_save() {
    s_saved_written = s_tables_written;
    if (s_tables_written)
        std::memcpy(&s_saved_tables, &s_t, sizeof s_t);
    else
        copy_tag_counters(s_saved_tables, s_t);
}

void gpu_ws_tags_checkpoint_restore() {
    if (s_saved_written) {
        std::memcpy(&s_t, &s_saved_tables, sizeof s_t);
        s_tables_written = true;
        return;
    }
    gpu_ws_tags_reset();  // the slots were empty at the save
    copy_tag_counters(s_t, s_saved_tables);
}

void gpu_ws_tags_reset() {
    if (s_tables_written) {
        std::memset(&s_t, 0, sizeof s_t);
        s_tables_written = false;
        return;
    }
    s_t.hud_stats = {};
    s_t.background_stats = {};
    s_t.background_tags_used = 0;
    s_t.background_tag_frame = 0;
}

int32_t ws_executing_packet_tag(WsTagKind kind, float* value) {
    const WsPacketTag* p = nullptr;
    const WsRadialMaskTag* radial = nullptr;
    const WsRectTag* rect = nullptr;
    switch (kind) {
    case WsTagKind::background: find_executing(s_t.background_tags, &p); break;
    case WsTagKind::reveal_clear: find_executing(s_t.reveal_clear_tags, &p); break;
    case WsTagKind::screen_mask: find_executing(s_t.screen_mask_tags, &p); break;
    case WsTagKind::radial_screen_mask:
        find_executing(s_t.radial_screen_mask_tags, &radial);
        if (radial && value) *value = radial->factor;
        return radial != nullptr;
    case WsTagKind::repeat_rect: find_executing(s_t.repeat_rect_tags, &rect); break;
    case WsTagKind::feedback_rect: find_executing(s_t.feedback_rect_tags, &rect); break;
    }
    if (rect && value) *value = float(rect->value);
    return p != nullptr || rect != nullptr;
}

int32_t ws_executing_role(int32_t* hud_side, int32_t* world) {
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    if (source == kNoSource) return 0;
    const WsPrimitiveRole* r = find(s_t.primitive_roles, psx_gpu_packet_key(source - 4), kRoleProbes);
    if (!r || !current(r->frame)) return 0;
    if (hud_side) *hud_side = r->hud_side;
    if (world) *world = r->world;
    return 1;
}

extern "C" {

void gpu_ws_tag_hud_prim(uint32_t addr, int32_t side) { tag_hud_anchor(addr, side, 0); }
void gpu_ws_tag_hud_prim_projected(uint32_t addr, int32_t side) { tag_hud_anchor(addr, side, 1); }

void gpu_ws_tag_screen_prim(uint32_t addr, int32_t anchor) {
    if (WsScreenTag* t = store_screen_tag(addr)) t->anchor_x = anchor;
}

void gpu_ws_tag_tiled_strip(uint32_t addr, int32_t anchor, int32_t step, int32_t width) {
    if (width < 1 || width > 256 || step < width || step > 4096) return;
    if (WsScreenTag* t = store_screen_tag(addr)) {
        t->anchor_x = anchor;
        t->tile_step = step;
        t->tile_w = width;
    }
}

void gpu_ws_tag_stretched_prim(uint32_t addr, int32_t x0, int32_t x1, int32_t left_anchor, int32_t right_anchor) {
    if (x0 >= x1) return;
    if (WsScreenTag* t = store_screen_tag(addr)) {
        t->anchor_x = left_anchor;
        t->x0 = x0;
        t->x1 = x1;
        t->left_anchor = left_anchor;
        t->right_anchor = right_anchor;
    }
}

void psx_ws_sprite_tag(CPUState* cpu) {
    WsView view;
    ws_view_config(&view);
    const uint32_t anchor_addr = ws_sprite_anchor_addr();
    if (view.mode == 0 || anchor_addr == 0 || !cpu || !cpu->read_word) return;
    const uint32_t key = psx_gpu_packet_key(cpu->gpr[4]);
    if (key == 0) return;
    const int32_t anchor = int16_t(cpu->read_word(anchor_addr) & 0xFFFF);
    WsScreenTag& t = slot_for(s_tags, key);
    t = WsScreenTag{};
    t.key = key;
    t.frame = frame_now();
    t.anchor_x = anchor;
    ws_note_sprite_tag();
}

int32_t psx_ws_prim_is_tagged(void) { return executing_tag() != nullptr; }

}  // extern "C"

extern "C" {

void gpu_ws_tag_background_prim(uint32_t addr) {
    if (!configured_wide()) return;
    GpuWsTagStats& st = s_t.background_stats;
    const auto opaque = [](const uint32_t* w, uint32_t n) {
        const uint32_t op = op_of(w);
        return (op >= 0x20 && op <= 0x3F && !(op & 2)) || textured_rect(w, n);
    };
    if (!store_checked(s_t.background_tags, addr, opaque)) {
        st.rejected++;
        return;
    }
    st.tag_calls++;
    st.last_tag_frame = frame_now();
    s_t.background_tags_used = 1;
    s_t.background_tag_frame = frame_now();
}

void gpu_ws_tag_black_reveal_rect(uint32_t addr) {
    if (configured_wide()) store_checked(s_t.reveal_clear_tags, addr, textured_rect);
}

void gpu_ws_tag_repeat_rect(uint32_t addr, int32_t count) {
    if (!configured_wide() || count < 1 || count > 4096) return;
    const auto fits = [](const uint32_t* w, uint32_t n) {
        const uint32_t width = w[3] & 0xFFFF, height = w[3] >> 16, u = w[2] & 0xFF;
        return textured_rect(w, n) && width >= 1 && width <= 256 && u + width <= 256 && height >= 1 && height <= 511;
    };
    if (WsRectTag* t = store_checked(s_t.repeat_rect_tags, addr, fits)) t->value = count;
}

void gpu_ws_tag_feedback_rect(uint32_t addr) {
    if (!configured_wide()) return;
    const auto rect = [](const uint32_t* w, uint32_t) { return op_of(w) >= 0x64 && op_of(w) <= 0x67; };
    if (WsRectTag* t = store_checked(s_t.feedback_rect_tags, addr, rect)) t->value = 1;
}

void gpu_ws_tag_screen_mask_quad(uint32_t addr) {
    if (configured_wide()) store_checked(s_t.screen_mask_tags, addr, mono_quad);
}

void gpu_ws_tag_radial_screen_mask_quad(uint32_t addr, float factor) {
    if (!configured_wide() || !(factor >= 1.0f && factor <= 64.0f)) return;  // NaN fails both
    const auto quad = [](const uint32_t* w, uint32_t n) {
        return mono_quad(w, n) || (n == 8 && (op_of(w) == 0x38 || op_of(w) == 0x3A));
    };
    if (WsRadialMaskTag* t = store_checked(s_t.radial_screen_mask_tags, addr, quad)) t->factor = factor;
}

void gpu_ws_tag_hud_primitive(uint32_t addr, int32_t side) {
    if (WsPrimitiveRole* r = role_entry(addr)) r->hud_side = int8_t(side < 0 ? -1 : side > 0 ? 1 : 0);
}

void gpu_ws_tag_world_primitive(uint32_t addr, int32_t world) {
    if (WsPrimitiveRole* r = role_entry(addr)) r->world = world != 0;
}

int32_t psx_ws_prim_in_backdrop(void) {
    const uint32_t source = g_gpu.gp0_cmd_source_addr;
    if (gpu_ws_background_stretch_active() && g_gpu.gp0_cmd_source_addr != kNoSource &&
        (g_gpu.gp0_cmd_source_addr & 3) == 0 && (g_gpu.gp0_cmd_source_addr & 0x1FFFFFFFu) < 0x200000u) {
        const WsPacketTag* t = nullptr;
        GpuWsTagStats& st = s_t.background_stats;
        switch (find_executing(s_t.background_tags, &t)) {
        case Lookup::hit:
            st.hits++;
            st.last_hit_frame = frame_now();
            return 1;
        case Lookup::stale: st.stale++; break;
        case Lookup::mismatch: st.mismatches++; break;
        case Lookup::none: break;
        }
    }
    if (source != kNoSource) note_backdrop_source(source & 0x1FFFFFFFu);
    if (g_dbg_mode != 0) return debug_selected(source) ? 1 : 0;
    int32_t world = 0;
    if (ws_executing_role(nullptr, &world) && world) return 0;
    const uint32_t op = g_gpu.gp0_cmd_buf[0] >> 24;
    if (ws_nw_textured_edges_on() && op >= 0x20 && op <= 0x3F && (op & 0x04)) return 2;
    // Until the frame's first 3D primitive everything drawn is scenery behind it.
    if (ws_bg_phase_over()) return 0;
    return ws_nw_phase_backdrop_on() ? 1 : psx_ws_prim_is_tagged();
}

void psx_ws_dbg_gate_frame_snapshot(void) {
    g_dbg_match_n = s_gate.matches;
    g_dbg_match_tagged = s_gate.tagged_matches;
    s_gate.matches = s_gate.tagged_matches = 0;
}

int32_t gpu_ws_background_requires_full_composite(void) {
    return configured_wide() && (s_t.background_tags_used || ws_nw_phase_backdrop_on() || gpu_ws_nw_flat_backdrop_enabled());
}

void ws_bg_phase_note(uint32_t command) {
    ws_bg_phase_over();
    if (command >= 0x30 && command <= 0x3F) {
        g_gp0_tracking.s_bg_phase_over = 1;
        g_gp0_tracking.ws_last_3d_stamp = frame_now();
    }
}

int32_t gpu_ws_background_stretch_active(void) {
    WsView view;
    ws_view_config(&view);
    return s_t.background_tags_used && view.mode == 2 && !gpu_ws_present_native_43() &&
           frame_now() - s_t.background_tag_frame <= 2;
}

void gpu_ws_get_tag_stats(GpuWsTagStats* hud, GpuWsTagStats* background) {
    if (hud) *hud = s_t.hud_stats;
    if (background) *background = s_t.background_stats;
}

void gpu_ws_get_role_stats(GpuWsTagStats* a, GpuWsTagStats* b) {
    if (a) *a = GpuWsTagStats{};
    if (b) *b = GpuWsTagStats{};
}

}  // extern "C"

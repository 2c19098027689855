// The GPU's widescreen engine: configuration, scene decision, geometry-engine evidence, backdrop widening and the
// debug record.
#include "hw/gpu/widescreen/gpu_widescreen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <tuple>
#include <type_traits>

#include "hw/gpu/gpu.h"
#include "hw/gpu/gpu_internal.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_coverage.h"
#include "hw/gpu/widescreen/gpu_ws_cull.h"
#include "hw/gpu/widescreen/gpu_ws_hud.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_ws_sites.h"
#include "hw/gpu/widescreen/gpu_ws_view.h"
#include "hw/gpu/widescreen/gpu_ws_viewport.h"
#include "hw/mdec/mdec.h"
#include "runtime/bus/memory.h"
#include "runtime/bus/memory_devices.h"

namespace {

struct WsSceneLatch {
    uint32_t last_eval, last_confirmed;
    int32_t seen, active;
};

// The decision kept through a retained scene (a title plugin's predicate says one is on screen).
struct WsSceneHold {
    int32_t valid, held, armed;  // held: 1 means 4:3
    uint32_t key;                // display area Y × 1024 + X of the retained scene
};

struct WsBackdropRingEntry {
    uint32_t frame, pc;
    int32_t original, final_value;
    uint32_t base, dl;
    int32_t kind, extent, extension, camera, count;
};

struct WsEngine {
    // Configuration.
    int32_t mode = 0;
    int32_t cfg_num = 4, cfg_den = 3;
    int32_t xnum = 1, xden = 1;
    uint32_t anchor_addr = 0;
    int32_t hud_sprt = 0;
    int32_t margin_override = -1;
    int32_t local_view_only = 0, local_view_scope = 0;

    // Scene inputs.
    int32_t full_2d = 0;
    int32_t gte_game_mode_cfg = 0;
    uint32_t gameplay_addr = 0;
    uint32_t gameplay_values[16] = {};
    int32_t gameplay_count = 0;
    GpuWsScenePredicate native_scene = nullptr;
    GpuWsScenePredicate world_scene = nullptr;
    GpuWsRetainedScenePredicate retained_scene = nullptr;

    // Evidence, stamped with the frame counter's low 32 bits.
    uint32_t last_tag_stamp = uint32_t(-1000);
    uint32_t gte_frame = uint32_t(-1), gte_count = 0, gte_prev_verts = 0;
    uint32_t last_gte_stamp = uint32_t(-1000);
    uint32_t last_world3d_stamp = uint32_t(-1000), sust_world3d_stamp = uint32_t(-1000);
    uint32_t world_scale[2] = {uint32_t(-1000), uint32_t(-1000)};
    int32_t gte_sxy_tracking = 0;
    uint16_t* gte_sxy = nullptr;  // 512 × 1024 stamps, allocated when tracking first turns on

    // Scene decision.
    WsSceneLatch latch = {};
    WsSceneHold hold = {};
    int32_t fmv_frame = -1, fmv_result = 0;
    int32_t force_2d = -1;  // PSX_WS_FORCE_2D, read on first use

    // Backdrop ring.
    WsBackdropRingEntry bd_ring[512] = {};
    uint32_t bd_ring_seq = 0;
    int32_t auto_cull = 0, auto_backdrop = 0;
};
WsEngine s_ws;

uint32_t frame_now() { return uint32_t(s_frame_count); }
uint32_t age(uint32_t stamp) { return frame_now() - stamp; }

bool force_2d() {
    if (s_ws.force_2d < 0) {
        const char* v = std::getenv("PSX_WS_FORCE_2D");
        s_ws.force_2d = v && v[0] == '1';
    }
    return s_ws.force_2d != 0;
}

bool squeeze_active() { return s_ws.xnum != s_ws.xden; }

// Rounds n / d half away from zero (d > 0).
int64_t div_round(int64_t n, int64_t d) { return n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d); }

bool gameplay_gate(bool* gameplay) {
    if (!s_ws.gameplay_addr || !s_ws.gameplay_count) return false;
    const uint32_t word = psx_peek_word_untraced(s_ws.gameplay_addr);
    *gameplay = false;
    for (int32_t i = 0; i < s_ws.gameplay_count; i++)
        if (s_ws.gameplay_values[i] == word) *gameplay = true;
    return true;
}

// The movie test, once per frame: a 24-bit display or recent colour output of the movie decoder.
bool movie_frame() {
    const int32_t f = int32_t(frame_now());
    if (s_ws.fmv_frame != f) {
        s_ws.fmv_frame = f;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        s_ws.fmv_result = info.depth24 || mdec_recently_active(30);
    }
    return s_ws.fmv_result != 0;
}

// The scene latch: widescreen while the overhang or a 3D world was seen recently.
bool latch_widescreen() {
    const uint32_t f = frame_now();
    WsSceneLatch& l = s_ws.latch;
    // A backdrop confirmed short of the native-wide margins vetoes widescreen unless the world is clearly drawn.
    if (ws_coverage_veto()) {
        if (age(g_gp0_tracking.ws_sust_ovh_stamp) > 6 || age(s_ws.world_scale[1]) > 2) {
            l.active = 0;
            return false;
        }
        if (!l.seen) {
            l.seen = 1;
            l.last_eval = f;
            l.active = 1;
            l.last_confirmed = f;
            return true;
        }
    }
    if (l.seen && int32_t(f - l.last_eval) < 0) l.active = 0;
    l.seen = 1;
    l.last_eval = f;
    if (age(g_gp0_tracking.ws_sust_ovh_stamp) <= 6) {
        l.active = 1;
        l.last_confirmed = f;
        return true;
    }
    if (age(s_ws.last_world3d_stamp) > 2) {
        if (!l.active) return false;
        if (f - l.last_confirmed <= 6) return true;
        l.active = 0;
        return false;
    }
    if (!l.active) return false;
    l.last_confirmed = f;
    return true;
}

}  // namespace

void gpu_ws_reset_frame_tracking() {
    const uint32_t old = frame_now() - 1000;
    s_ws.gte_frame = uint32_t(-1);
    s_ws.gte_count = s_ws.gte_prev_verts = 0;
    s_ws.last_tag_stamp = s_ws.last_gte_stamp = old;
    s_ws.last_world3d_stamp = s_ws.sust_world3d_stamp = old;
    s_ws.world_scale[0] = s_ws.world_scale[1] = old;
}

void gpu_ws_reset_scene() {
    s_ws.latch = {};
    s_ws.hold = WsSceneHold{0, 1, 0, 0};  // nothing held; the held decision reads 4:3
    s_ws.fmv_frame = -1;
    s_ws.fmv_result = 0;
}

namespace {
// The scene state a render pass must not change: evidence stamps, the movie cache, the latch and the hold, beside
// the overhang and 3D phase of the GP0 executor and the shared-UI copy flag.
auto scene_fields() {
    return std::tie(s_ws.last_tag_stamp, s_ws.gte_frame, s_ws.gte_count, s_ws.gte_prev_verts, s_ws.last_gte_stamp,
                    s_ws.last_world3d_stamp, s_ws.sust_world3d_stamp, s_ws.world_scale[0], s_ws.world_scale[1],
                    s_ws.latch, s_ws.hold, s_ws.fmv_frame, s_ws.fmv_result, g_gp0_tracking, ws_shared_ui_copy);
}
template <class... Refs>
std::tuple<std::remove_reference_t<Refs>...> values_of(std::tuple<Refs...>);
decltype(values_of(scene_fields())) s_saved_scene;  // the render-pass checkpoint's copy
}  // namespace

void gpu_ws_scene_checkpoint_save() { s_saved_scene = scene_fields(); }
void gpu_ws_scene_checkpoint_restore() { scene_fields() = s_saved_scene; }

int32_t ws_disp_w() {
    // During a native-wide split the game draws each player's half.
    if (int32_t half = 0; ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    const uint32_t w = gpu_display_width();
    return w ? int32_t(w) : 320;
}

int32_t ws_nw_extra() { return ws_native_wide_active() ? 2 * gpu_ws_configured_x_reveal() : 0; }

void ws_view_config(WsView* out) {
    *out = {s_ws.mode, s_ws.cfg_num, s_ws.cfg_den, s_ws.xnum, s_ws.xden, s_ws.margin_override, s_ws.local_view_only,
            s_ws.local_view_scope};
}

int32_t ws_hud_sprt_enabled() { return s_ws.hud_sprt; }
uint32_t ws_sprite_anchor_addr() { return s_ws.anchor_addr; }
int32_t ws_gte_game_mode_configured() { return s_ws.gte_game_mode_cfg; }
void ws_note_sprite_tag() { s_ws.last_tag_stamp = frame_now(); }

void ws_squeeze(int32_t* num, int32_t* den) {
    *num = s_ws.xnum;
    *den = s_ws.xden;
}

extern "C" {

int32_t g_ws_bd_margin = 0;
int32_t g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;

void gpu_ws_configure(int32_t num, int32_t den, uint32_t anchor_addr, int32_t hud_sprt, int32_t mode) {
    s_ws.mode = mode;
    s_ws.cfg_num = num <= 0 ? 4 : num;
    s_ws.cfg_den = den <= 0 ? 3 : den;
    s_ws.xnum = s_ws.xden = 1;
    if (mode == 1) {
        const int64_t a = 4 * int64_t(s_ws.cfg_den), b = 3 * int64_t(s_ws.cfg_num), g = std::gcd(a, b);
        s_ws.xnum = int32_t(a / g);
        s_ws.xden = int32_t(b / g);
    }
    s_ws.anchor_addr = anchor_addr;
    s_ws.hud_sprt = hud_sprt;
    ws_nw_sync_target();
}

void gpu_ws_set_margin_override(int32_t px) { s_ws.margin_override = px; }
void gpu_ws_set_adaptive_backdrop_preload(int32_t on) { g_ws_bd_margin = on ? -2 : 0; }
void gpu_ws_set_local_view_only(int32_t on) { s_ws.local_view_only = on != 0; }
int32_t gpu_ws_local_view_only(void) { return s_ws.local_view_only; }
void gpu_ws_set_local_view_scope(int32_t on) { s_ws.local_view_scope = on != 0; }

int32_t gpu_ws_configured_x_reveal(void) {
    if (s_ws.mode != 2 || !(4 * int64_t(s_ws.cfg_den) < 3 * int64_t(s_ws.cfg_num))) return 0;
    if (int32_t extra = 0; ws_local_viewport_layout(nullptr, nullptr, nullptr, &extra)) return extra;
    const int64_t w = ws_disp_w(), num = s_ws.cfg_num, den = s_ws.cfg_den;
    return int32_t(((3 * num - 4 * den) * w + 4 * den) / (8 * den));
}

void gpu_ws_set_full_2d(int32_t on) { s_ws.full_2d = on != 0; }
void gpu_ws_set_gte_game_mode(int32_t on) { s_ws.gte_game_mode_cfg = on != 0; }

void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int32_t count) {
    s_ws.gameplay_addr = addr;
    count = values ? (count < 0 ? 0 : count > 16 ? 16 : count) : 0;
    for (int32_t i = 0; i < count; i++) s_ws.gameplay_values[i] = values[i];
    s_ws.gameplay_count = count;
}

void gpu_ws_set_native_scene_predicate(GpuWsScenePredicate fn) { s_ws.native_scene = fn; }
void psx_mod_set_world_scene_predicate(GpuWsScenePredicate fn) { s_ws.world_scene = fn; }
void psx_mod_set_retained_scene_predicate(GpuWsRetainedScenePredicate fn) {
    s_ws.retained_scene = fn;
    s_ws.hold = WsSceneHold{0, 1, 0, 0};
    s_ws.world_scale[0] = s_ws.world_scale[1] = frame_now() - 1000;
}

int32_t ws_game_mode(void) {
    if (s_ws.mode == 2 && s_ws.world_scene && s_ws.world_scene()) return 1;
    if (ws_local_viewport_native_enabled() && ws_split_gated()) return 1;
    bool gameplay = false;
    if (gameplay_gate(&gameplay)) return gameplay;
    if (force_2d() || s_ws.full_2d) return 1;
    if (s_ws.gte_game_mode_cfg && age(s_ws.last_gte_stamp) <= 45) return 1;
    return age(s_ws.last_tag_stamp) <= 2;
}

int32_t gpu_ws_present_native_43(void) {
    if (s_ws.mode == 0) return 0;
    if (s_ws.native_scene && s_ws.native_scene()) return 1;
    const auto widescreen_evidence = [] {
        const bool world = (s_ws.mode == 2 && s_ws.world_scene && s_ws.world_scene()) ||
                           (ws_local_viewport_native_enabled() && ws_split_gated()) || s_ws.gte_game_mode_cfg ||
                           s_ws.full_2d || force_2d();
        return world || latch_widescreen();
    };
    if (s_ws.mode != 2 || !s_ws.retained_scene) {
        if (!ws_game_mode()) {
            s_ws.latch.active = 0;
            return 1;
        }
        if (!widescreen_evidence()) return 1;
        return movie_frame() ? 1 : 0;
    }

    // Hold mode: a retained scene keeps the decision of the frame before it started.
    WsSceneHold& h = s_ws.hold;
    const int32_t r = s_ws.retained_scene();
    const uint32_t key = g_gpu.display_area_y * 1024 + g_gpu.display_area_x;
    const bool continues = r == 1 || (r == 2 && key == h.key);
    if (h.valid && h.held == 1 && h.armed && !continues) {
        // The retained scene just ended: what was seen during it says nothing about the scene after it.
        const uint32_t old = frame_now() - 1000;
        s_ws.latch.active = 0;
        g_gp0_tracking.ws_ovh_count = 0;
        g_gp0_tracking.ws_last_ovh_stamp = g_gp0_tracking.ws_sust_ovh_stamp = old;
        s_ws.last_world3d_stamp = s_ws.sust_world3d_stamp = old;
        s_ws.world_scale[0] = s_ws.world_scale[1] = old;
    }
    int32_t decision = 1;
    if (!ws_game_mode())
        s_ws.latch.active = 0;
    else
        decision = widescreen_evidence() ? 0 : 1;
    if (movie_frame()) {
        h.valid = 1, h.held = 1, h.armed = 0;
        return 1;
    }
    if (r == 1) h.key = key, h.armed = 1;
    if (r == 1 || (r == 2 && h.armed && key == h.key)) {
        if (!h.valid) h.valid = 1, h.held = decision;
        return h.held;
    }
    h.armed = 0, h.valid = 1, h.held = decision;
    return decision;
}

int32_t ws_native_wide_active(void) { return s_ws.mode == 2 && !gpu_ws_present_native_43(); }

void psx_ws_note_gte_project(uint32_t count) {
    const uint32_t f = frame_now();
    if (s_ws.gte_frame != f) {
        s_ws.gte_prev_verts = s_ws.gte_frame + 1 == f ? s_ws.gte_count : 0;
        s_ws.gte_frame = f;
        s_ws.gte_count = 0;
    }
    const uint32_t n = s_ws.gte_count += count;
    if (n >= 512) {
        if (s_ws.world_scale[0] != f) {
            if (s_ws.world_scale[0] == f - 1) s_ws.world_scale[1] = f;
            s_ws.world_scale[0] = f;
        }
        if (s_ws.gte_game_mode_cfg) s_ws.last_gte_stamp = f;
    } else {
        if (s_ws.gte_game_mode_cfg) {
            if (n <= 2) return;
            s_ws.last_gte_stamp = f;
        }
        if (n <= 47) return;
    }
    if (s_ws.last_world3d_stamp != f) {
        if (s_ws.last_world3d_stamp == f - 1) s_ws.sust_world3d_stamp = f;
        s_ws.last_world3d_stamp = f;
    }
}

static uint32_t sxy_index(int32_t x, int32_t y) { return uint32_t((y + 256) & 0x1FF) * 1024 + uint32_t((x + 512) & 0x3FF); }

void gpu_ws_note_gte_sxy(int32_t x, int32_t y) {
    if (!s_ws.gte_sxy_tracking || !s_ws.gte_sxy || !squeeze_active()) return;
    if (s_ws.mode != 0 && gpu_ws_present_native_43()) return;
    s_ws.gte_sxy[sxy_index(x, y)] = uint16_t((frame_now() & 0xFFFF) | 0x8000);
}

int32_t gpu_ws_set_gte_sxy_tracking(int32_t on) {
    if (on && !s_ws.gte_sxy) s_ws.gte_sxy = static_cast<uint16_t*>(std::calloc(512 * 1024, sizeof(uint16_t)));
    s_ws.gte_sxy_tracking = on && s_ws.gte_sxy;  // no memory for the map: tracking stays off
    return s_ws.gte_sxy_tracking;
}

int32_t gpu_ws_gte_sxy_recent(int32_t x, int32_t y) {
    if (!s_ws.gte_sxy_tracking) return 0;
    const uint16_t s = s_ws.gte_sxy[sxy_index(x, y)];
    return s != 0 && ((frame_now() - s) & 0x7FFF) <= 8;
}

int32_t psx_ws_backdrop_x(int32_t x_in) {
    const int64_t x = int16_t(x_in);
    // The centre of the player's view: a split layout's viewport starts at its own X.
    int32_t vx = 0;
    if (!ws_local_viewport_layout(&vx, nullptr, nullptr, nullptr)) vx = 0;
    if (ws_native_wide_active()) {
        const int64_t w = ws_disp_w(), wide = w + 2 * int64_t(gpu_ws_configured_x_reveal()), c = vx + w / 2;
        return int32_t(c + div_round((x - c) * wide, w));
    }
    if (squeeze_active() && !gpu_ws_present_native_43()) {
        const int64_t c = vx + ws_disp_w() / 2;
        return int32_t(c + div_round((x - c) * s_ws.xnum, s_ws.xden));
    }
    return int32_t(x);
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t kind, int32_t extent, int32_t original, int32_t final_value,
                               int32_t extension, int32_t camera, int32_t count, uint32_t base, uint32_t dl) {
    s_ws.bd_ring[s_ws.bd_ring_seq++ & 511] = {frame_now(), pc,   int16_t(original), int16_t(final_value), base, dl,
                                              kind,        extent, extension,        camera,              count};
}

uint32_t psx_ws_backdrop_value(uint32_t value, int32_t right_edge, int32_t extent) {
    const bool from_interp = g_ws_bd_from_interp != 0;
    g_ws_bd_from_interp = 0;
    if (!s_ws.auto_backdrop || s_ws.mode != 2 || gpu_ws_present_native_43()) return value;
    // |extent| in 32 bits: the most negative extent stays negative and so widens nothing.
    const int32_t m = extent < 0 ? int32_t(0u - uint32_t(extent)) : extent;
    int64_t v = int64_t(value);
    if (g_ws_bd_margin == -2) {
        const int64_t margin = psx_ws_x_margin(), w = ws_disp_w();
        const int64_t d = margin > 0 && m > 0 && w > 0 ? std::min<int64_t>((m * margin + w - 1) / w, 0x3FFF) : 0;
        v = right_edge ? std::clamp<int64_t>(v + d, 0, 0x7FFF) : std::clamp<int64_t>(v - d, 0, 0x7FFF);
    } else if (g_ws_bd_margin < 0) {
        v = right_edge ? 0x7FFF : 0;
    } else if (g_ws_bd_margin > 0) {
        v = right_edge ? v + g_ws_bd_margin : v - g_ws_bd_margin;
    }
    if (!from_interp)
        psx_ws_backdrop_ring_note(0, right_edge ? 2 : 1, m, int32_t(value), int32_t(v), 0, 0, 0, 0, 0);
    return uint32_t(v);
}

void gpu_ws_set_auto_hooks(int32_t cull, int32_t backdrop) {
    s_ws.auto_cull = cull != 0;
    s_ws.auto_backdrop = backdrop != 0;
    gpu_ws_sites_refresh_hooks();  // recognition needs the interpreter to look
}

int32_t psx_ws_auto_cull_on(void) { return s_ws.auto_cull; }

int32_t psx_ws_auto_backdrop_on(void) { return s_ws.auto_backdrop; }

int32_t psx_ws_backdrop_preload(void) { return s_ws.auto_backdrop && ws_native_wide_active(); }

int psx_ws_backdrop_ring_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const uint32_t seq = s_ws.bd_ring_seq, n = seq < 512 ? seq : 512;
    int len = std::snprintf(buf, size_t(size), "\"seq\":%u,\"n\":%u,\"ents\":[", seq, n);
    for (uint32_t i = 0; i < n && len >= 0 && len < size - 200; i++) {
        const WsBackdropRingEntry& e = s_ws.bd_ring[(seq - n + i) & 511];
        len += std::snprintf(buf + len, size_t(size - len),
                             "%s{\"f\":%d,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                             "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             i ? "," : "", int32_t(e.frame), e.pc, e.kind, e.extent, e.original, e.final_value,
                             e.extension, e.camera, e.count, e.base, e.dl);
    }
    if (len >= 0 && len < size - 1) len += std::snprintf(buf + len, size_t(size - len), "]");
    return len < size ? len : size - 1;
}

void gpu_ws_get_debug(GpuWsDebug* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    out->configured = squeeze_active();
    out->game_mode = ws_game_mode();
    out->present_native_43 = gpu_ws_present_native_43();
    out->active = squeeze_active() && (s_ws.mode == 0 || !out->present_native_43);
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->squash_num = s_ws.xnum;
    out->squash_den = s_ws.xden;
    out->mode = s_ws.mode;
    out->nw_extra = ws_nw_extra();
    out->cur_frame = s_frame_count;
    out->last_tag_frame = int32_t(s_ws.last_tag_stamp);
    out->last_3d_frame = int32_t(g_gp0_tracking.ws_last_3d_stamp);
    out->gte_verts = int32_t(s_ws.gte_prev_verts);
    out->last_world3d_frame = int32_t(s_ws.sust_world3d_stamp);
    out->ovh_prims = int32_t(g_gp0_tracking.ws_ovh_prev);
    out->last_ovh_frame = int32_t(g_gp0_tracking.ws_sust_ovh_stamp);
    GpuWsPrepassStats prepass;
    gpu_ws_get_prepass_stats(&prepass);
    out->auto_ui_configured = ws_auto_ui_squash_enabled();
    out->auto_ui_in_place = ws_auto_ui_in_place_enabled();
    out->auto_ui_dense = prepass.dense;
    out->ot_rank = prepass.rank;
    out->auto_ui_candidates = prepass.candidates;
    out->auto_ui_transforms = prepass.transforms;
    WsCoverageState c;
    ws_coverage_get(&c);
    out->veto = ws_coverage_veto();
    out->eval_frame = int32_t(c.eval_frame);
    out->eval_rects = c.eval_rects;
    out->last_short = int32_t(c.last_short);
    out->full = c.full;
    out->short_ = c.short_;
    out->x_min = c.x_min;
    out->x_max = c.x_max;
    out->reveal = c.reveal;
    out->canon_pct = c.canon_pct;
    out->left_pct = c.left_pct;
    out->right_pct = c.right_pct;
    out->evaluations = c.evaluations;
    out->short_frames = c.short_frames;
    WsViewWindow view;
    ws_view_current(&view);
    out->view_anchor = ws_view_showing();
    out->view_left = view.left, out->view_right = view.right, out->view_shift = view.shift;
    out->view_padding_left = view.padding_left, out->view_padding_right = view.padding_right;
    out->bg2d_generations = g_bg2d_host_generation;
    GpuWsAngleConeTotals a;
    gpu_ws_get_angle_cone_totals(&a);
    uint64_t* cone[8] = {&out->cone_calls,      &out->cone_identity_43,     &out->cone_vanilla_keep,
                         &out->cone_visible_keep, &out->cone_guard_keep,   &out->cone_hysteresis_keep,
                         &out->cone_outside_reject, &out->cone_queue_reject};
    for (int i = 0; i < 8; i++) *cone[i] = a.cone[i];
    std::memcpy(out->cone_queue_highwater, a.queue_highwater, sizeof out->cone_queue_highwater);
    out->angle_calls = a.angle_calls;
    out->angle_identity_43 = a.angle_identity_43;
    out->angle_max_vanilla = int32_t(a.angle_max_vanilla);
    out->angle_max_widened = int32_t(a.angle_max_widened);
}

}  // extern "C"

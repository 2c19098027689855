// OpenGL renderer: frame generation on the render thread. Every drawing record the thread executes is also kept in
// a list per guest frame (one list per display buffer drawn); when a real frame is presented after a flip, the real
// picture is held back, in-between frames are drawn by replaying the newer list with its primitives moved towards
// where the fit (or, for 2D primitives, the older list) puts them at each phase, paced at the display period, and
// the held real frame is shown last.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "render/frame_gen.h"
#include "render/gl_internal.h"
#include "render/render_thread.h"

using namespace vgl;

namespace glr {

int s_fg_on;
int s_fg_drawing;
int s_fg_capture_real;
int s_fg_real_kept;
int s_fg_broken;

namespace {

enum Kind : uint16_t {
    kFill = 7, kFlatTri = 9, kGouraudTri = 10, kTexTri = 11, kShadedTexTri = 12, kFlatRect = 13, kTexRectScaled = 15,
    kShadedLine = 17,
    kPrecise = 5, kWideTarget = 24, kWideDisable = 25, kWideClear = 26, kWideMargins = 27, kProjected = 28,
    kPresentWide = 32, kDepthTri = 39,
};

// Flush sites of the batches the frame generator closes (flat, textured): a replayed wide target change, the end of
// a replayed list, the start of an in-between frame, a held real frame about to be captured.
enum : int {
    kSiteReplayWideFlat = 9301, kSiteReplayWideTex = 9302, kSiteReplayEndFlat = 9311, kSiteReplayEndTex = 9312,
    kSiteGenerateFlat = 9321, kSiteGenerateTex = 9322, kSiteCaptureFlat = 9331, kSiteCaptureTex = 9332,
};

// A projected triangle's record: per vertex x·w, y·w, w, u, v, r, g, b (doubles), then six words.
constexpr uint32_t kProjectedBytes = 216;

// The draw state a list starts from, restored before it is replayed.
struct FgDrawState {
    int32_t semi_en, semi_mode, mask_set, mask_check, tw_mask_x, tw_mask_y, tw_off_x, tw_off_y, mod_r, mod_g, mod_b,
        mod_raw, area_x1, area_y1, area_x2, area_y2, off_x, off_y, dither;
    int32_t wide_on, wide_base, view[4];  // the native-wide target current and its buffer; the view
};

struct FgList {
    std::vector<uint8_t> bytes;     // records: u16 kind, u16 0, u32 payload length, payload padded to 4 bytes
    std::vector<uint32_t> offsets;  // where each record starts
    FgPrimList prims{};
    std::vector<int32_t> map;  // per record, its primitive or -1
    std::vector<RpShape> shapes;  // rectangles and triangles in drawing order, for reprojection
    FgDrawState state{};
    int valid = 0;
    int x = 0, y = 0, w = 0, h = 0;
    int scale = 0;
    int linear = 0, force_4_3 = 0;
    int wide = 0;  // presented from the buffer's native-wide surface
    int wide_w = 0, wide_off = 0;
};

// One triangle drawn while recording: its record, identity words and screen vertices.
struct FgSourceTriangle {
    uint32_t record, content;
    float sx[3], sy[3];
    int32_t area[4];
    uint32_t source[3];  // the geometry engine's vertex identities, 0 without a matched source
    float cam[3][3], h[3];
    float z[3];  // precise depths from the depth record before it, 0 without
};

// The last frame-generation source record (kind 38), waiting for the triangle it describes.
constexpr uint16_t kFgSource = 38;
constexpr uint32_t kFgSourceBytes = 84;
int32_t s_fg_src[21];
int s_fg_src_valid;
std::atomic<uint32_t> s_fg_src_seen{0};
// The precise vertices (kind 5, 16.16 fixed point) and depths (kind 39) waiting for the next triangle.
float s_fg_pc[6], s_fg_dz[3];
int s_fg_pc_valid, s_fg_dz_valid;

struct Rect {
    int x, y, w, h;
};

FgList s_fg_l[4];
int s_fg_cur = 2, s_fg_newer = 1, s_fg_older = 0, s_fg_pa = -1, s_fg_pb = -1;
Rect s_fg_buf[4];
int s_fg_nbuf, s_fg_cur_buf = -1;
std::vector<FgSourceTriangle> s_fg_raw;
int s_fg_partial;

// Switches and rates.
int s_fg_reproject;
int s_fg_force;
std::atomic<double> s_fg_refresh_hz{0.0}, s_fg_guest_hz{0.0};
int s_fg_flip_vb = 1;

// Flips.
int s_fg_vblanks, s_fg_have_last, s_fg_last_dx, s_fg_last_dy;

// The generation under way.
int s_fg_pending, s_fg_n, s_fg_k, s_fg_last_n, s_fg_last_slots;
int s_fg_src_older;  // the fit was anchored on the older list: the replay draws that list, carried forwards
uint64_t s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due;
FgFit s_fg_fit{};
std::vector<FgVertex> s_fg_vertices;

// The held real frame and the surface generated frames are drawn on.
GLuint s_fg_real_fbo, s_fg_real_tex;
int s_fg_real_w, s_fg_real_h;
GLuint s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb;
int s_fg_hr_S;
GLuint s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb;  // the twin of a native-wide surface
int s_fg_w_S, s_fg_w_w;

// Counters (read by other threads).
std::atomic<uint64_t> s_fg_generated{0}, s_fg_real_presents{0}, s_fg_flips{0}, s_fg_dups{0}, s_fg_flushed{0},
    s_fg_skipped_plan{0}, s_fg_rejected{0};
std::atomic<uint64_t> s_fg_ignored_late{0}, s_fg_ignored_bp{0}, s_fg_skip_unplaced{0}, s_fg_np_brk{0},
    s_fg_np_stale{0}, s_fg_np_held{0}, s_fg_np_room{0}, s_fg_end_ahead{0}, s_fg_end_bp{0}, s_fg_end_phase{0};
std::atomic<uint32_t> s_fg_trip_late{0}, s_fg_trip_bp{0}, s_fg_trip_behind{0};
const char* s_fg_noplan_why = "";
const char* s_fg_reject_why = "";
char s_fg_noplan_buf[96];
double s_fg_last_match_ms;

// Protection: the breaker (set up for the method it was made for), the ceiling, the cost model and the pace of
// guest frames; holds asked for by dynamic resolution; late guest frames noted at the frame boundary.
FgBreaker s_fg_brk{};
int s_fg_brk_method = -1;
FgCeiling s_fg_ceil{};
FgCost s_fg_cost{};
std::atomic<int> s_fg_ceil_ready{0}, s_fg_cost_ready{0};
FgPace s_fg_pace{};
std::atomic<uint64_t> s_fg_hold_until{0};
std::atomic<const char*> s_fg_hold_reason{nullptr};
const char* s_fg_hold_why = "";
std::atomic<int> s_fg_late{0};
uint64_t s_fg_last_gen_ns;
uint64_t s_fg_bp_seen, s_fg_bp_ns_seen;

// Cost measurement: GPU time-elapsed queries of generated frames (four in flight) with their CPU times.
GLuint s_fg_q[4];
uint64_t s_fg_q_cpu[4];
uint32_t s_fg_qh, s_fg_qt;
int s_fg_qok = -1;
double s_fg_gen_cpu_ms, s_fg_gen_gpu_ms, s_fg_fit_s;
std::atomic<double> s_fg_real_ema{0.0}, s_fg_real_gpu_ema{0.0}, s_fg_swap_ema{0.0}, s_fg_cost_ema_pub{0.0};
std::atomic<uint64_t> s_fg_gen_measured{0}, s_fg_gen_cost_ns{0};
std::atomic<uint32_t> s_fg_gen_cost_seq{0};
uint64_t s_fg_frame_cpu_ns;  // CPU time of the last generated frame, drawn or not

double seconds(uint64_t ns) { return double(ns) * 1e-9; }

// The ceiling and the cost model are set up by whoever reads them first.
FgCeiling& ceiling() {
    if (!s_fg_ceil_ready.exchange(1)) fg_ceiling_init(&s_fg_ceil, 15, 2.0);
    return s_fg_ceil;
}
FgCost& cost_model() {
    if (!s_fg_cost_ready.exchange(1)) fg_cost_init(&s_fg_cost, 2.0, 16.0);
    return s_fg_cost;
}
void breaker_for_method() {
    if (s_fg_brk_method == s_fg_reproject) return;
    if (s_fg_reproject) fg_breaker_init(&s_fg_brk, 0.1, 1.0, 1.0);
    else fg_breaker_init(&s_fg_brk, 0.5, 8.0, 2.0);
    s_fg_brk_method = s_fg_reproject;
}
// A trip holds generation off and lowers the ceiling below the frames planned now or last.
void fg_trip(const char* reason, double now, std::atomic<uint32_t>& counter) {
    breaker_for_method();
    fg_breaker_trip(&s_fg_brk, reason, now);
    counter.fetch_add(1);
    fg_ceiling_trip(&ceiling(), s_fg_pending ? s_fg_n : s_fg_last_n, now);
}
void ema(std::atomic<double>& avg, double sample) {
    const double old = avg.load();
    avg.store(old > 0.0 ? 0.9 * old + 0.1 * sample : sample);
}

double guest_hz() {
    const double hz = s_fg_guest_hz.load();
    return hz > 1 ? hz : 59.94;
}

FgDrawState live_state() {
    FgDrawState s{s_semi_en,  s_semi_mode, s_mask_set, s_mask_check, s_tw_mask_x, s_tw_mask_y, s_tw_off_x,
                  s_tw_off_y, s_mod_r,     s_mod_g,    s_mod_b,      s_mod_raw,   s_area_x1,   s_area_y1,
                  s_area_x2,  s_area_y2,   s_off_x,    s_off_y,      s_dither_bit, g_wide_cur != 0, g_wide_cur_base,
                  {}};
    wide_view_get(s.view);
    return s;
}

// Restores a snapshot through the direct setters, so that everything derived from the state follows; nothing cached
// for the frame being drawn leaks into what follows.
void fg_state_apply(const FgDrawState& s) {
    const gpu_backend_ops& b = GL_BACKEND;
    b.set_semi_transparency(s.semi_en, s.semi_mode);
    b.set_mask_bits(s.mask_set, s.mask_check);
    b.set_texture_window(uint32_t(s.tw_mask_x) | uint32_t(s.tw_mask_y) << 5 | uint32_t(s.tw_off_x) << 10 |
                         uint32_t(s.tw_off_y) << 15);
    b.set_color_modulation(s.mod_r, s.mod_g, s.mod_b, s.mod_raw);
    b.set_draw_area(s.area_x1, s.area_y1, s.area_x2, s.area_y2);
    b.set_draw_offset(s.off_x, s.off_y);
    b.set_dither(s.dither);
    glb_wide_set_view(s.view[0], s.view[1], s.view[2], s.view[3]);
    s_pc_valid = s_pq_valid = s_pz_valid = 0;
}

void fg_list_open() {
    FgList& l = s_fg_l[s_fg_cur];
    l.bytes.clear();
    l.offsets.clear();
    l.valid = 0;
    fg_prims_reset(&l.prims);
    l.state = live_state();
    s_fg_raw.clear();
}

void fg_invalidate() {
    for (FgList& l : s_fg_l) l.valid = 0;
    fg_list_open();
    // What waits for the next triangle stays across an ordinary opening (the triangle that opens the list is the one
    // it belongs to); after a restart it belongs to nothing.
    s_fg_pc_valid = s_fg_dz_valid = s_fg_src_valid = 0;
    s_fg_have_last = 0;
    s_fg_partial = 0;
    s_fg_broken = 0;
    s_fg_cur_buf = -1;
}

int32_t payload_i(const uint8_t* p, int slot) {
    int32_t v;
    std::memcpy(&v, p + 4 * slot, 4);
    return v;
}

// Payload slots of each triangle kind's three vertices (x; y follows).
bool triangle_slots(uint16_t kind, int xs[3]) {
    static const int kSlots[4][3] = {{0, 2, 4}, {0, 3, 6}, {0, 4, 8}, {0, 5, 10}};
    if (kind < kFlatTri || kind > kShadedTexTri) return false;
    for (int k = 0; k < 3; k++) xs[k] = kSlots[kind - kFlatTri][k];
    return true;
}

// The words that say what a triangle is, not where: its kind, colour and texture words.
uint32_t content_hash(uint16_t kind, const uint8_t* p) {
    uint32_t words[8] = {kind};
    uint32_t n = 1;
    auto add = [&](std::initializer_list<int> slots) {
        for (int s : slots) words[n++] = uint32_t(payload_i(p, s));
    };
    switch (kind) {
    case kFlatTri: add({6}); break;
    case kGouraudTri: break;
    case kTexTri: add({12, 13, 14, 2, 3, 6}); break;
    case kProjected: add({48, 49, 50, 51, 52, 53, 6}); break;  // the six words and the first vertex's u
    default: add({15, 16, 17, 18, 2, 3, 7}); break;
    }
    return fg_hash(0x811C9DC5u, words, n);
}

void generation_end();

// Finishes the current list for the display buffer it was drawn for and opens the next one.
void fg_rotate() {
    FgList& l = s_fg_l[s_fg_cur];
    l.valid = 1;
    if (s_fg_cur_buf >= 0) {
        const Rect& r = s_fg_buf[s_fg_cur_buf];
        l.x = r.x, l.y = r.y, l.w = r.w, l.h = r.h;
    }
    l.scale = s_out_scale;
    l.wide_w = g_wide_w, l.wide_off = g_wide_off;
    l.map.assign(l.offsets.size(), -1);
    fg_prims_reset(&l.prims);
    for (const FgSourceTriangle& t : s_fg_raw) {
        if (t.area[2] < l.x || t.area[0] >= l.x + l.w || t.area[3] < l.y || t.area[1] >= l.y + l.h) continue;
        const uint32_t rel[4] = {uint32_t(t.area[0] - l.x), uint32_t(t.area[1] - l.y), uint32_t(t.area[2] - l.x),
                                 uint32_t(t.area[3] - l.y)};
        FgPrim p{};
        p.raw_index = t.record;
        p.identity = fg_hash(t.content, rel, 4);
        p.view_key = fg_hash(0x811C9DC5u, rel, 4);
        for (int k = 0; k < 4; k++) p.view_rect[k] = float(int32_t(rel[k]));
        for (int k = 0; k < 3; k++) {
            p.sx[k] = t.sx[k] - float(l.x);
            p.sy[k] = t.sy[k] - float(l.y);
            p.source[k] = t.source[k];
            p.h[k] = t.h[k];
            p.extra[k] = t.z[k];
            for (int j = 0; j < 3; j++) p.cam[k][j] = t.cam[k][j];
        }
        if (!fg_prims_add(&l.prims, &p)) {
            l.valid = 0;
            break;
        }
        if (t.record < l.map.size()) l.map[t.record] = int32_t(l.prims.count - 1);
    }
    l.shapes.clear();
    for (size_t i = 0; i < l.offsets.size() && l.valid; i++) {
        const uint8_t* rec = l.bytes.data() + l.offsets[i];
        uint16_t kind;
        std::memcpy(&kind, rec, 2);
        if (kind >= kFlatRect && kind <= kTexRectScaled) {
            const uint8_t* q = rec + 8;
            l.shapes.push_back(RpShape{-1, float(payload_i(q, 0) - l.x), float(payload_i(q, 1) - l.y),
                                       float(payload_i(q, 2)), float(payload_i(q, 3))});
        } else if (l.map[i] >= 0) {
            l.shapes.push_back(RpShape{l.map[i], 0, 0, 0, 0});
        }
    }
    if (s_fg_partial) {
        s_fg_partial = 0;
        l.valid = 0;
    }
    s_fg_older = s_fg_newer;
    s_fg_newer = s_fg_cur;
    auto free_list = [](std::initializer_list<int> taken) {
        for (int i = 0; i < 4; i++)
            if (std::find(taken.begin(), taken.end(), i) == taken.end()) return i;
        return -1;
    };
    int next = -1;
    if (s_fg_pending) {
        next = free_list({s_fg_older, s_fg_newer, s_fg_pa, s_fg_pb});
        if (next < 0) {
            if (s_fg_k <= s_fg_n) s_fg_flushed.fetch_add(1);
            generation_end();
        }
    }
    if (next < 0) next = free_list({s_fg_older, s_fg_newer});
    s_fg_cur = next;
    fg_list_open();
}

// ---- surfaces ----

void delete_surface(GLuint* fbo, GLuint* tex, GLuint* rb) {
    if (*fbo) glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (*rb) glDeleteRenderbuffers(1, rb);
    *fbo = *tex = *rb = 0;
}

// A surface of w x h pixels with depth and stencil, cleared once: the first frames drawn on a new surface cost more
// than the cost model should learn.
bool make_generation_surface(GLuint* fbo, GLuint* tex, GLuint* rb, int w, int h) {
    delete_surface(fbo, tex, rb);
    *tex = make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, rb);
    glBindRenderbuffer(GL_RENDERBUFFER, *rb);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!*tex || !make_fbo(fbo, *tex, *rb)) {
        delete_surface(fbo, tex, rb);
        return false;
    }
    clear_fbo(*fbo, true);
    glFlush();
    fg_cost_cold(&cost_model(), 2);
    return true;
}

// The generation surfaces: the internal-resolution surface's twin at the current scale and, for a native-wide
// list, the wide surfaces' twin at their scale and width.
bool fg_surfaces_ensure(bool want_wide) {
    if (!s_fg_hr_fbo || s_fg_hr_S != s_hr_scale) {
        const int S = s_hr_scale;
        if (!make_generation_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb, 1024 * S, 512 * S)) return false;
        s_fg_hr_S = S;
    }
    if (!want_wide || (s_fg_w_fbo && s_fg_w_S == s_out_scale && s_fg_w_w == g_wide_w)) return true;
    const int S = s_out_scale;
    if (g_wide_w <= 0 || !make_generation_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb, g_wide_w * S, kVramH * S))
        return false;
    s_fg_w_S = S, s_fg_w_w = g_wide_w;
    return true;
}

// ---- the held real frame ----

void fg_present_real() {
    s_fg_real_kept = 0;
    int ww, wh;
    window_size(&ww, &wh);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_real_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    if (ww != s_fg_real_w || wh != s_fg_real_h) {
        glViewport(0, 0, ww, wh);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glBlitFramebuffer(0, 0, s_fg_real_w, s_fg_real_h, 0, 0, s_fg_real_w, s_fg_real_h, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_present_swap();
    s_fg_real_presents.fetch_add(1);
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}

void generation_end() {
    s_fg_pending = 0;
    s_fg_pa = s_fg_pb = -1;
    if (s_fg_real_kept) fg_present_real();
}

// ---- one in-between frame ----

struct SavedTracking {
    FgDrawState state;
    CohRect pack, stencil_stale, cpu;
    int gpu_dirty, stencil_valid, last_present_path;
    uint64_t present_dirty[32];
};

// Where a moving object's vertex is at the phase: its recorded screen position moved by the projected difference
// between its camera-space position interpolated from the older frame and the one recorded. False when a depth is
// below 1.
bool object_position(const FgPrim& p, const FgVertex* v, double phase, float out_x[3], float out_y[3]) {
    for (int k = 0; k < 3; k++) {
        const float* b = p.cam[k];
        const float a[3] = {v[k].ax, v[k].ay, v[k].az};
        float in[3];
        for (int j = 0; j < 3; j++) in[j] = a[j] + (b[j] - a[j]) * float(phase);
        if (!(in[2] >= 1) || !(b[2] >= 1)) return false;
        out_x[k] = p.sx[k] + p.h[k] * (in[0] / in[2] - b[0] / b[2]);
        out_y[k] = p.sy[k] + p.h[k] * (in[1] / in[2] - b[1] / b[2]);
    }
    return true;
}

// Replays list l with its triangles at px, py (relative to the display origin). With objects only (the background
// came from the reprojection) fills, rectangles and lines are left out, and of the triangles only the matched
// heads-up-display elements and the small moving objects are drawn. `wide` is the native-wide surface the list's own
// buffer draws into (0 none): no other buffer's wide surface is drawn on.
void fg_replay(const FgList& l, const std::vector<float>& px, const std::vector<float>& py, bool objects_only,
               double phase, GLuint wide) {
    fg_state_apply(l.state);
    g_wide_cur = l.state.wide_on && l.state.wide_base == l.x ? wide : 0;
    g_wide_cur_base = l.state.wide_base;
    bool drawn = false;
    const auto overlaps_display = [&](int x1, int y1, int x2, int y2) {
        return x2 >= l.x && x1 < l.x + l.w && y2 >= l.y && y1 < l.y + l.h;
    };
    const bool have_vertices = s_fg_vertices.size() >= size_t(l.prims.count) * 3;
    bool view_seen[4] = {};
    std::vector<uint8_t> payload;
    for (size_t i = 0; i < l.offsets.size(); i++) {
        const uint8_t* rec = l.bytes.data() + l.offsets[i];
        uint16_t kind;
        uint32_t len;
        std::memcpy(&kind, rec, 2);
        std::memcpy(&len, rec + 4, 4);
        const uint8_t* p = rec + 8;
        if (kind == kPrecise) continue;
        if (objects_only && (kind == kFill || (kind >= kFlatRect && kind <= kShadedLine))) continue;
        if (kind == kWideTarget || kind == kWideDisable) {
            flush_batches(kSiteReplayWideFlat, kSiteReplayWideTex);
            g_wide_cur = kind == kWideTarget && payload_i(p, 0) == l.x ? wide : 0;
            if (kind == kWideTarget) g_wide_cur_base = payload_i(p, 0);
            continue;
        }
        if ((kind == kWideClear || kind == kWideMargins) && (objects_only || !wide || payload_i(p, 0) != l.x)) continue;
        if (kind == kFill) {
            const int x = payload_i(p, 0), y = payload_i(p, 1);
            if (!drawn || !overlaps_display(x, y, x + payload_i(p, 2) - 1, y + payload_i(p, 3) - 1)) continue;
        } else if (kind >= kFlatRect && kind <= kShadedLine) {
            if (!overlaps_display(s_area_x1, s_area_y1, s_area_x2, s_area_y2)) continue;
            drawn = true;
        }
        int xs[3];
        const int prim = i < l.map.size() ? l.map[i] : -1;
        const bool projected = kind == kProjected && len >= kProjectedBytes;
        if (triangle_slots(kind, xs) || projected) {
            if (prim < 0) continue;
            float fx[3], fy[3];
            for (int k = 0; k < 3; k++)
                fx[k] = px[size_t(prim) * 3 + size_t(k)], fy[k] = py[size_t(prim) * 3 + size_t(k)];
            if (objects_only) {
                const FgPrim& fp = l.prims.items[prim];
                const FgVertex* v = have_vertices ? &s_fg_vertices[size_t(prim) * 3] : nullptr;
                const bool hud = uint32_t(prim) < s_rp.needle_n && s_rp.needle[prim];
                bool object = false;
                if (!hud && v && (kind == kTexTri || kind == kShadedTexTri || projected) && v[0].view < 4 &&
                    view_seen[v[0].view] && rp_is_car(&l.prims, uint32_t(prim), v, &s_fg_fit)) {
                    const float bw = std::max({fp.sx[0], fp.sx[1], fp.sx[2]}) - std::min({fp.sx[0], fp.sx[1], fp.sx[2]});
                    const float bh = std::max({fp.sy[0], fp.sy[1], fp.sy[2]}) - std::min({fp.sy[0], fp.sy[1], fp.sy[2]});
                    object = bw <= 96 && bh <= 64 && object_position(fp, v, phase, fx, fy);
                }
                for (int k = 0; v && k < 3; k++)
                    if (v[k].state == FG_VERTEX_STATIC && v[k].view < 4) view_seen[v[k].view] = true;
                if (!hud && !object) continue;
            }
            payload.assign(p, p + len);
            bool placed = true, whole = true;
            int32_t precise[7] = {1};
            for (int k = 0; k < 3 && placed; k++) {
                if (!std::isfinite(fx[k]) || !std::isfinite(fy[k]) || std::fabs(fx[k]) > 30000.0f ||
                    std::fabs(fy[k]) > 30000.0f) {
                    placed = false;
                    break;
                }
                if (projected) {  // homogeneous: the new screen position times the vertex's w
                    double vtx[3];
                    std::memcpy(vtx, payload.data() + 64 * k, sizeof vtx);
                    vtx[0] = (double(fx[k]) + l.x) * vtx[2], vtx[1] = (double(fy[k]) + l.y) * vtx[2];
                    std::memcpy(payload.data() + 64 * k, vtx, sizeof vtx);
                    continue;
                }
                const int32_t vx = int32_t(std::lround(fx[k])) + l.x, vy = int32_t(std::lround(fy[k])) + l.y;
                whole = whole && float(vx - l.x) == fx[k] && float(vy - l.y) == fy[k];
                precise[1 + 2 * k] = int32_t(std::lround((double(fx[k]) + l.x) * 65536.0));
                precise[2 + 2 * k] = int32_t(std::lround((double(fy[k]) + l.y) * 65536.0));
                std::memcpy(payload.data() + 4 * xs[k], &vx, 4);
                std::memcpy(payload.data() + 4 * (xs[k] + 1), &vy, 4);
            }
            if (!placed) continue;
            // A placement between pixels goes through the precise-triangle path, 16.16 fixed point.
            if (!whole && !projected) rth_exec_payload(kPrecise, sizeof precise, precise);
            rth_exec_payload(kind, len, payload.data());
            drawn = true;
            continue;
        }
        rth_exec_payload(kind, len, p);
    }
    flush_batches(kSiteReplayEndFlat, kSiteReplayEndTex);
}

// Shows the real picture in the strips along the fit views' edges that the placement left open: from `real` into
// `generated` (surfaces at scale S). The display's origin lies at (ox, oy) of the generated surface, strips stay in
// `box` (x, y, w, h) and are read (dx, dy) further on in the real one.
void fg_copy_margins(const FgMargins& m, int ox, int oy, const int box[4], GLuint real, GLuint generated, int dx,
                     int dy, int S) {
    int strips[16][4];
    const int n = fg_margin_strips_in(s_fg_fit, m, ox, oy, box, strips);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, real);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, generated);
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < n; i++) {
        const int* q = strips[i];
        glBlitFramebuffer((q[0] + dx) * S, (q[1] + dy) * S, (q[0] + dx + q[2]) * S, (q[1] + dy + q[3]) * S, q[0] * S,
                          q[1] * S, (q[0] + q[2]) * S, (q[1] + q[3]) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

RpFrame rp_frame(const FgList& l, int index, const FgVertex* vertices) {
    return RpFrame{&l.prims, l.shapes.data(), uint32_t(l.shapes.size()), index, l.wide ? l.wide_off : 0, l.valid,
                   vertices};
}

double max_unplaced() {
    static const double limit = [] {
        const char* v = std::getenv("PSX_FG_MAX_UNPLACED");
        char* end = nullptr;
        const double d = v && *v ? std::strtod(v, &end) : 0.02;
        return end && *end ? 0.02 : d;
    }();
    return limit;
}

// Draws and swaps one in-between frame; false when it could not be drawn.
bool fg_draw(double phase) {
    if (s_fg_pa < 0 || s_fg_pb < 0) return false;
    const FgList& a = s_fg_l[s_fg_pa];
    const FgList& b = s_fg_l[s_fg_pb];
    if (!a.valid || !b.valid || software_twin_draws()) return false;
    // The list replayed: the older one carried forwards (the fit was anchored on it), else the newer one. Its buffer
    // is where the frame is drawn, over the newer real picture; t is the phase as its placement counts it.
    const bool from_older = s_fg_src_older && !s_fg_reproject;
    const FgList& r = from_older ? a : b;
    const FgList& other = from_older ? b : a;
    const double t = from_older ? 1.0 - phase : phase;
    // A native-wide list needs its buffer's surface as it was recorded for, at the scale of its twin.
    const int wslot = b.wide ? wide_slot_of(r.x) : -1;
    if (b.wide && (g_wide_w != b.wide_w || wslot < 0 || wide_scale(wslot) != s_out_scale || wide_slot_of(b.x) < 0 ||
                   !r.wide))
        return false;
    if (!fg_surfaces_ensure(b.wide != 0)) return false;
    const bool reproject = s_fg_reproject && s_fg_fit.ok && rp_resources();
    if (reproject && fg_unplaced_share(&b.prims, &s_fg_fit) > max_unplaced()) {
        s_fg_skip_unplaced.fetch_add(1);  // large geometry nothing can place: a warped picture would tear
        return false;
    }
    flush_batches(kSiteGenerateFlat, kSiteGenerateTex);
    if (s_up_nrects) flush_cpu_upload();
    pack_flush();
    SavedTracking saved{live_state(), s_pack_dirty, s_stencil_stale, s_cpu_dirty, s_gpu_dirty, s_stencil_valid,
                        s_last_present_path, {}};
    std::memcpy(saved.present_dirty, s_present_dirty, sizeof saved.present_dirty);
    const GLuint wide_target = g_wide_cur;
    const int wide_target_base = g_wide_cur_base;

    // Draw on the generation surfaces, starting from the real picture: the newer display rectangle, moved to the
    // replayed list's buffer when that is another one.
    const int S = s_hr_scale;
    const GLbitfield all = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    const auto copy = [&](GLuint from, GLuint to, int sx, int sy, int dx, int dy, int w, int h) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
        glDisable(GL_SCISSOR_TEST);
        glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, all, GL_NEAREST);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    };
    const int y0 = std::max(b.y, 0), y1 = std::min(b.y + b.h, kVramH), ry0 = r.y + (y0 - b.y);
    copy(s_hr_fbo, s_fg_hr_fbo, 0, 0, 0, 0, 1024 * S, 512 * S);
    if (from_older && y1 > y0 && (r.x != b.x || r.y != b.y))
        copy(s_hr_fbo, s_fg_hr_fbo, b.x * S, y0 * S, r.x * S, ry0 * S, b.w * S, (y1 - y0) * S);
    std::swap(s_hr_fbo, s_fg_hr_fbo);
    std::swap(s_hr_tex, s_fg_hr_tex);
    std::swap(s_hr_rb, s_fg_hr_rb);
    const int WS = s_fg_w_S;
    const GLuint real_wide = b.wide ? wide_surface_for(b.x) : 0;
    if (b.wide) {
        copy(wide_surface_for(r.x), s_fg_w_fbo, 0, 0, 0, 0, b.wide_w * WS, kVramH * WS);
        if (y1 > y0 && (r.x != b.x || r.y != b.y))
            copy(real_wide, s_fg_w_fbo, 0, y0 * WS, 0, ry0 * WS, b.wide_w * WS, (y1 - y0) * WS);
        wide_slot_redirect(wslot, &s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb, true);
    }
    const GLuint wide = b.wide ? wide_surface_for(r.x) : 0;  // the twin, in the slot's place

    // The background: warped from the captured real pictures, or the real picture the whole replay draws over. A
    // wide list is warped on its wide surface, its display rectangle a margin in from the surface's left edge.
    bool objects_only = false;
    if (reproject) {
        const FgVertex* vertices = s_fg_vertices.size() >= size_t(b.prims.count) * 3 ? s_fg_vertices.data() : nullptr;
        const int rx = b.wide ? 0 : b.x, rw = b.wide ? b.wide_w : b.w, rs = b.wide ? WS : S;
        objects_only = fg_reproject(rp_frame(b, s_fg_pb, vertices), rp_frame(a, s_fg_pa, nullptr), &s_fg_fit,
                                    s_fg_flips.load(), b.wide ? wide : s_hr_fbo, rx, b.y, rw, phase,
                                    b.wide ? float(b.wide_off) : 0.0f, b.h, rs) == 1;
        if (!objects_only) {
            if (y1 > y0 && b.wide)
                fg_blit2(real_wide, wide, 0, y0 * WS, 0, y0 * WS, b.wide_w * WS, (y1 - y0) * WS);
            else if (y1 > y0)
                fg_blit2(s_fg_hr_fbo, s_hr_fbo, b.x * S, y0 * S, b.x * S, y0 * S, b.w * S, (y1 - y0) * S);
        }
    }

    // Positions: the fit's placement, then 2D primitives moved from the other frame's positions. The objects a
    // reprojected background leaves to the replay move by their own interpolation.
    const size_t nv = size_t(r.prims.count) * 3;
    std::vector<float> px(nv), py(nv);
    for (uint32_t i = 0; i < r.prims.count; i++)
        for (int k = 0; k < 3; k++) px[i * 3 + uint32_t(k)] = r.prims.items[i].sx[k], py[i * 3 + uint32_t(k)] = r.prims.items[i].sy[k];
    FgMargins margins{};
    if (!objects_only && s_fg_fit.ok && s_fg_vertices.size() >= nv)
        fg_cam_place(&r.prims, &s_fg_fit, s_fg_vertices.data(), px.data(), py.data(), &margins, t);
    if (!objects_only || s_rp.needle_n == r.prims.count)
        fg_hud_lerp(&r.prims, &other.prims, px.data(), py.data(), 1.0 - t, 24.0f);

    s_fg_drawing = 1;
    fg_replay(r, px, py, objects_only, t, wide);
    // Where the placement left edges open the real picture shows: strips from the newer display rectangle.
    const int dx = b.x - r.x, dy = b.y - r.y;
    const int box[4] = {r.x, r.y, r.w, r.h};
    fg_copy_margins(margins, r.x, r.y, box, s_fg_hr_fbo, s_hr_fbo, dx, dy, S);
    if (b.wide) {
        const int wbox[4] = {0, r.y, r.wide_w, r.h};
        fg_copy_margins(margins, r.wide_off, r.y, wbox, real_wide, wide, 0, dy, WS);
        present_generated_wide(wslot, r.y, r.h, b.linear, !objects_only);
    } else {
        present_generated(r.x, r.y, r.w, r.h, b.linear, b.force_4_3);
    }
    g_wide_cur = wide_target;
    g_wide_cur_base = wide_target_base;
    s_fg_drawing = 0;
    if (b.wide) wide_slot_redirect(wslot, &s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb, false);
    std::swap(s_hr_fbo, s_fg_hr_fbo);
    std::swap(s_hr_tex, s_fg_hr_tex);
    std::swap(s_hr_rb, s_fg_hr_rb);

    fg_state_apply(saved.state);
    s_pack_dirty = saved.pack, s_stencil_stale = saved.stencil_stale, s_cpu_dirty = saved.cpu;
    s_gpu_dirty = saved.gpu_dirty, s_stencil_valid = saved.stencil_valid;
    s_last_present_path = saved.last_present_path;
    std::memcpy(s_present_dirty, saved.present_dirty, sizeof saved.present_dirty);
    return true;
}

// One in-between frame, timed: its GPU time by a query (when queries work and fewer than four are out) and its CPU
// time without the swap, both harvested by a later present. A frame that could not be drawn still costs its step.
void fg_produce(double phase) {
    if (s_fg_qok < 0) {
        s_fg_qok = 0;
        if (glGenQueries && glBeginQuery && glEndQuery && glGetQueryObjectiv && glGetQueryObjectui64v) {
            glGenQueries(4, s_fg_q);
            s_fg_qok = s_fg_q[0] && s_fg_q[3] ? 1 : 0;
        }
    }
    const bool timed = s_fg_qok == 1 && s_fg_qh - s_fg_qt < 4;
    if (timed) glBeginQuery(GL_TIME_ELAPSED, s_fg_q[s_fg_qh % 4]);
    const uint64_t t0 = rt_now_ns(), swap0 = s_swap_ns_total;
    const bool drawn = fg_draw(phase);
    const uint64_t elapsed = rt_now_ns() - t0, swap = s_swap_ns_total - swap0;
    s_fg_frame_cpu_ns = elapsed > swap ? elapsed - swap : 0;
    if (timed) {
        glEndQuery(GL_TIME_ELAPSED);
        s_fg_q_cpu[s_fg_qh % 4] = s_fg_frame_cpu_ns;
        s_fg_qh++;
    }
    if (drawn) {
        s_fg_generated.fetch_add(1);
        s_fg_last_gen_ns = rt_now_ns();
    }
}

}  // namespace

int fg_margin_strips(const FgFit& fit, const FgMargins& m, int x, int y, int w, int h, int out[16][4]) {
    const int box[4] = {x, y, w, h};
    return fg_margin_strips_in(fit, m, x, y, box, out);
}

int fg_margin_strips_in(const FgFit& fit, const FgMargins& m, int ox, int oy, const int box[4], int out[16][4]) {
    const int x = box[0], y = box[1], w = box[2], h = box[3];
    int n = 0;
    const auto strip = [&](int sx, int sy, int sw, int sh) {
        if (sw > 0 && sh > 0) out[n][0] = sx, out[n][1] = sy, out[n][2] = sw, out[n][3] = sh, n++;
    };
    // A margin is taken up to the next whole pixel, plus one.
    const auto depth = [](float margin) { return margin > 0 ? int(std::ceil(margin)) + 1 : 0; };
    for (uint32_t v = 0; v < fit.view_count && v < 4; v++) {
        const float* r = fit.views[v].rect;
        const int x0 = std::max(x, int(std::floor(r[0])) + ox), y0 = std::max(y, int(std::floor(r[1])) + oy);
        const int x1 = std::min(x + w, int(std::ceil(r[2])) + ox), y1 = std::min(y + h, int(std::ceil(r[3])) + oy);
        if (x1 <= x0 || y1 <= y0) continue;
        const int left = std::min(depth(m.left[v]), x1 - x0), right = std::min(depth(m.right[v]), x1 - x0);
        const int top = std::min(depth(m.top[v]), y1 - y0), bottom = std::min(depth(m.bottom[v]), y1 - y0);
        strip(x0, y0, left, y1 - y0);
        strip(x1 - right, y0, right, y1 - y0);
        strip(x0, y0, x1 - x0, top);
        strip(x0, y1 - bottom, x1 - x0, bottom);
    }
    return n;
}

// ---- render-thread entry points ----

void fg_record(uint16_t kind, uint32_t len, const void* payload) {
    if (!s_fg_on) return;
    if (kind == kFgSource) {
        if (len < kFgSourceBytes) return;
        std::memcpy(s_fg_src, payload, kFgSourceBytes);
        s_fg_src_valid = 1;
        s_fg_src_seen.fetch_add(1);
        return;
    }
    static const uint64_t kStored = (0x7Full << 1) | (0x1FFull << 9) | (1ull << 20) | (1ull << 21) | (0x1Full << 23) | (1ull << 28) |
                                    (1ull << 33) | (1ull << 39) | (1ull << 41);
    if (kind >= 64 || !(kStored >> kind & 1)) return;
    const auto* p = static_cast<const uint8_t*>(payload);
    if (kind == kFill || (kind >= kFlatTri && kind <= kShadedLine) || kind == kProjected) {
        const int x = kind == kFill ? payload_i(p, 0) : s_area_x1, y = kind == kFill ? payload_i(p, 1) : s_area_y1;
        int winner = -1;
        for (int i = 0; i < s_fg_nbuf && winner < 0; i++) {
            const Rect& r = s_fg_buf[i];
            if (x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h) winner = i;
        }
        if (winner >= 0 && winner != s_fg_cur_buf) {
            if (s_fg_cur_buf < 0) {
                fg_list_open();
                s_fg_partial = 0;
            } else {
                fg_rotate();
            }
            s_fg_cur_buf = winner;
        }
    }
    FgList& l = s_fg_l[s_fg_cur];
    const size_t at = l.bytes.size();
    const size_t padded = (size_t(len) + 3) & ~size_t(3);
    l.bytes.resize(at + 8 + padded);
    uint8_t* rec = l.bytes.data() + at;
    const uint32_t head = kind;
    std::memcpy(rec, &head, 4);
    std::memcpy(rec + 4, &len, 4);
    std::memcpy(rec + 8, payload, len);
    l.offsets.push_back(uint32_t(at));
    if (kind == kPrecise || kind == kDepthTri) {
        const bool valid = len >= (kind == kPrecise ? 28u : 16u) && payload_i(p, 0) != 0;
        if (kind == kPrecise) {
            s_fg_pc_valid = valid;
            for (int k = 0; valid && k < 6; k++) s_fg_pc[k] = float(payload_i(p, 1 + k)) / 65536.0f;
        } else {
            s_fg_dz_valid = valid;
            if (valid) std::memcpy(s_fg_dz, p + 4, sizeof s_fg_dz);
        }
        return;
    }
    int xs[3];
    const bool projected = kind == kProjected && len >= kProjectedBytes;
    if (triangle_slots(kind, xs) || projected) {
        FgSourceTriangle t{};
        t.record = uint32_t(l.offsets.size() - 1);
        t.content = content_hash(kind, p);
        bool behind = false;
        for (int k = 0; k < 3; k++) {
            if (projected) {
                double v[3];
                std::memcpy(v, p + 64 * k, sizeof v);
                behind = behind || !(v[2] > 0.0);
                t.sx[k] = behind ? 0.0f : float(v[0] / v[2]);
                t.sy[k] = behind ? 0.0f : float(v[1] / v[2]);
            } else {
                t.sx[k] = s_fg_pc_valid ? s_fg_pc[2 * k] : float(payload_i(p, xs[k]));
                t.sy[k] = s_fg_pc_valid ? s_fg_pc[2 * k + 1] : float(payload_i(p, xs[k] + 1));
            }
            t.z[k] = s_fg_dz_valid ? s_fg_dz[k] : 0.0f;
        }
        t.area[0] = s_area_x1, t.area[1] = s_area_y1, t.area[2] = s_area_x2, t.area[3] = s_area_y2;
        bool matched = s_fg_src_valid != 0;
        for (int k = 0; k < 3 && matched; k++)
            matched = std::fabs(float(s_fg_src[3 + 2 * k]) - t.sx[k]) <= 1.5f &&
                      std::fabs(float(s_fg_src[4 + 2 * k]) - t.sy[k]) <= 1.5f;
        if (matched) {
            for (int k = 0; k < 3; k++) {
                t.source[k] = uint32_t(s_fg_src[k]);
                for (int j = 0; j < 3; j++) t.cam[k][j] = float(s_fg_src[9 + 3 * k + j]);
                t.h[k] = float(s_fg_src[18 + k]);
            }
        }
        s_fg_src_valid = s_fg_pc_valid = s_fg_dz_valid = 0;
        if (!behind) s_fg_raw.push_back(t);  // a vertex behind the eye has no screen position to move
    }
}

uint64_t backpressure_events() {
    RenderThreadStats st;
    rt_get_stats(&st);
    return st.backpressure_waits + st.ring_full_waits;
}

// Takes the finished generated-frame timers, oldest first, into the cost model.
void harvest_costs() {
    while (s_fg_qok == 1 && s_fg_qt != s_fg_qh) {
        const uint32_t slot = s_fg_qt % 4;
        GLint ready = 0;
        glGetQueryObjectiv(s_fg_q[slot], GL_QUERY_RESULT_AVAILABLE, &ready);
        if (!ready) break;
        GLuint64 gpu = 0;
        glGetQueryObjectui64v(s_fg_q[slot], GL_QUERY_RESULT, &gpu);
        const uint64_t cpu = s_fg_q_cpu[slot], worst = std::max<uint64_t>(cpu, gpu);
        FgCost& c = cost_model();
        fg_cost_add(&c, seconds(worst), s_fg_fit_s);
        s_fg_cost_ema_pub.store(c.ema);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_cost_ns.fetch_add(worst);
        s_fg_gen_measured.fetch_add(1);
        s_fg_gen_cost_seq.fetch_add(1);
        s_fg_gen_gpu_ms = double(gpu) * 1e-6;
        s_fg_gen_cpu_ms = double(cpu) * 1e-6;
        s_fg_qt++;
    }
}

// The view with the most pairs (the first of equals) carries the fit: does it hold together?
static bool best_view_scores(const FgFit& fit) {
    const FgFitView* best = nullptr;
    for (uint32_t v = 0; v < fit.view_count && v < 4; v++)
        if (!best || fit.views[v].pairs > best->pairs) best = &fit.views[v];
    return best && best->ok && best->inliers > 0;
}

int fg_present(int kind, const int32_t args[6], bool behind) {
    const uint64_t now = rt_now_ns();
    const double now_s = seconds(now);
    // A native-wide present shows the buffer's 4:3 centre with the margins around it.
    const bool wide = kind == kPresentWide;
    const int centre = g_wide_w - 2 * g_wide_off;
    const int x = args[0], y = args[1], w = wide ? (centre > 0 ? centre : 320) : args[2], h = wide ? args[2] : args[3];
    const int linear = wide ? args[3] : args[4], force_4_3 = wide ? 0 : args[5];
    const auto real_present = [&] {
        if (wide) gl_renderer_present_wide_fbo(x, y, h, linear);
        else gl_renderer_present_vram(x, y, w, h, linear, force_4_3);
    };
    const auto present_normally = [&] {
        real_present();
        return 0;
    };
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < 4; i++)
            if (i != s_fg_cur) s_fg_l[i].valid = 0;
        s_fg_have_last = 0;
        s_fg_partial = 1;
    }
    // Display buffers.
    bool known = false;
    for (int i = 0; i < s_fg_nbuf && !known; i++) {
        Rect& r = s_fg_buf[i];
        if (r.x == x && r.y == y) {
            r.w = w, r.h = h;
            known = true;
        }
    }
    if (!known) {
        if (s_fg_nbuf == 4) {
            std::memmove(s_fg_buf, s_fg_buf + 1, 3 * sizeof(Rect));
            s_fg_nbuf = 3;
            s_fg_cur_buf = -1;
        }
        s_fg_buf[s_fg_nbuf++] = Rect{x, y, w, h};
    }
    s_fg_vblanks++;
    if (s_fg_have_last && x == s_fg_last_dx && y == s_fg_last_dy) {
        s_fg_dups.fetch_add(1);
        if (s_fg_pending) return 0;  // the generated frames stand in for it
        return present_normally();
    }
    if (s_fg_pending) {
        if (s_fg_k <= s_fg_n) s_fg_flushed.fetch_add(1);
        generation_end();
    }
    s_fg_flips.fetch_add(1);
    s_fg_flip_vb = s_fg_have_last ? std::min(s_fg_vblanks, 4) : 1;
    s_fg_vblanks = 0;
    s_fg_have_last = 1;
    s_fg_last_dx = x, s_fg_last_dy = y;
    if (s_fg_cur_buf >= 0 && s_fg_buf[s_fg_cur_buf].x == x && s_fg_buf[s_fg_cur_buf].y == y) {
        fg_rotate();
        s_fg_cur_buf = -1;
    }
    FgList& newer = s_fg_l[s_fg_newer];
    FgList& older = s_fg_l[s_fg_older];
    const char* why = nullptr;
    if (newer.valid && (newer.x != x || newer.y != y)) why = "newer list is another buffer";
    else newer.linear = linear, newer.force_4_3 = force_4_3, newer.wide = wide;

    // Trouble since the last present: a late guest frame, a backed-up queue, a present behind.
    const bool recent = s_fg_last_gen_ns && now - s_fg_last_gen_ns <= 499999999u;
    if (s_fg_late.exchange(0)) {
        if ((s_fg_reproject && s_fg_frame_cpu_ns < 3000000u) || !recent) s_fg_ignored_late.fetch_add(1);
        else fg_trip("guest late", now_s, s_fg_trip_late);
    }
    if (const char* reason = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why = reason;
    const uint64_t hold_until = s_fg_hold_until.load();
    RenderThreadStats st;
    rt_get_stats(&st);
    const uint64_t blocked_ns = st.backpressure_ns + st.ring_full_ns;
    const double blocked = seconds(blocked_ns - std::min(blocked_ns, s_fg_bp_ns_seen));
    s_fg_bp_ns_seen = blocked_ns;
    if (blocked > double(s_fg_flip_vb) * 0.25 / guest_hz()) {
        if (recent) fg_trip("queue backed up", now_s, s_fg_trip_bp);
        else s_fg_ignored_bp.fetch_add(1);
    } else if (blocked > 0.0) {
        s_fg_ignored_bp.fetch_add(1);
    }
    if (behind && recent) {
        s_fg_trip_behind.fetch_add(1);
        fg_ceiling_trip(&ceiling(), s_fg_pending ? s_fg_n : s_fg_last_n, now_s);
    }

    breaker_for_method();
    const double frame_s = double(s_fg_flip_vb) / guest_hz();
    const double refresh = s_fg_refresh_hz.load();
    const int slots = fg_slots(frame_s, refresh);
    s_fg_last_slots = slots;
    const double swap_s = s_fg_swap_ema.load();
    const double real_cost = double(s_fg_flip_vb) * s_fg_real_ema.load() + swap_s;
    s_fg_fit_s = 0.85 * frame_s - real_cost - swap_s;
    harvest_costs();

    const auto stop = [&](const char* reason) {
        s_fg_noplan_why = reason;
        s_fg_last_n = 0;
        return behind ? -1 : present_normally();
    };
    if (why) return stop(why);
    if (!older.valid) return stop("older list invalid");
    if (!newer.valid) return stop("newer list invalid");
    if (older.w != newer.w || older.h != newer.h) {
        std::snprintf(s_fg_noplan_buf, sizeof s_fg_noplan_buf, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d",
                      older.w, older.h, older.x, older.y, newer.w, newer.h, newer.x, newer.y);
        return stop(s_fg_noplan_buf);
    }
    if (older.wide_w != newer.wide_w) return stop("wide width changed");
    if (older.scale <= 0) return stop("no scale");
    s_fg_noplan_why = "";

    const bool open = fg_breaker_open(&s_fg_brk, now_s), held = now < hold_until;
    int n = 0;
    if (s_fg_force) {
        n = std::max(1, slots - 1);
    } else if (open && !held && !behind) {
        const double estimate = fg_cost_estimate(&cost_model(), now_s, s_fg_fit_s);
        const double gen_cost = estimate > 0.0 ? estimate + swap_s : 0.0;
        n = fg_plan(fg_ceiling_get(&ceiling(), now_s), frame_s, fg_plan_hz(frame_s, refresh), real_cost, gen_cost,
                    0.85);
    }
    s_fg_last_n = std::max(n, 0);
    if (n <= 0) {
        s_fg_skipped_plan.fetch_add(1);
        s_fg_last_n = 0;
        if (!open) {
            s_fg_np_brk.fetch_add(1);
            return stop("breaker tripped");
        }
        if (behind) {
            s_fg_np_stale.fetch_add(1);
            s_fg_noplan_why = "behind";
            return -1;
        }
        (held ? s_fg_np_held : s_fg_np_room).fetch_add(1);
        s_fg_noplan_why = held ? "held" : "no room";
        return present_normally();
    }

    const uint64_t fit_t0 = rt_now_ns();
    FgFitConfig config;
    fg_cam_defaults(&config);
    s_fg_vertices.assign(size_t(std::max(newer.prims.count, older.prims.count)) * 3 + 3, FgVertex{});
    s_fg_src_older = 0;
    if (s_fg_reproject) {
        // The warp needs only the views it can place: fewer inliers will do, and a failed view fails alone.
        config.min_inlier_ratio = 0.3f;
        config.allow_partial = 1;
        config.reproject = 1;
    } else {
        // The replay prefers to carry the older frame forwards: an in-between picture then shows only what the
        // guest had drawn before it, never something that first appears in the newer real frame.
        s_fg_src_older = fg_cam_fit(&newer.prims, &older.prims, &config, &s_fg_fit, s_fg_vertices.data()) &&
                         best_view_scores(s_fg_fit);
    }
    if (!s_fg_src_older) fg_cam_fit(&older.prims, &newer.prims, &config, &s_fg_fit, s_fg_vertices.data());
    const FgList& anchor = s_fg_src_older ? older : newer;
    if (anchor.wide) fg_widen_views(&s_fg_fit, anchor.w, float(anchor.wide_off));
    if (s_fg_fit.ok) {
        // The first in-between frame's placement: a camera that passes through the scenery cannot be shown.
        const double t = 1.0 / double(n + 1);
        const size_t nv = size_t(anchor.prims.count) * 3;
        std::vector<float> px(nv), py(nv);
        fg_cam_place(&anchor.prims, &s_fg_fit, s_fg_vertices.data(), px.data(), py.data(), nullptr,
                     s_fg_src_older ? 1.0 - t : t);
        if (s_fg_fit.depth_clamps) {
            s_fg_fit.ok = 0;
            s_fg_fit.message = "camera passes through geometry";
        }
    }
    s_fg_last_match_ms = double(rt_now_ns() - fit_t0) * 1e-6;
    if (!s_fg_fit.ok && !s_fg_force) {
        s_fg_rejected.fetch_add(1);
        s_fg_reject_why = s_fg_fit.message ? s_fg_fit.message : "";
        s_fg_last_n = 0;
        if (behind) return -1;
        return present_normally();
    }

    // Hold the real frame: its present copies the finished window into the held surface instead of swapping.
    s_fg_capture_real = 1;
    s_fg_real_kept = 0;
    real_present();
    s_fg_capture_real = 0;
    if (!s_fg_real_kept) return 0;  // nothing was drawn: the picture on screen stands
    if (s_fg_reproject && s_raster_ok) {
        flush_batches(kSiteCaptureFlat, kSiteCaptureTex);
        // A wide frame is captured whole from its surface (the centre band, shown from the VRAM surface, first).
        const int slot = wide ? wide_slot_of(x) : -1;
        if (slot >= 0) {
            wide_blit_center(slot);
            rp_capture_scene(wide_surface_for(x), s_fg_newer, 0, y, g_wide_w, h, wide_scale(slot));
        } else {
            rp_capture_scene(s_hr_fbo, s_fg_newer, x, y, w, h, s_hr_scale);
        }
    }
    s_fg_k = 1;
    s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer;
    s_fg_n = n;
    s_fg_t0 = now;
    s_fg_flip_ns = uint64_t(frame_s * 1e9);
    s_fg_step_ns = uint64_t(fg_step_s(n, frame_s, refresh) * 1e9);
    if (!(s_fg_due >= s_fg_t0 && s_fg_due <= s_fg_t0 + s_fg_step_ns)) s_fg_due = s_fg_t0;
    s_fg_pending = 1;
    s_fg_bp_seen = backpressure_events();
    if (const uint64_t next = fg_tick(nullptr, rt_now_ns())) rt_tick_at(next);
    return 0;
}

uint64_t fg_tick(void*, uint64_t now) {
    if (!s_fg_pending) return 0;
    if (!s_fg_force) {
        const int64_t queued = rt_frames_ahead();
        const bool new_bp = backpressure_events() != s_fg_bp_seen;
        const bool left = s_fg_k <= s_fg_n;
        if (queued > 0) {
            if (queued > 1 && !new_bp && s_fg_last_gen_ns && now - s_fg_last_gen_ns < 500000000u) {
                s_fg_trip_behind.fetch_add(1);
                fg_ceiling_trip(&ceiling(), s_fg_n, seconds(now));
            }
            if (left) {
                (new_bp ? s_fg_end_bp : s_fg_end_ahead).fetch_add(1);
                s_fg_flushed.fetch_add(1);
            }
            generation_end();
            return 0;
        }
        if (new_bp) {
            if (left) {
                s_fg_end_bp.fetch_add(1);
                s_fg_flushed.fetch_add(1);
            }
            generation_end();
            return 0;
        }
    }
    if (now < s_fg_due) return s_fg_due;
    if (s_fg_k > s_fg_n) {
        generation_end();
        return 0;
    }
    // A phase of 0: the moment of this in-between frame has passed (the clock gives 0 from 0.985 of the flip on).
    const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
    if (phase <= 0) {
        s_fg_flushed.fetch_add(1);
        s_fg_end_phase.fetch_add(1);
        generation_end();
        return 0;
    }
    rthf_pause();  // the real frame's cost leaves generated frames out
    fg_produce(phase);
    rthf_resume();
    s_fg_k++;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

void fg_note_swap(uint64_t ns) { ema(s_fg_swap_ema, seconds(ns)); }
void fg_note_real_frame(uint64_t cpu_ns, uint64_t gpu_ns, bool timed) {
    ema(s_fg_real_ema, seconds(cpu_ns));
    if (timed) ema(s_fg_real_gpu_ema, seconds(gpu_ns));
}

void fg_frame_boundary() {
    const double rate = s_fg_guest_hz.load();
    if (!s_fg_on || !(rate > 1.0)) return;
    if (fg_pace_note(&s_fg_pace, seconds(rt_now_ns()), 1.0 / rate, 2.0 / rate)) s_fg_late.store(1);
}

void fg_context_leaving() {
    s_fg_broken = 1;
    if (s_fg_pending) generation_end();
}

// The swap of a real present that frame generation holds back: the finished window goes into the held surface.
bool fg_capture_swap() {
    if (!s_fg_capture_real) return false;
    int ww, wh;
    window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return true;
    if (ww != s_fg_real_w || wh != s_fg_real_h || !s_fg_real_fbo) {
        GLuint rb = 0;
        delete_surface(&s_fg_real_fbo, &s_fg_real_tex, &rb);
        s_fg_real_tex = make_texture(GL_RGBA8, ww, wh, GL_RGBA, GL_UNSIGNED_BYTE);
        if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
            delete_surface(&s_fg_real_fbo, &s_fg_real_tex, &rb);
            s_fg_real_w = s_fg_real_h = 0;
            return false;  // swap as usual
        }
        s_fg_real_w = ww, s_fg_real_h = wh;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
    glDisable(GL_SCISSOR_TEST);
    glBlitFramebuffer(0, 0, ww, wh, 0, 0, ww, wh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_fg_real_kept = 1;
    return true;
}

void fg_cost_reprojection_built(bool first) {
    if (first) fg_cost_init(&cost_model(), 2.0, 16.0);
    cost_model().clamp_outliers = s_fg_reproject;
    fg_cost_cold(&cost_model(), 4);
}

void fg_reprojection_unavailable() { s_fg_reproject = 0; }

void fg_cost_mark_cold(int n) { fg_cost_cold(&cost_model(), n); }

void fg_reset_gl() {
    rp_reset_gl();
    rthf_reset_gl();  // the render thread's frame timer keeps its queries in the same context
    for (GLuint& q : s_fg_q) q = 0;
    s_fg_qok = -1;
    s_fg_qh = s_fg_qt = 0;
    s_fg_real_fbo = s_fg_real_tex = s_fg_hr_fbo = s_fg_hr_tex = s_fg_hr_rb = 0;
    s_fg_w_fbo = s_fg_w_tex = s_fg_w_rb = 0;
    s_fg_real_w = s_fg_real_h = s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
    s_fg_pending = s_fg_real_kept = 0;
    // The next context starts a new session: its display buffers are learned afresh.
    s_fg_nbuf = 0;
    s_fg_vblanks = 0;
    fg_invalidate();
}

void fg_restart() { fg_invalidate(); }

uint64_t fg_flip_count() { return s_fg_flips.load(); }

const FgPrimList* fg_newer_prims() { return &s_fg_l[s_fg_newer].prims; }

}  // namespace glr

using namespace glr;

extern "C" {

void gl_renderer_set_frame_generation(int on) {
    gl_rth_acquire("frame_generation");
    s_fg_on = on != 0;
    const char* force = std::getenv("PSX_FRAME_GEN_FORCE");
    s_fg_force = force && force[0] == '1';
    if (!s_fg_on && s_ctx) {
        GLuint rb = 0;
        delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
        delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
        delete_surface(&s_fg_real_fbo, &s_fg_real_tex, &rb);
        s_fg_hr_S = s_fg_w_S = s_fg_w_w = s_fg_real_w = s_fg_real_h = 0;
        s_fg_real_kept = 0;
        s_fg_pending = 0;
        rp_free();
    }
    fg_invalidate();
}

int gl_renderer_frame_generation(void) { return s_fg_on; }

void gl_renderer_set_frame_generation_method(int method) {
    if ((method == 1) == (s_fg_reproject != 0)) return;
    gl_rth_acquire("frame_generation_method");
    if (s_fg_reproject && s_ctx) rp_free();
    s_fg_reproject = method == 1;
    fg_invalidate();
}

int gl_renderer_frame_generation_method(void) { return s_fg_reproject; }

void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz) {
    s_fg_refresh_hz.store(refresh_hz);
    if (guest_hz > 1) s_fg_guest_hz.store(guest_hz);
}

void gl_renderer_frame_gen_counts(uint64_t* generated, uint64_t* real) {
    if (generated) *generated = s_fg_generated.load();
    if (real) *real = s_fg_real_presents.load();
}

void gl_renderer_frame_gen_hold(int reason, double seconds_held) {
    if (!s_fg_on) return;
    const char* why;
    if (reason == 1) {
        if (s_fg_reproject) return;
        why = "dynres over budget";
    } else {
        why = "dynres stepped down";
        if (s_fg_reproject && seconds_held > 0.05) seconds_held = 0.05;
    }
    if (!(seconds_held > 0.0)) seconds_held = 0.1;
    s_fg_hold_reason.store(why);
    const uint64_t until = rt_now_ns() + uint64_t(seconds_held * 1e9);
    uint64_t was = s_fg_hold_until.load();
    while (was < until && !s_fg_hold_until.compare_exchange_weak(was, until)) {
    }
}

void gl_renderer_frame_gen_costs(uint64_t* generated, uint64_t* measured, uint64_t* cost_ns) {
    uint64_t m = 0, ns = 0;
    for (;;) {
        const uint32_t seq = s_fg_gen_cost_seq.load();
        if (seq & 1) continue;
        m = s_fg_gen_measured.load();
        ns = s_fg_gen_cost_ns.load();
        if (s_fg_gen_cost_seq.load() == seq) break;
    }
    if (generated) *generated = s_fg_generated.load();
    if (measured) *measured = m;
    if (cost_ns) *cost_ns = ns;
}

double gl_renderer_frame_gen_real_share(void) {
    if (!s_fg_on || !gl_renderer_render_thread_active() || rt_on_render_thread() || rt_held()) return 1.0;
    if (!rth_record_mode()) return 1.0;  // a 24-bit display took the context over
    const double frame_s = double(s_fg_flip_vb) / guest_hz(), refresh = s_fg_refresh_hz.load();
    if (!(frame_s > 0.0) || !(refresh > 0.0) || s_fg_flip_vb <= 1) return 1.0;
    const int slots = fg_slots(frame_s, refresh);
    const double cost = s_fg_cost_ema_pub.load(), per_frame = cost + s_fg_swap_ema.load();
    if (!(cost > 0.0) || slots <= 1 || !(per_frame > 0.0)) return 1.0;
    const double share = (0.85 * frame_s - per_frame * double(slots - 1)) / frame_s;
    return share < 0.35 ? 0.35 : share > 1.0 ? 1.0 : share;
}

int gl_renderer_fg_source(const uint32_t* source, const int32_t* cam9, const int32_t* h3, const int32_t* xs,
                          const int32_t* ys) {
    if (!s_fg_on || !gl_renderer_render_thread_active() || !source || !cam9 || !h3 || !xs || !ys) return 0;
    if (!rth_record_mode()) return 0;  // the render thread's own call, the holder's, or a 24-bit display's
    auto* p = static_cast<int32_t*>(rt_cmd_begin(kFgSource, 0, kFgSourceBytes));
    if (!p) return 0;
    int32_t words[21];
    for (int k = 0; k < 3; k++) {
        words[k] = int32_t(source[k]);
        words[3 + 2 * k] = xs[k];
        words[4 + 2 * k] = ys[k];
        words[18 + k] = h3[k];
    }
    for (int k = 0; k < 9; k++) words[9 + k] = cam9[k];
    std::memcpy(p, words, kFgSourceBytes);
    rt_cmd_commit();
    return 1;
}

int gl_renderer_frame_gen_json(char* buffer, int size) {
    const double now = seconds(rt_now_ns());
    const FgFit& f = s_fg_fit;
    uint32_t pairs = 0, inliers = 0;
    for (uint32_t v = 0; v < f.view_count && v < 4; v++) pairs += f.views[v].pairs, inliers += f.views[v].inliers;
    const double w = f.view_count ? std::min(std::fabs(f.views[0].rotation[0]), 1.0) : 1.0;
    const double* t = f.views[0].translation;
    const double shift = f.view_count ? std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]) : 0.0;
    const bool open = now >= s_fg_brk.reopen_at;
    const uint64_t hold_until = s_fg_hold_until.load(), now_ns = rt_now_ns();
    const FgCeiling& c = ceiling();
    const FgCost& cost = cost_model();
    using ull = unsigned long long;
    return std::snprintf(
        buffer, size_t(std::max(size, 0)),
        "\"enabled\":%d,\"active\":%d,\"forced\":%d,\"generated\":%llu,\"real\":%llu,\"flips\":%llu,\"dups\":%llu,"
        "\"flushed\":%llu,\"not_planned\":%llu,\"last_n\":%d,\"slots\":%d,\"flip_vblanks\":%d,\"refresh_hz\":%.1f,"
        "\"real_ms\":%.3f,\"gen_ms\":%.3f,\"gen_cpu_ms\":%.3f,\"gen_gpu_ms\":%.3f,\"swap_ms\":%.3f,\"match_ms\":%.3f,"
        "\"prims\":%u,\"views\":%u,\"pairs\":%u,\"inliers\":%u,\"src_triangles\":%u,\"breaker_s\":%.2f,\"trips\":%u,"
        "\"last_trip\":\"%s\",\"held_s\":%.2f,\"last_hold\":\"%s\",\"swaps\":%llu,\"gen_samples\":%u,\"gen_cold\":%u,"
        "\"gen_probes\":%u,\"ignored_late\":%llu,\"ignored_bp\":%llu,\"real_cpu_ms\":%.3f,\"real_gpu_ms\":%.3f,"
        "\"ceiling\":%d,\"trips_late\":%u,\"trips_backed_up\":%u,\"trips_behind\":%u,\"place_camera\":%u,"
        "\"place_object\":%u,\"place_neighbour\":%u,\"place_unchanged\":%u,\"skip_unplaced\":%llu,\"rp_older\":%llu,"
        "\"pz_scale\":%.4f,\"cam_angle_deg\":%.3f,\"cam_shift\":%.1f,\"clamped\":%u,\"guessed\":%u,\"verdict_ok\":%d,"
        "\"rejected\":%llu,\"reject_why\":\"%s\",\"noplan_why\":\"%s\",\"rp_ms\":[%.3f,%.3f,%.3f],\"rp_zn\":%u,"
        "\"reprojected\":%llu,\"reproject_fallback\":%llu,\"reproject\":%d,\"np\":[%llu,%llu,%llu,%llu],"
        "\"end_ahead\":%llu,\"end_bp\":%llu,\"end_phase\":%llu",
        s_fg_on, s_fg_on && gl_renderer_render_thread_active() && open, s_fg_force, (ull)s_fg_generated.load(),
        (ull)s_fg_real_presents.load(), (ull)s_fg_flips.load(), (ull)s_fg_dups.load(), (ull)s_fg_flushed.load(),
        (ull)s_fg_skipped_plan.load(), s_fg_last_n, s_fg_last_slots, s_fg_flip_vb, s_fg_refresh_hz.load(),
        1000.0 * s_fg_real_ema.load(), 1000.0 * s_fg_cost_ema_pub.load(), s_fg_gen_cpu_ms, s_fg_gen_gpu_ms,
        1000.0 * s_fg_swap_ema.load(), s_fg_last_match_ms, f.prim_count, f.view_count, pairs, inliers,
        s_fg_src_seen.load(), open ? 0.0 : s_fg_brk.reopen_at - now, s_fg_brk.trips,
        s_fg_brk.reason ? s_fg_brk.reason : "", hold_until > now_ns ? seconds(hold_until - now_ns) : 0.0,
        s_fg_hold_why, (ull)present_swap_count(), cost.samples, cost.skipped, cost.probes,
        (ull)s_fg_ignored_late.load(), (ull)s_fg_ignored_bp.load(), 1000.0 * s_fg_real_ema.load(),
        1000.0 * s_fg_real_gpu_ema.load(), c.cur, s_fg_trip_late.load(), s_fg_trip_bp.load(),
        s_fg_trip_behind.load(), f.locked_vertices, f.static_vertices, f.follow_vertices, f.unknown_vertices,
        (ull)s_fg_skip_unplaced.load(), (ull)s_rp.older_frames, double(s_rp.pzs_last), 2.0 * std::acos(w) * 57.29578, shift, f.depth_clamps,
        f.stretched_joints, f.ok, (ull)s_fg_rejected.load(), s_fg_reject_why, s_fg_noplan_why, 0.0, s_rp.t_z, s_rp.t_w, s_rp.zn,
        (ull)s_rp.frames, (ull)s_rp.fallbacks, s_fg_reproject, (ull)s_fg_np_brk.load(), (ull)s_fg_np_stale.load(), (ull)s_fg_np_held.load(),
        (ull)s_fg_np_room.load(), (ull)s_fg_end_ahead.load(), (ull)s_fg_end_bp.load(), (ull)s_fg_end_phase.load());
}

}  // extern "C"

// Frame generation, the mathematics without OpenGL: the primitives recorded from a real frame, and the fit of the
// camera motion between two frames from the camera-space positions of the same model vertices (random sampling over
// triples, Horn's closed-form absolute orientation, refinement on the inliers), per viewport, with every vertex of
// the later frame classified by how a generated frame may move it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FgPrim {
    uint32_t raw_index;
    uint32_t identity;   // content hash and drawing area relative to the display
    uint32_t view_key;   // drawing area relative to the display: one key per viewport
    float view_rect[4];  // x1, y1, x2, y2 relative to the display origin
    uint32_t source[3];  // model-vertex identifier per vertex; 0 without a projected source
    float sx[3], sy[3];  // screen position relative to the display origin
    float cam[3][3];     // camera-space x, y, z before projection
    float h[3];          // projection-plane distance
    float extra[3];      // precise depth per vertex (0 without one)
} FgPrim;

typedef struct FgPrimList {
    FgPrim* items;
    uint32_t count, capacity;
} FgPrimList;

typedef struct FgFitConfig {
    int32_t iterations;
    float inlier_px;
    float min_inlier_ratio;
    uint32_t min_pairs;
    float max_turn;  // radians
    float max_move;  // share of the median depth
    float lock_tol;  // per unit of depth
    int32_t allow_partial;
    int32_t reproject;
} FgFitConfig;

typedef struct FgFitView {
    uint32_t key, sources, pairs, inliers;
    int32_t ok;
    float rect[4];
    double rotation[4];  // unit quaternion w, x, y, z with w >= 0, taking earlier positions to later ones
    double translation[3];
    const char* message;
} FgFitView;

typedef struct FgFit {
    int32_t ok, reproject;
    const char* message;
    uint32_t view_count, prim_count;
    uint32_t static_vertices, locked_vertices, follow_vertices, unknown_vertices;  // states 1, 2, 3, 0
    uint32_t depth_clamps, stretched_joints;                                      // filled by the placement
    FgFitView views[4];
} FgFit;

// Vertex states: 0 no information, 1 static in its view, 2 moves with the camera, 3 follows its triangle.
enum { FG_VERTEX_NONE = 0, FG_VERTEX_STATIC = 1, FG_VERTEX_LOCKED = 2, FG_VERTEX_FOLLOW = 3 };

typedef struct FgVertex {
    uint8_t state, view, paired;  // view 255: none
    float ax, ay, az;             // the earlier camera-space position (state 2)
} FgVertex;

void fg_prims_reset(FgPrimList* list);
void fg_prims_free(FgPrimList* list);
int fg_prims_add(FgPrimList* list, const FgPrim* prim);  // 0 when the list cannot grow (unchanged)
uint32_t fg_hash(uint32_t seed, const uint32_t* words, uint32_t n);  // FNV-1a over the words' bytes

void fg_cam_defaults(FgFitConfig* config);
// Fits the motion taking list A's camera-space positions to list B's and classifies list B's vertices into
// vertices (3 per primitive of B). 1 on success; the fit's message says why not.
int fg_cam_fit(const FgPrimList* a, const FgPrimList* b, const FgFitConfig* config, FgFit* fit, FgVertex* vertices);
void q_to_m(const double q[4], double m[9]);  // row-major rotation matrix of a unit quaternion

// ---- scheduling: the small decisions of when and how many frames to generate (seconds as doubles) ----

// Holds generation off for a growing time after trouble.
typedef struct FgBreaker {
    double reopen_at, backoff, last_hold_end, base, max, window;
    uint32_t trips;
    const char* reason;
} FgBreaker;
// Caps the number of generated frames after trouble and recovers one step at a time.
typedef struct FgCeiling {
    int32_t cur, max;
    double last, step;
} FgCeiling;
// Smoothed cost of one generated frame; stops generation when too dear and probes again later.
typedef struct FgCost {
    double ema;
    uint32_t samples, skipped, probes;
    int32_t cold, probing;
    double over_since, probe_start, probe_interval, probe_base, probe_max;
    int32_t clamp_outliers;
} FgCost;
// Notices guest frames that arrive late.
typedef struct FgPace {
    double expected;
    int32_t started;
} FgPace;

int32_t fg_slots(double source_period_s, double refresh_hz);
double fg_plan_hz(double source_period_s, double refresh_hz);
int32_t fg_plan(int32_t ceiling, double source_period_s, double plan_hz, double real_cost_s, double gen_cost_s,
                double budget_fraction);
double fg_step_s(int32_t n_generated, double source_period_s, double refresh_hz);
uint64_t fg_next_due(uint64_t prev_due_ns, uint64_t now_ns, uint64_t step_ns);
double fg_clock_phase(uint64_t elapsed_ns, uint64_t step_ns, uint64_t period_ns);
void fg_breaker_init(FgBreaker* b, double base, double max, double window);
void fg_breaker_trip(FgBreaker* b, const char* reason, double now);
int fg_breaker_open(const FgBreaker* b, double now);  // 1: generation allowed
void fg_ceiling_init(FgCeiling* c, int32_t max, double step);
void fg_ceiling_trip(FgCeiling* c, int32_t n_generated, double now);
int32_t fg_ceiling_get(FgCeiling* c, double now);
void fg_cost_init(FgCost* c, double probe_base, double probe_max);
void fg_cost_cold(FgCost* c, int32_t n);
void fg_cost_add(FgCost* c, double measured_s, double budget_s);
double fg_cost_estimate(FgCost* c, double now, double budget_s);  // 0: unknown, or a probe may generate one frame
int fg_pace_note(FgPace* p, double now, double period, double late_tolerance);  // 1: the frame came late

// ---- placement: B's primitives moved to a fraction t of the way from frame A to frame B ----

// Per view: the widest uncovered strip, in pixels, that the moved image leaves along each side.
typedef struct FgMargins {
    float left[4], top[4], right[4], bottom[4];
} FgMargins;

// Screen positions of list B's vertices at fraction t (three per primitive); margins may be null.
void fg_cam_place(const FgPrimList* b, FgFit* fit, const FgVertex* vertices, float* out_x, float* out_y,
                  FgMargins* margins, double t);
// The interpolated motion of a view as a transform of camera space: from B's space (fg_view_affine) or from A's
// (fg_view_affine_older) to the space at t. 0 when the view does not exist.
int fg_view_affine(const FgFit* fit, int view, float m[9], float c[3], double t);
int fg_view_affine_older(const FgFit* fit, int view, float m[9], float c[3], double t);
// 2D primitives (no source) matched between the lists move from A's positions (in x, y) towards B's.
void fg_hud_lerp(const FgPrimList* a, const FgPrimList* b, float* x, float* y, double t, float tolerance);
// Flags A's small 2D primitives that move between the lists (a gauge's needle).
void fg_hud_match(const FgPrimList* a, const FgPrimList* b, uint8_t* flags, float tolerance);

// The area of B's large primitives that nothing can place (no source and no precise depth, met after the first
// primitive with a source), as a share of the largest fit view's box; 0 without a view.
double fg_unplaced_share(const FgPrimList* b, const FgFit* fit);

// A native-wide frame: every fit view spanning the display from its left edge (x0 <= 0) to its right edge
// (x1 >= width - 1) reaches into the margins, so it is widened by the margin on both sides.
void fg_widen_views(FgFit* fit, int width, float margin);

#ifdef __cplusplus
}
#endif

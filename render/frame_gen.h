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
    float extra[3];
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

#ifdef __cplusplus
}
#endif

/* The boundary to a virtual-reality runtime through OpenXR. This build carries no OpenXR support: every call
 * validates what it is given, keeps the records in their empty state and refuses to start a session; the status
 * record reports the stage "not_compiled". Records that cross the boundary carry their size in their first word.
 * This header is C and C++. */
#ifndef VEXLAN_RENDER_PSX_OPENXR_H
#define VEXLAN_RENDER_PSX_OPENXR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxOpenXrInput {
    uint32_t size; /* 96 */
    uint32_t focused;
    uint32_t active[2];
    uint32_t synthetic;
    float thumbstick[2][2];
    uint32_t pad0;
    uint64_t sequence;
    float trigger[2];
    float squeeze[2];
    uint32_t trigger_active[2];
    uint32_t squeeze_active[2];
    uint32_t buttons[2];
    uint32_t buttons_active[2];
} PsxOpenXrInput;

typedef struct PsxOpenXrHandPose {
    uint32_t active;
    uint32_t flags;
    float position[3];
    float orientation[4];
} PsxOpenXrHandPose;

typedef struct PsxOpenXrHands {
    uint32_t size; /* 240 */
    uint32_t focused;
    uint32_t synthetic;
    uint32_t origin_valid;
    uint64_t sequence;
    uint64_t predicted_time;
    uint32_t age_ms; /* 0xFFFFFFFF: unknown */
    uint32_t pad0;
    double origin_position[3];
    double origin_orientation[4];
    PsxOpenXrHandPose hand[2][2];
} PsxOpenXrHands;

typedef struct PsxOpenXrSurface {
    uint32_t size; /* 64 */
    uint32_t index;
    uint32_t width, height;
    uint32_t kind;
    float position[3];
    float orientation[4];
    float width_m, height_m;
    const uint32_t* pixels;
} PsxOpenXrSurface;

typedef struct PsxOpenXrView {
    uint32_t size; /* 176 */
    int32_t rotation[9];    /* 4.12 */
    int32_t translation[3]; /* game units */
    int32_t marker0;        /* 1 */
    int32_t unused;
    int32_t projection[4]; /* 16.16: fx, fy, ox, oy */
    int32_t marker1;       /* 1 */
    double rotation_d[9];
    double translation_d[3];
} PsxOpenXrView;

typedef struct PsxOpenXrStats {
    uint32_t compiled, enabled, initialized, running, state, tracking, frame_open;
    int32_t result, last_failure_result;
    uint32_t pad0;
    const char* last_failure;
    uint64_t view_flags;
    const char* stage;
    uint64_t waits, submitted, empty, failures;
    uint64_t predicted_time, session_generation, submitted_session_generation;
    float ipd_m, origin_up_dot;
    uint32_t origin_inversion_streak, origin_ambiguous;
    double units_per_metre;
    uint64_t gl_version, gl_version_min, gl_version_max;
    int64_t swapchain_format;
    char runtime_name[128];
    float eye_position[2][3];
    float eye_orientation[2][4];
    float eye_fov[2][4];
    PsxOpenXrView eye_view[2];
    uint64_t submitted_pair_id, submitted_guest_cycle, submitted_predicted_time;
    uint32_t submitted_layer;
    uint32_t pad1;
    uint64_t quads_submitted;
    double quad_distance_m, quad_width_m, quad_height_m;
    uint32_t submitted_source;
    uint32_t pad2;
    uint64_t native_frames_submitted, submitted_native_frame;
    uint64_t losses;
    uint32_t submitted_surfaces;
    uint32_t pad3;
    uint64_t surface_uploads, surface_failures;
} PsxOpenXrStats;

int psx_openxr_enable(int enable);
void psx_openxr_shutdown(void);
int psx_openxr_session_active(void);
void psx_openxr_stats(PsxOpenXrStats* out);
int psx_openxr_input(PsxOpenXrInput* io);
void psx_openxr_input_snapshot(PsxOpenXrInput* out);
int psx_openxr_hands(PsxOpenXrHands* out);
void psx_openxr_recenter(void);
int psx_openxr_surface_valid(const PsxOpenXrSurface* surface);
int psx_openxr_surface(const PsxOpenXrSurface* surface);
int psx_openxr_surface_get(uint32_t index, PsxOpenXrSurface* out);
int psx_openxr_begin(uint32_t width, uint32_t height, double units_per_metre);
int psx_openxr_view(int eye);
/* The copy the layer asks for while a frame ends, once for each image it fills: the eye (0 left, 1 right; 0 for the
 * flat quad), the runtime image's GL texture and its size. Returns 1 when the image was filled. */
typedef int (*PsxOpenXrCopy)(void* context, int eye, uint32_t texture, uint32_t width, uint32_t height);

int psx_openxr_quad(double distance, double width, double height);
int psx_openxr_end(int submit, PsxOpenXrCopy copy, void* context);
void psx_openxr_pair_metadata(const void* pair, uint64_t value);
void psx_openxr_native_metadata(uint64_t frame);
int psx_openxr_interp_gate(int32_t a, int32_t b, int32_t c, int32_t d);

/* ---- pose arithmetic (vr_pose_math.cpp) ---- */
int vr_pose_to_view(const double eye_orientation[4], const double eye_position[3], const double origin_orientation[4],
                    const double origin_position[3], const double fov[4], uint32_t width, double units_per_metre,
                    uint32_t height, PsxOpenXrView* out);
int vr_pose_to_transform(const double eye_orientation[4], const double eye_position[3],
                         const double origin_orientation[4], const double origin_position[3], double rotation_out[9],
                         double translation_out[3], double units_per_metre);

#ifdef __cplusplus
}
#endif

#endif

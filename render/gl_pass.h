/* The OpenGL renderer's side of render passes (render/render_pass.h runs them): each pass backs up the part of the
 * GL surfaces and CPU VRAM it may draw into, draws as usual, keeps what the kind asks for (a stereo or local-pair eye
 * image, a committed local view) and puts everything back. Stereo eyes are staged in one pair slot and published
 * into the other, which the VRAM present shows side by side while stereo presentation is on. Writes outside the
 * pass rectangle are journaled (up to 64 areas) or refused. In-between passes fill pass generations: per game frame
 * the frame as the guest drew it plus up to 16 in-between images at their phases, which the blending presenter
 * shows at the display's instants. Everything runs on the thread that holds the GL context; each entry point takes
 * the context first when the render thread runs. This header is C and C++. */
#ifndef VEXLAN_RENDER_GL_PASS_H
#define VEXLAN_RENDER_GL_PASS_H

#include <stdint.h>

#include "render/psx_openxr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Diagnostics of the last begin (zeroed by each begin). reason: null while the begin succeeded, else one of
 * "gl_status", "gl_active", "rect_range", "capture_size", "generation_reserve", "generation_state", "backup_hr",
 * "backup_raw", "backup_wide", "backup_cpu". */
typedef struct GlPassBeginDiag {
    const char* reason;
    const char* stage; /* the allocation step last attempted */
    int32_t availability;
    int32_t fb_status;
    int32_t gl_error_before, gl_error_after;
    int32_t already_active;
    int32_t new_generation;
    int32_t write_slot, slot_valid, slot_ready;
    int32_t hr_scale, out_scale;
    int32_t blend_path, capture_path;
    int32_t capture_w, capture_h;
    int32_t blend_w, blend_h;
    int32_t capture_rect[4];
} GlPassBeginDiag;

/* Availability: 0 available, 1 cannot (no context, raster not ready, no colour surface, 24-bit display),
 * 2 refused (by mode or PSX_RENDER_PASS_REFUSE). In-between passes also need blending on, not suspended and
 * following guest flips (else 1), and answer 6 until a blended frame exists. */
int gl_renderer_pass_unavailable(void);
int gl_renderer_pass_ready(void); /* 1 exactly when gl_renderer_pass_unavailable would answer 0 */
int gl_renderer_stereo_unavailable(void);
int gl_renderer_local_view_unavailable(void);
int gl_renderer_local_pair_unavailable(void);

/* Transactions over a VRAM rectangle: 1 open, 0 refused (reason in the begin diagnostics). backup_reusable: the
 * machine is exactly where the last rollback left it, so the surface backup taken then still holds. */
/* An in-between pass: new_generation opens a pass generation for the coming game frame with this pass's starting
 * picture as its base image; frames is the game frame's length in source frames. */
int gl_renderer_pass_begin(int x, int y, int w, int h, int new_generation, int frames, int backup_reusable);
int gl_renderer_stereo_begin(int x, int y, int w, int h, int backup_reusable);
int gl_renderer_local_view_begin(int x, int y, int w, int h);
int gl_renderer_local_pair_begin(int x, int y, int w, int h, int backup_reusable);
/* Ends a stereo or local-pair eye, keeping eye 0 or 1 when ok; 0 only when a kept eye could not be stored. */
int gl_renderer_stereo_end(int eye, int ok);
/* Ends an in-between pass; with ok and a phase (16.16 fraction of the game frame, non-zero) its picture joins the
 * generation in phase order. Always rolls back. */
void gl_renderer_pass_end(uint32_t stamp, int ok);
/* Ends a local view; a commit leaves what it drew in the internal-resolution surface only. 0 when none is open. */
int gl_renderer_local_view_end(int commit);

/* Stereo pairs. Publishing needs both eyes staged at one size; view: 24 bytes describing the pair's views. */
void gl_renderer_stereo_stage_reset(void);
int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const void* view);
/* The staged pair as RGBA8, each eye scaled to width x height: height rows of eye 0, then height rows of eye 1. */
int gl_renderer_stereo_stage_readback_pair(int width, int height, uint8_t* out);
void gl_renderer_stereo_reset(void);
int gl_renderer_stereo_set_presentation(int mode); /* 0 off, 1 side by side; others refused */
int gl_renderer_local_pair_set_presentation(int on);
typedef struct GlStereoDiag {
    uint64_t pair_id, guest_cycle, presents;
    int32_t valid, staged, mode;
    int32_t eye_w, eye_h;
} GlStereoDiag;
void gl_renderer_stereo_diag(GlStereoDiag* out);
/* The next min(n, 100) published pairs are written as PNG files into dir ("" or n <= 0 disarms). */
void gl_renderer_stereo_dump_arm(const char* dir, int n);
typedef struct GlStereoCaptureRecord {
    uint64_t pair_id, guest_cycle;
    uint32_t eye_w, eye_h;
    uint8_t view[24];
} GlStereoCaptureRecord;
int gl_renderer_stereo_capture_records(GlStereoCaptureRecord* out, int n);

/* Planning: up to capacity 16.16 phases of in-between passes for one game frame of `frames` source frames starting
 * `offset` source frames after the current interval's end; *wanted (may be null) gets how many display instants fell
 * into it before any limit. PSX_RENDER_PASS_BUDGET (5..100, default 80) is the share of the measured spare time that
 * passes may take. note_cost adds one pass's measured time (counter ticks); service_presents shows the in-between
 * pictures that fell due between passes. */
unsigned gl_renderer_pass_plan(int frames, int offset, uint32_t* phases, unsigned capacity, unsigned* wanted);
void gl_renderer_pass_note_cost(uint64_t ticks);
void gl_renderer_pass_service_presents(void);
typedef struct GlPassPlanDiag {
    uint64_t plans, swap_count, budget_refusals;
    double idle_ms, present_ms, pass_ms, present_cost2_ms, spare_ms, period_ms, cost_ms, budget_ms;
    int32_t wanted, planned;
} GlPassPlanDiag;
void gl_renderer_pass_plan_diag(GlPassPlanDiag* out);
/* Ten counters: promotions, presents, blends, expired, unmatched, early, the cost estimate in microseconds, the shown
 * generation's image count, late presents, cost re-warms. */
void gl_renderer_pass_diag(uint64_t out[10]);
/* Generation textures allocated over the three slots; *bytes_out (may be null) their images' size in bytes. */
int gl_renderer_pass_image_textures(uint64_t* bytes_out);
/* Whether the guest's flip was already shown when a generation opens (it decides which displayed buffer matches). */
int gl_renderer_pass_set_flip_shown(int on);
/* The next n promoted generations are written as PNG files into dir ("" or n <= 0 disarms). */
void gl_renderer_pass_dump_arm(const char* dir, int n);

/* Settings and diagnostics. */
void gl_renderer_pass_force_refuse(int on);
void gl_renderer_pass_begin_diag(GlPassBeginDiag* out);
unsigned gl_renderer_pass_leaks(void);
int gl_renderer_pass_verify_vram(void); /* 1: the last rollback restored exactly (with PSX_RENDER_PASS_VERIFY) */
uint64_t gl_renderer_pass_journaled(void);
uint64_t gl_renderer_pass_backups_reused(void);
uint64_t gl_renderer_pass_local_commits(void);

/* OpenXR for game and mod code: each call refuses (0) what would disturb an open render pass and otherwise forwards
 * to the OpenXR session layer. native_surface: distance 0 switches the surface off, else 0.25..20 m, width in
 * (0, 10] m, units 1..65536; refused while a session runs or OpenXR is not available. begin: 1..1024 x 1..512 eye
 * pictures, refused while the native surface is on or stereo passes are not available. end submits the published
 * pair once, when it is newer than the pair published at the frame's begin. */
int psx_mod_openxr_enable(int on);
void psx_mod_openxr_recenter(void);
int psx_mod_openxr_quad(double distance, double width, double height);
int psx_mod_openxr_surface(const PsxOpenXrSurface* record);
int psx_mod_openxr_native_surface(double distance, double width, double units);
int psx_mod_openxr_begin(int width, int height, double units_per_metre);
int psx_mod_openxr_view(int eye, PsxOpenXrView* out);
int psx_mod_openxr_input(PsxOpenXrInput* record);
int psx_mod_openxr_hands(PsxOpenXrHands* record);
int psx_mod_openxr_end(int submit);

#ifdef __cplusplus
}
#endif

#endif

/* Motion capture and blending for in-between frames: the game's fixed-point transforms are recorded per guest frame,
 * paired with the previous frame's, and written back (or handed out) part-way between the two. Rotations blend as
 * quaternions when both ends are orthonormal, element by element otherwise. Exported for title and mod code; guest
 * memory is read and written through the bus, so inside a render pass the writes are rolled back with the pass.
 * This header is C and C++. */
#ifndef VEXLAN_RENDER_RENDER_PASS_MOTION_H
#define VEXLAN_RENDER_RENDER_PASS_MOTION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    PSX_MOTION_KIND_MATRIX = 1,
    PSX_MOTION_KIND_TRANSLATION = 2,
    PSX_MOTION_KIND_VECTOR = 3,
    PSX_MOTION_KIND_SVECTOR = 4,
    PSX_MOTION_KIND_ANGLES = 5,
    PSX_MOTION_KIND_WORD = 6,
    PSX_MOTION_KIND_ROTATION = 7,
};

/* The guest's matrix record: 32 bytes, rotation in 4.12 fixed point row by row, translation at +20. */
typedef struct PsxMotionMatrix {
    int16_t m[9];
    int16_t pad;
    int32_t t[3];
} PsxMotionMatrix;

typedef struct PsxMotionEntry {
    uint32_t address;
    uint32_t key;
    uint32_t sequence;
    uint8_t kind;
    int32_t value[12];
} PsxMotionEntry;

typedef struct PsxMotionPair {
    uint32_t previous, current;
} PsxMotionPair;

typedef struct PsxMotionSet {
    uint32_t capacity;
    PsxMotionEntry* buffers[2];
    uint32_t count[2];
    uint32_t frame_tag[2];
    uint32_t active[2];
    uint32_t sorted[2];
    int32_t current;
    uint32_t has_previous;
    PsxMotionPair* pairs;
    uint32_t pair_count;
    uint32_t frame_delta;
} PsxMotionSet;

typedef struct PsxMotionTolerance {
    double translation_per_frame; /* <= 0: unlimited */
    double angle;                 /* radians; <= 0: pi */
} PsxMotionTolerance;

typedef struct PsxMotionStats {
    uint32_t current, pairs, rejected, unmatched, frame_delta;
} PsxMotionStats;

PsxMotionSet* psx_motion_set_create(uint32_t capacity);
void psx_motion_set_destroy(PsxMotionSet* set);
void psx_motion_invalidate(PsxMotionSet* set);
void psx_motion_begin(PsxMotionSet* set, uint32_t frame_tag);
int psx_motion_track(PsxMotionSet* set, int kind, uint32_t address, uint32_t key);
uint32_t psx_motion_prepare(PsxMotionSet* set, const PsxMotionTolerance* tolerance, PsxMotionStats* stats);
void psx_motion_apply(PsxMotionSet* set, double weight);
int psx_motion_blend_at(PsxMotionSet* set, int kind, uint32_t address, void* out, double weight);
void psx_motion_read_matrix(uint32_t address, PsxMotionMatrix* out);
void psx_motion_write_matrix(uint32_t address, const PsxMotionMatrix* matrix, int write_rotation);
int psx_motion_blend_matrix(const PsxMotionMatrix* previous, const PsxMotionMatrix* current, PsxMotionMatrix* out,
                            double weight, double angle_limit);
uint32_t psx_motion_identity(uint32_t a, uint32_t b, uint32_t c);

#ifdef __cplusplus
}
#endif

#endif

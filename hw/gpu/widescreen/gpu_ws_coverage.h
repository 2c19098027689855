// The wide-coverage detector of native-wide mode: the textured rectangles a frame draws before its first polygon or
// line are rasterised into a coarse grid over the wide surface; a frame whose backdrop covers the 4:3 area but not
// both margins is short, and two short frames within 6 frames confirm it. The scene decision takes a recent
// confirmation as a veto against widescreen presentation. Emulation thread only.
#pragma once
#include <cstdint>

struct WsCoverageState {
    int32_t confirmed, full, short_, canon_pct, left_pct, right_pct, x_min, x_max, reveal, eval_rects;
    uint32_t eval_frame, last_short, confirm_frame;
    int32_t x0, cols, rows, row_height;
    uint64_t evaluations, short_frames;
};

// Every drawing command while native-wide is active with extra columns (the GP0 executor).
void ws_coverage_note_command(uint8_t opcode);
// A confirmed short backdrop whose last short frame is its confirmation, at most 6 frames ago.
bool ws_coverage_veto();
void ws_coverage_reset();
// The render-pass checkpoint: the grid record as it stands, and back.
void ws_coverage_checkpoint_save();
void ws_coverage_checkpoint_restore();
void ws_coverage_get(WsCoverageState* out);

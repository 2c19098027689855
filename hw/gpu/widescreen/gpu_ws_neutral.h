// The widescreen engine's hooks into the GPU core. With widescreen off each answers neutrally: plain 4:3 output.
#pragma once

#include "hw/gpu/widescreen/gpu_widescreen.h"
#include "hw/gpu/widescreen/gpu_ws_angle.h"
#include "hw/gpu/widescreen/gpu_ws_coverage.h"
#include "hw/gpu/widescreen/gpu_ws_native_wide.h"
#include "hw/gpu/widescreen/gpu_ws_prepass.h"
#include "hw/gpu/widescreen/gpu_ws_tags.h"

// Per-frame tracking (overhang, GTE and 3D stamps, tag tables) reset by a GPU reset or a register restore.
inline void gpu_ws_neutral_reset_frame_tracking() {
    gpu_ws_reset_frame_tracking();
    gpu_ws_tags_reset();
    ws_ui_prepass_clear();
    ws_coverage_reset();
}
// Scene hold and FMV frame cache reset by a GPU reset.
inline void gpu_ws_neutral_reset_scene() { gpu_ws_reset_scene(); }
// Native-wide mode (mode 2, not presented as 4:3) is active.
inline bool gpu_ws_neutral_native_wide_active() { return ws_native_wide_active() != 0; }
// The reveal-clearing switch is on.
inline bool gpu_ws_neutral_clear_reveal() { return ws_clear_reveal_on() != 0; }
// Re-synchronise the backend's wide render target with the mode, the display and the drawing area.
inline void gpu_ws_neutral_sync_target() { ws_nw_sync_target(); }
// The render-pass checkpoint of the engine's presentation and scene state. Restoring runs in two halves: the tags,
// the prepass and the angle and cone decisions, then the scene, which the GPU core applies once more after
// re-synchronising the wide target (the target's decision may touch the latch and the hold).
inline void gpu_ws_neutral_checkpoint_save() {
    gpu_ws_tags_checkpoint_save();
    ws_ui_prepass_checkpoint_save();
    gpu_ws_angle_checkpoint_save();
    ws_coverage_checkpoint_save();
    gpu_ws_scene_checkpoint_save();
}
inline void gpu_ws_neutral_checkpoint_restore_presentation() {
    gpu_ws_tags_checkpoint_restore();
    ws_ui_prepass_checkpoint_restore();
    gpu_ws_angle_checkpoint_restore();
}
inline void gpu_ws_neutral_checkpoint_restore_scene() {
    ws_coverage_checkpoint_restore();
    gpu_ws_scene_checkpoint_restore();
}

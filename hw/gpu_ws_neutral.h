// The widescreen engine's hooks into the GPU core, with their neutral answers: widescreen off, plain 4:3 output.
// Each becomes a call into the engine when it exists.
#pragma once

// Per-frame tracking (overhang, GTE and 3D stamps, tag tables) reset by a GPU reset or a register restore.
inline void gpu_ws_neutral_reset_frame_tracking() {}
// Scene hold and FMV frame cache reset by a GPU reset.
inline void gpu_ws_neutral_reset_scene() {}
// Native-wide mode (mode 2, not presented as 4:3) is active.
inline bool gpu_ws_neutral_native_wide_active() { return false; }
// The reveal-clearing switch is on.
inline bool gpu_ws_neutral_clear_reveal() { return false; }
// Re-synchronise the backend's wide render target with the drawing area.
inline void gpu_ws_neutral_sync_target() {}

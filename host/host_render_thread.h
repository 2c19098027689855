// The OpenGL render thread from the frontend's side: the session's choice, the one start at the first vblank that
// wants it, and the frame boundary after every vblank's presentation.
#pragma once

// Session start: the player's choices, then PSX_RENDER_THREAD, PSX_PRESENT_THREAD and PSX_FRAME_GEN (on/off),
// PSX_PRESENT_THREAD_SLOTS (base 10; below 1 gives 3), PSX_FRAME_GEN_METHOD ("redraw" or "reprojection") and
// PSX_RENDER_THREAD_FRAMES (frames in flight, base 10; below 1 gives 2).
void host_render_thread_configure(bool wanted, bool present_thread = false, bool frame_generation = false);
// After the vblank's presentation: starts the render thread once when wanted, then marks the frame boundary.
void host_render_thread_vblank(void);

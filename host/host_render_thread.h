// The OpenGL render thread from the frontend's side: the session's choice, the one start at the first vblank that
// wants it, and the frame boundary after every vblank's presentation.
#pragma once

// Session start: the player's choice, then PSX_RENDER_THREAD (on/off) and PSX_RENDER_THREAD_FRAMES (frames in
// flight, base 10; below 1 gives 2).
void host_render_thread_configure(bool wanted);
// After the vblank's presentation: starts the render thread once when wanted, then marks the frame boundary.
void host_render_thread_vblank(void);

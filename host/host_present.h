// Presentation of one guest frame through the software path: the display area read out of VRAM as a CPU image of
// ARGB pixels and shown, letterboxed, through the SDL renderer of the game window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "hw/gpu/gpu.h"

struct HostStartupState;

// Opens SDL's video and gamepads, the window and its presentation: for renderer 2 a Vulkan window whose context the
// Vulkan renderer starts (g_vk_active), falling back to OpenGL (whose table it then installs); for renderer 1 an
// OpenGL window whose context the OpenGL renderer starts (g_gl_active); else (or when those fail) the SDL renderer
// and presentation texture of the software path. 0, or the exit status.
int host_video_open(const HostStartupState& state, int renderer);
// Headless OpenGL validation: a hidden 640 x 480 OpenGL window and the renderer's context on it; 0, or the exit
// status after its message (there is no fallback).
int host_video_open_hidden_gl(void);
// Once the OpenGL renderer runs: the display aspect and the look switches of the environment (texture filter,
// accurate blending, texture-window batching, scanlines, post anti-aliasing, bloom, the user post-effect preset).
void host_gl_apply_look(const HostStartupState& state);
// The bezel artwork a mod selected (a PNG; a relative path beside the executable or above it) around the OpenGL
// picture, with a line saying what was loaded or why not. Nothing without OpenGL or a path.
void host_gl_load_bezel(const std::string& path, const std::string& exe_dir);
void host_video_close(void);
int host_toggle_fullscreen(void);  // 0 when the window switched
bool host_present_fullscreen(void);

void host_present_session_reset(void);
void host_present_frame(void);       // one vblank's presentation
void host_present_held_frame(void);  // the pause loops: the last frame again, or black
void host_present_after_pause(void); // clears what the pause disturbed: pacing, the blank-frame mark
// While netplay re-simulates frames the player has already seen: the last frame again, at most once per spacing (the
// frame period in whole milliseconds, 8..33), so a long replay does not flood the display. Vulkan keeps its frame.
uint32_t netplay_hold_spacing_ms(double frame_period_ms);
void netplay_hold_last_present_tick(void);
void netplay_hold_last_present_at(uint64_t now_ms);  // the same at a given monotonic time

// A movie that starts after a pause in movie decoding shows its first two staged frames black (the decoder's first
// output is not a clean picture yet). Called once per vblank with the display's depth and whether the movie decoder
// ran within the last 3 and the last 30 frames; answers the black frames still to come.
int host_d24_cutover_note(int depth24, int active_in_3, int active_in_30);

// The CPU image of the display: width x height ARGB pixels, row after row (24-bit displays staged as well; a
// staged frame during a movie cut-over is black).
void host_build_cpu_image(const GpuDisplayInfo& info, std::vector<uint32_t>& pixels, int* width, int* height);
// The netplay local player's own view of a split screen (x, y, width, height within the display), when the match
// reports one that fits this frame.
bool host_local_view(const GpuDisplayInfo& info, int rect[4]);
// The netplay player's half of a vertically split screen (0 left, 1 right) when the title shows each player a local
// viewport, the match runs, the GPU drew a split last frame and this machine plays port 0 or 1; -1 otherwise.
int host_split_half_port(const GpuDisplayInfo& info);
// That half of a width x height image as a rectangle (x, y, w, h): the right half starts at width - width / 2.
void host_split_half_rect(int width, int height, int port, int rect[4]);
// Keeps only the rectangle (clamped to the image) of a width x height image, in place.
void host_crop_image(std::vector<uint32_t>& pixels, int* width, int* height, const int rect[4]);
// The software presenter's logical area for a display aspect (its width; the height stays 480 units), letterboxed in
// the window; 1 when the software renderer exists and took it.
int host_present_set_display_aspect(int num, int den);
int host_present_logical_width(void);
// The internal scale S of the software presenter's logical area (S * 480 units high): the renderer's scale (1..4), 1
// while a netplay match pins the picture to the console's.
int host_present_logical_scale(void);
// Destination rectangle (x, y, w, h) in logical units for an image of `lines` lines at scale 1; pillarbox keeps
// 4:3 inside a wider logical area and centres a short image vertically.
void host_present_destination(int logical_width, int scale, int lines, int pillarbox, int out[4]);

// How a visible frame is shown. Plain frames (24-bit displays, widescreen not engaged, scenes the widescreen engine
// keeps at 4:3) keep 4:3; the widescreen look (native-wide engaged) shows VRAM at 4:3 too, because its wide picture
// is the native-wide surface; native_wide says the surface should be tried first. Reads the widescreen engine's
// scene decision for this frame.
struct HostFrameShape {
    bool plain = true;
    bool widescreen_look = false;
    bool native_wide = false;
};
HostFrameShape host_frame_shape(const GpuDisplayInfo& info);
// The CPU image the last visible frame was shown as (width x height pixels at `scale` times the display), when it was
// shown as one: the software renderer's frames, and OpenGL's 24-bit frames, frames from its CPU copy of VRAM and
// native-wide frames it could not show from its surface.
bool host_present_last_cpu_image(const uint32_t** pixels, int* width, int* height, int* scale);

extern int32_t g_video_aa;              // anti-aliasing: hardware presents filter scaled pictures linearly
extern uint64_t g_present_count;        // frames shown (visible or blank)
// Advanced by every state load: a movie frame shown after one is not the continuation of the one shown before.
extern uint64_t g_movie_timeline_epoch;
extern uint64_t g_present_blank_count;  // of which blank

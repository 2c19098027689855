// The one layer through which the frontend reaches SDL: window, software renderer, events, keyboard, mouse,
// gamepads, audio device and message boxes. Every SDL call of the program lives in host/psx_sdl_*.cpp, so moving to
// another SDL version is this layer's work only. Button and axis numbers are SDL's gamepad numbers (a 0, b 1, x 2,
// y 3, back 4, guide 5, start 6, left stick 7, right stick 8, shoulders 9 and 10, d-pad up/down/left/right 11..14;
// axes left X/Y 0/1, right X/Y 2/3, triggers 4/5); key codes are USB scancodes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// ---- process ----
int psx_sdl_init_video_gamepad(void);  // 0 on success
void psx_sdl_quit(void);
void psx_sdl_quit_devices(void);  // audio, gamepads, joysticks and haptics; video stays
const char* psx_sdl_error(void);
int psx_sdl_warning_box(const char* title, const char* text);
uint64_t psx_sdl_ticks_ms(void);
uint64_t psx_sdl_performance_counter(void);    // needs no SDL_Init
uint64_t psx_sdl_performance_frequency(void);  // ticks per second

// ---- window and software presentation ----
int psx_sdl_usable_bounds(int* width, int* height);  // 0 when the primary display's usable area is known
// fullscreen: 0 windowed, 1 borderless desktop, 2 exclusive; opengl: the window carries an OpenGL drawable (set
// the core attributes first), 2 a Vulkan surface. 0 on success.
int psx_sdl_window_create(const char* title, int width, int height, int hidden, int fullscreen, int opengl = 0);
// Whether the next OpenGL window asks for a drawable at the display's full pixel density (off until set).
void psx_sdl_window_set_high_density(int on);
void* psx_sdl_window_handle(void);  // the SDL window, for the OpenGL renderer; null when none
void psx_sdl_window_destroy(void);
int psx_sdl_window_exists(void);
int psx_sdl_window_size(int* width, int* height);
int psx_sdl_window_set_size(int width, int height);  // -1 without a window
const char* psx_sdl_window_title(void);  // "" without a window
void psx_sdl_window_set_title(const char* title);
// The window icon vexlan.png: searched beside the program (argv0, or the AppImage), in base/assets, base and
// base/../assets; the first search's result is kept for the process ("" when none). Applying it is silent on failure.
std::string find_icon_png(const char* argv0);
const char* psx_window_icon_path(const char* argv0);
void psx_window_icon_reset(void);  // not searched yet
void psx_apply_window_icon(void* window, const char* argv0);
// The window's icon from an image file; any failure leaves the icon as it was.
void psx_set_window_icon_file(void* window, const char* path);
// A PNG image file decoded to RGBA bytes (R, G, B, A in memory, rows top down); false with the reason in *error.
bool psx_load_rgba_image(const char* path, std::vector<uint8_t>& rgba, int* width, int* height, std::string* error);
int psx_sdl_window_pixel_size(int* width, int* height);  // the drawable in pixels; -1 without a window
// The pixel height of the display that holds the window (the primary display without one); 0 when unknown.
int psx_sdl_display_pixel_height(void);
// Switches the window between windowed (0), borderless desktop fullscreen (1) and exclusive fullscreen (2),
// remembering the windowed position, size, maximized, bordered and resizable state and the cursor when it leaves
// windowed mode and putting them back on return. 0 on success (also when already in that mode), -1 on failure.
int psx_window_fullscreen_set(int mode);
int psx_window_fullscreen_mode(void);
// The exclusive mode's refresh: whether a closest mode (w x h at hz) for a PSX_EXCLUSIVE_REFRESH_HZ request (30 to
// 1000) may replace the desktop's mode: same size, refresh within 0.2 % of the request.
bool psx_exclusive_refresh_accept(const char* request, int desktop_w, int desktop_h, int w, int h, double hz);
int psx_sdl_renderer_create(int vsync);     // 0 on success
int psx_sdl_renderer_vsync(void);           // 1 when its presents wait for vsync, 0 when not, -2 without a renderer
int psx_sdl_renderer_set_vsync(int on);     // 0 on success
// The picture drawn so far (call before the present) as tight RGB24 rows at the renderer's output size. 0 on success.
int psx_sdl_renderer_read_rgb24(std::vector<uint8_t>* rgb, int* width, int* height);
// The window's display (0 without a window) and its refresh: the current mode's, and the highest among the
// display's modes at the same size; 0 when unknown.
int psx_sdl_window_display_index(void);
void psx_sdl_display_refresh(int display, double* refresh_hz, double* max_hz);
int psx_sdl_renderer_set_logical(int width, int height);
int psx_sdl_texture_ensure(int width, int height, int linear);  // 0 when the streaming texture is large enough
int psx_sdl_texture_size(int* width, int* height);             // -1 without a texture
int psx_sdl_texture_linear(void);  // the texture's scaling: 1 linear, 0 nearest, -1 without a texture
void psx_sdl_hint_scale_quality(int linear);  // how SDL filters scaled textures: linear (1) or nearest (0)
const char* psx_sdl_hint(const char* name);   // SDL's hint value, null when unset
// Clears to black, uploads width x height ARGB pixels (plus a black row below when pad_row), draws them into the
// destination rectangle and presents. 0 on success.
int psx_sdl_present_argb(const uint32_t* pixels, int width, int height, const int destination[4], int pad_row);
int psx_sdl_present_black(void);
// Drawn over every present of the two calls above, after the picture and before the flip (the on-screen overlays).
void psx_sdl_set_overlay_drawer(void (*draw)(void* renderer));
void* psx_sdl_renderer(void);  // the window's renderer, null without one
// The renderer's logical presentation size when it has one, else its output size; 0 on success.
int psx_sdl_renderer_target_size(void* renderer, int* width, int* height);
// A texture kept between frames for one overlay image.
struct PsxSdlTextureSlot {
    void* texture;
    void* renderer;
    uint32_t generation;  // the renderer's generation, so a freed renderer at the same address is not mistaken
    int width, height;
};
// Uploads a width x height ARGB image into the slot's texture (recreated when the size or renderer changed) and
// draws it, alpha blended, into (x, y, draw_w, draw_h); a non-positive draw size means the image size.
int psx_sdl_blit_argb(void* renderer, PsxSdlTextureSlot* slot, const uint32_t* pixels, int width, int height, int x,
                      int y, int draw_w, int draw_h);

// ---- OpenGL ----
struct GlPlatformOps;
void psx_sdl_gl_core_attributes(void);  // core profile 3.3, double buffer, 8-bit stencil; before the window
const GlPlatformOps* psx_sdl_gl_platform(void);

// ---- Vulkan ----
struct VkPlatformOps;
const VkPlatformOps* psx_sdl_vk_platform(void);

// ---- events ----
enum PsxHostEventType {
    PSX_EVENT_NONE = 0,
    PSX_EVENT_QUIT,
    PSX_EVENT_KEY_DOWN,
    PSX_EVENT_GAMEPAD_ADDED,
    PSX_EVENT_GAMEPAD_REMOVED,
    PSX_EVENT_OTHER,
};
struct PsxHostEvent {
    int type;
    int scancode;
    int keycode;    // SDL key code
    int modifiers;  // PSX_MOD_ bits
    uint32_t sdl_modifiers;  // SDL's own modifier bits (Shift 0x0003, Ctrl 0x00C0, Alt 0x0300)
    int repeat;
    int instance;   // gamepad instance id (never 0, as psx_sdl_joystick_id_for_index)
    const void* native;  // the SDL event itself, valid until the next poll (for the in-game menu's input sink)
};
enum { PSX_MOD_SHIFT = 1, PSX_MOD_CTRL = 2, PSX_MOD_ALT = 4 };
int psx_sdl_poll_event(PsxHostEvent* event);  // 1 when an event was taken
void psx_sdl_drop_quit_events(void);          // pumps the queue and drops the window-close requests in it
void psx_sdl_gamepads_update(void);           // refreshes the gamepads' state without taking events
int psx_sdl_push_quit(void);
// Queue made-up input (1 when queued): a key by SDL key name, a gamepad button by SDL button name on a gamepad
// instance, a mouse move to (x, y) followed by a wheel of `wheel` steps or, with 0, a left click there.
int psx_sdl_push_key(const char* name, bool down, uint32_t modifiers);
int psx_sdl_push_pad_button(int instance, const char* name, bool down);
int psx_sdl_push_mouse(int wheel, int x, int y);

// ---- keyboard and mouse ----
const uint8_t* psx_sdl_keyboard_state(int* count);  // indexed by scancode; null before SDL video starts
uint32_t psx_sdl_modifiers(void);                   // SDL's modifier bits held now
int psx_sdl_window_has_focus(void);                 // 1 with input focus, or without a window
uint32_t psx_sdl_mouse_buttons(void);               // bit 0 left .. bit 4 side 2
int psx_sdl_scancode_from_name(const char* name);   // 0 when unknown
const char* psx_sdl_scancode_name(int scancode);    // "" when unnamed
int psx_sdl_key_from_name(const char* name);        // SDL key code, 0 when unknown
const char* psx_sdl_key_name(int keycode);          // SDL's name of a key code, "" when unnamed

// ---- gamepads ----
int psx_sdl_joystick_count(void);
int psx_sdl_joystick_is_gamepad(int index);
int psx_sdl_joystick_id_for_index(int index);  // 0 when out of range
void psx_sdl_joystick_guid_for_index(int index, char out[40]);
void* psx_sdl_gamepad_open(int index);
void psx_sdl_gamepad_close(void* pad);
int psx_sdl_gamepad_connected(void* pad);
int psx_sdl_gamepad_instance(void* pad);  // -1 when none
void psx_sdl_gamepad_guid(void* pad, char out[40]);
const char* psx_sdl_gamepad_name(void* pad);  // null when unnamed
int psx_sdl_gamepad_button(void* pad, int button);
int psx_sdl_gamepad_axis(void* pad, int axis);
int psx_sdl_gamepad_has_axis(void* pad, int axis);
int psx_sdl_gamepad_button_from_string(const char* name);  // -1 when unknown
int psx_sdl_gamepad_axis_from_string(const char* name);    // -1 when unknown
int psx_sdl_gamepad_rumble(void* pad, uint16_t low, uint16_t high, uint32_t ms);
// Force feedback on a gamepad's joystick (a wheel): a constant-force and a spring effect, each when supported. The
// handle is null when the device has neither; play with both 0 stops the effects.
void* psx_sdl_haptic_open(void* pad, int* has_constant, int* has_spring);
void psx_sdl_haptic_play(void* haptic, int16_t constant, int16_t spring, uint32_t ms);
void psx_sdl_haptic_stop(void* haptic);
void psx_sdl_haptic_close(void* haptic);

// ---- audio: one device stream at a time ----
// callback: device thread, fills length bytes of interleaved stereo int16; null opens a queue instead.
uint32_t psx_sdl_audio_open(int freq, int channels, int samples, void (*callback)(void* user, uint8_t* bytes, int length),
                            void* user, int* obtained_freq);  // device id, 0 on failure
void psx_sdl_audio_close(void);
int psx_sdl_audio_resume(void);
void psx_sdl_audio_set_paused(int paused);
void psx_sdl_audio_clear(void);
uint32_t psx_sdl_audio_queued_size(void);
int psx_sdl_audio_queue(const void* data, uint32_t bytes);
void psx_sdl_audio_lock(void);
void psx_sdl_audio_unlock(void);

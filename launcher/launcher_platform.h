// The launcher window: one OS window with a 2-D renderer that draws Dear ImGui's triangle lists, its events fed to
// ImGui, and the automation's injected input. The SDL side lives in host/sdl/psx_sdl_launcher.cpp; the launcher sees
// only this record and these calls.
#pragma once
#include <cstdint>
#include <vector>

struct ImDrawData;

struct LauncherPlatform {
    void* window;        // the SDL window
    void* renderer;      // its 2-D renderer
    void* font_texture;  // ImGui's font atlas on the renderer
    uint32_t window_id;
    int32_t logical_w, logical_h;  // window size in UI units
    int32_t pixel_w, pixel_h;      // drawable size in pixels
    float display_scale;
    bool quit;          // the window was asked to close
    bool owns_sdl_video;
    // Sees each input event (an SDL_Event) before ImGui; true keeps it from ImGui (a binding capture's key).
    bool (*event_filter)(void* user, const void* event);
    void* event_filter_user;
};

// A requested window size fitted to a usable desktop area: shrunk proportionally to leave a 64-pixel margin, never
// below 820 x 600 where the area has room for that; unchanged when it already fits or the area is unknown (0).
void launcher_platform_fit_size(int32_t width, int32_t height, int32_t usable_w, int32_t usable_h, int32_t* out_w,
                                int32_t* out_h);
// Opens the window, fitted to the desktop's usable area (or RAZ_FORCE_USABLE_BOUNDS "WxH" when set) and hidden
// when RAZ_TEST_HIDDEN is set; false when no window can be made.
bool launcher_platform_open(LauncherPlatform* platform, const char* title, int32_t width, int32_t height);
void launcher_platform_close(LauncherPlatform* platform);
// The window icon from an image file (decoded to R, G, B, A); silently nothing on any failure.
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
// Whether closing the launcher may shut SDL's video down (the game reuses it when not).
void launcher_platform_set_quit_sdl(bool quit);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
// The desktop's usable area in UI units (RAZ_FORCE_USABLE_BOUNDS when set); false when it is not known.
bool launcher_platform_usable_area(int32_t* width, int32_t* height);
bool launcher_platform_set_size(LauncherPlatform* platform, int32_t width, int32_t height);

// ImGui on this window: key map and font atlas texture; and their release.
void launcher_platform_imgui_init(LauncherPlatform* platform);
void launcher_platform_imgui_shutdown(LauncherPlatform* platform);
// Uploads ImGui's font atlas again after it was rebuilt (the old texture is released).
void launcher_platform_fonts_upload(LauncherPlatform* platform);
// Waits up to timeout_ms for events and hands them to ImGui. A button press and its release (a mouse button, a key or
// a pad button) never land in the same frame, so a quick click is still seen as pressed for one frame.
void launcher_platform_pump_events(LauncherPlatform* platform, int32_t timeout_ms);
// Sets ImGui's display size and frame time for the next frame.
void launcher_platform_new_frame(LauncherPlatform* platform);
void launcher_platform_render(LauncherPlatform* platform, ImDrawData* draw_data, uint32_t clear_rgb);
void launcher_platform_present(LauncherPlatform* platform);

// An RGBA image (rows of width * 4 bytes) as a texture ImGui can draw; null when it cannot be made. Freed with
// launcher_platform_texture_free.
void* launcher_platform_texture_create(LauncherPlatform* platform, const uint8_t* rgba, int32_t width, int32_t height);
void launcher_platform_texture_free(void* texture);
// The last presented frame's pixels as RGB24 rows (pixel size); false when they cannot be read.
bool launcher_platform_capture_rgb(LauncherPlatform* platform, std::vector<uint8_t>* rgb, int32_t* width,
                                   int32_t* height);

// Injected input for the automation script, handled by the next frame like real input.
void launcher_platform_inject_click(LauncherPlatform* platform, int32_t x, int32_t y);
bool launcher_platform_inject_key(LauncherPlatform* platform, const char* name);
void launcher_platform_inject_text(LauncherPlatform* platform, const char* text);
// The window's close button pressed (a quit event).
void launcher_platform_inject_close(LauncherPlatform* platform);
// A synthetic gamepad (joystick instance id 42, which no real pad has): a button pressed and released, or one axis
// moved to a value.
constexpr uint32_t kLauncherSyntheticPadId = 42;
void launcher_platform_inject_pad_button(LauncherPlatform* platform, int32_t button);
void launcher_platform_inject_pad_axis(LauncherPlatform* platform, int32_t axis, int32_t value);

// One connected gamepad as the launcher's polling lists it.
struct LauncherGamepadState {
    uint32_t id;     // SDL joystick instance id
    char name[64];   // SDL's pad name, or "Gamepad"
    char guid[40];   // SDL's GUID text of the pad
    int32_t gyro_valid;
    float gyro;
};
// Lists up to `capacity` connected gamepads in SDL's order and opens each once (at most 8 open); returns the count.
// A pad that disappeared is closed. With `want_gyro` a pad with a gyro sensor reports its rate (rad/s) from the
// poll after its sensor was switched on; without, the sensors are switched off.
int launcher_input_poll(LauncherGamepadState* states, int capacity, int want_gyro);
// Bit b: gamepad button b pressed; 0 when the pad is not open.
uint32_t launcher_input_gamepad_button_mask(uint32_t id);
// No button pressed and every axis within +-7,999; also true when the pad is not open.
bool launcher_input_gamepad_at_rest(uint32_t id);
void launcher_input_shutdown();

// The launcher's NES bindings: keys of four players (eight buttons each), the zapper's two switches (mouse as the
// light gun, crosshair shown) and twelve keys of the optional 3-D camera, in the NES runner's keybinds file. The
// file also carries the runner's gamepad sections, written once when the file is created and never read. Each
// change sets its own lines and leaves the rest of the file as it is. Players 0..3, buttons 0..7, camera controls
// 0..11. Main thread only.
#pragma once
#include <cstdint>

constexpr int kNesButtons = 8;
constexpr int kNesCameraControls = 12;

// Defaults, then the file; a missing file is created, and one without some camera lines gains them.
void kvu_nes_binds_init(const char* path);
int32_t kvu_nes_binds_get(const char* path, int player, int button);
void kvu_nes_binds_set(const char* path, int player, int button, int32_t scancode);
void kvu_nes_binds_reset(const char* path, int player);
void kvu_nes_zapper_get(const char* path, int* mouse, int* crosshair);
void kvu_nes_zapper_set(const char* path, int mouse, int crosshair);
int32_t kvu_nes_camera_bind_get(const char* path, int control);
void kvu_nes_camera_bind_set(const char* path, int control, int32_t scancode);
void kvu_nes_camera_bind_reset(const char* path);

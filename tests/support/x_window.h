// An SDL window on the private X server (x_display.h), seen from the X side: what it shows and its size.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;

namespace vexlan_test {
// A window for Vulkan on the private X server (which must be running), SDL's video on the X11 driver, the validation
// layer on when it is installed (its log's path in *validation_log, "" without it). The driver and the layer stay
// mapped after the loader lets go of them, so that what they keep at exit is named in the leak report. Null when
// SDL cannot make the window (SDL_GetError says why).
SDL_Window* vulkan_window(const char* title, int w, int h, std::string* validation_log);
// What the window shows, as 0xRRGGBB words row after row, read from the X server; empty when it cannot be read.
std::vector<uint32_t> window_pixels(SDL_Window* window, int w, int h);
// Resizes the window and waits until the X server has it; false when the server reports another size.
bool resize_window(SDL_Window* window, int w, int h);
// Calls present until the window shows want(x, y) at every pixel (the X server takes a present a little later and a
// renderer may skip a frame), at most 10 times. "" when it does, else the first pixel that differs the last time.
// Only the bits of mask are compared.
std::string present_until_shown(SDL_Window* window, int w, int h, const std::function<void()>& present,
                                const std::function<uint32_t(int x, int y)>& want, uint32_t mask = 0xFFFFFFu);
}  // namespace vexlan_test

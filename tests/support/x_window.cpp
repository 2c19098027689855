#include "x_window.h"

#include <SDL2/SDL.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "x_display.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names above.
#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vexlan_test {

namespace {
bool x_window(SDL_Window* window, SDL_SysWMinfo* info) {
    SDL_VERSION(&info->version);
    if (!SDL_GetWindowWMInfo(window, info) || info->subsystem != SDL_SYSWM_X11) return false;
    XSync(info->info.x11.display, False);
    return true;
}
}  // namespace

SDL_Window* vulkan_window(const char* title, int w, int h, std::string* validation_log) {
    *validation_log = enable_vulkan_validation();
    for (const char* lib : {"libvulkan_lvp.so", "libVkLayer_khronos_validation.so"}) dlopen(lib, RTLD_NOW | RTLD_NODELETE);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    return SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_VULKAN);
}

std::vector<uint32_t> window_pixels(SDL_Window* window, int w, int h) {
    SDL_SysWMinfo info;
    if (!x_window(window, &info)) return {};
    XImage* image = XGetImage(info.info.x11.display, info.info.x11.window, 0, 0, unsigned(w), unsigned(h), AllPlanes,
                              ZPixmap);
    if (!image) return {};
    std::vector<uint32_t> out(size_t(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) out[size_t(y) * w + x] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return out;
}

bool resize_window(SDL_Window* window, int w, int h) {
    SDL_SetWindowSize(window, w, h);
    SDL_SysWMinfo info;
    if (!x_window(window, &info)) return false;
    XWindowAttributes attributes{};
    XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &attributes);
    return attributes.width == w && attributes.height == h;
}

std::string present_until_shown(SDL_Window* window, int w, int h, const std::function<void()>& present,
                                const std::function<uint32_t(int x, int y)>& want, uint32_t mask) {
    std::string first = "nothing presented";
    for (int attempt = 0; attempt < 10 && !first.empty(); attempt++) {
        present();
        const std::vector<uint32_t> shown = window_pixels(window, w, h);
        if (shown.size() != size_t(w) * h) return "the window cannot be read";
        first.clear();
        for (int y = 0; y < h && first.empty(); y++)
            for (int x = 0; x < w && first.empty(); x++) {
                const uint32_t got = shown[size_t(y) * w + x], expected = want(x, y);
                if ((got & mask) != (expected & mask)) {
                    char text[96];
                    std::snprintf(text, sizeof text, "%d,%d shows %06X, not %06X", x, y, unsigned(got), unsigned(expected));
                    first = text;
                }
            }
    }
    return first;
}

}  // namespace vexlan_test

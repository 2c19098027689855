// The window icon: vexlan.png found beside the program (or the AppImage holding it), decoded to RGBA and set on the
// window. Every failure is silent: the window keeps its default icon.
#include <SDL2/SDL.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/image_read.h"
#include "host/sdl/psx_sdl.h"

namespace fs = std::filesystem;

namespace {

fs::path parent_of_absolute(const char* path) {
    std::error_code ec;
    const fs::path absolute = fs::path(path).is_absolute() ? fs::path(path) : fs::absolute(path, ec);
    return ec ? fs::path() : absolute.parent_path();
}

bool regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

std::string find_icon_png(const char* argv0) {
    fs::path base;
    const char* appimage = std::getenv("APPIMAGE");
    if (appimage && *appimage) base = parent_of_absolute(appimage);
    else if (argv0 && *argv0) base = parent_of_absolute(argv0);
    if (base.empty()) {
        if (char* sdl_base = SDL_GetBasePath()) {
            base = sdl_base;
            SDL_free(sdl_base);
        }
    }
    if (base.empty()) base = ".";
    for (const fs::path& candidate : {base / "assets" / "vexlan.png", base / "vexlan.png", base / ".." / "assets" / "vexlan.png"})
        if (regular_file(candidate)) return candidate.string();
    return std::string();
}

namespace {
struct IconSearch {
    std::mutex lock;
    bool searched = false;
    std::string path;
};
IconSearch s_icon;
}  // namespace

const char* psx_window_icon_path(const char* argv0) {
    const std::lock_guard<std::mutex> hold(s_icon.lock);
    if (!s_icon.searched) s_icon.path = find_icon_png(argv0);
    s_icon.searched = true;
    return s_icon.path.c_str();
}

void psx_window_icon_reset(void) {
    const std::lock_guard<std::mutex> hold(s_icon.lock);
    s_icon.searched = false;
    s_icon.path.clear();
}

void psx_apply_window_icon(void* window, const char* argv0) {
    if (window) psx_set_window_icon_file(window, psx_window_icon_path(argv0));
}

void psx_set_window_icon_file(void* window, const char* path) {
    if (!window || !path || !*path) return;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (!psx_load_rgba_image(path, rgba, &w, &h, nullptr) || w <= 0 || h <= 0) return;
    // Bytes R, G, B, A in memory.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(rgba.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_ABGR8888);
    if (surface) {
        SDL_SetWindowIcon(static_cast<SDL_Window*>(window), surface);
        SDL_FreeSurface(surface);
    }
}

bool psx_load_rgba_image(const char* path, std::vector<uint8_t>& rgba, int* width, int* height, std::string* error) {
    int w = 0, h = 0;
    const char* why = nullptr;
    uint8_t* pixels = image_read_rgba_file(path, kImagePng, &w, &h, &why);
    if (!pixels) {
        if (error) *error = std::string(path) + ": " + (why ? why : "cannot read");
        return false;
    }
    rgba.assign(pixels, pixels + size_t(w) * size_t(h) * 4);
    image_read_free(pixels);
    *width = w;
    *height = h;
    return true;
}

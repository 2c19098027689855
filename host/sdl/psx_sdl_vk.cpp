// The Vulkan renderer's window-system table over SDL2: the loader, the instance extensions and the surface of the
// game window.
#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include "host/sdl/psx_sdl.h"
#include "render/gpu_vk_renderer.h"

namespace {

int vk_load() { return SDL_Vulkan_LoadLibrary(nullptr) == 0 ? 0 : -1; }
void* vk_proc() { return SDL_Vulkan_GetVkGetInstanceProcAddr(); }
int vk_extensions(void* window, unsigned* count, const char** names) {
    return SDL_Vulkan_GetInstanceExtensions(static_cast<SDL_Window*>(window), count, names) ? 0 : -1;
}
int vk_surface(void* window, void* instance, uint64_t* surface) {
    VkSurfaceKHR s{};
    if (!SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(window), static_cast<VkInstance>(instance), &s)) return -1;
    *surface = uint64_t(s);
    return 0;
}
void vk_size(void* window, int* w, int* h) { SDL_Vulkan_GetDrawableSize(static_cast<SDL_Window*>(window), w, h); }
void vk_unload() { SDL_Vulkan_UnloadLibrary(); }

const VkPlatformOps kSdlVk = {vk_load, vk_proc, vk_extensions, vk_surface, vk_size, vk_unload};

}  // namespace

const VkPlatformOps* psx_sdl_vk_platform(void) { return &kSdlVk; }

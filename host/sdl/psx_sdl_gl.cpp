// The OpenGL renderer's window-system table over SDL2: context creation on the game window, swap interval, entry
// point lookup and the swap.
#include <SDL2/SDL.h>

#include "host/host_deadline.h"
#include "host/sdl/psx_sdl.h"
#include "render/gpu_gl_renderer.h"

namespace {

SDL_threadID s_context_creator;

void* gl_create(void* window) {
    s_context_creator = SDL_ThreadID();
    return SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
}
int gl_make_current(void* window, void* context) {
    const int result = SDL_GL_MakeCurrent(static_cast<SDL_Window*>(window), static_cast<SDL_GLContext>(context));
    // SDL keeps per-thread records of the current context that it frees only for threads it started itself: the
    // render thread gives its own back whenever it lets the context go.
    if (!context && SDL_ThreadID() != s_context_creator) SDL_TLSCleanup();
    return result;
}
void gl_destroy(void* context) { SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context)); }
int gl_set_interval(int interval) { return SDL_GL_SetSwapInterval(interval); }
int gl_get_interval(int* interval) {
    *interval = SDL_GL_GetSwapInterval();
    return 0;
}
void* gl_proc(const char* name) { return SDL_GL_GetProcAddress(name); }
const char* gl_error() { return SDL_GetError(); }
void gl_swap(void* window) { SDL_GL_SwapWindow(static_cast<SDL_Window*>(window)); }
void gl_size(void* window, int* w, int* h) { SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(window), w, h); }
void* gl_create_shared(void* window) {
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    void* context = SDL_GL_CreateContext(static_cast<SDL_Window*>(window));
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return context;
}

// Blended presents are paced on the host clock, the same counter the frame pacer uses.
const GlPlatformOps kSdlGl = {gl_create,        gl_make_current,           gl_destroy,         gl_set_interval,
                              gl_get_interval,  gl_proc,                   gl_error,           gl_swap,
                              gl_size,          gl_create_shared,          psx_host_counter,   psx_host_counter_frequency,
                              psx_host_wait_until};

}  // namespace

void psx_sdl_gl_core_attributes(void) {
    // The GL library stays loaded for the whole run: a window closed at the end of a session would otherwise unload
    // the driver, and the next session loads it again.
    static bool pinned;
    if (!pinned) pinned = SDL_GL_LoadLibrary(nullptr) == 0;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
}

const GlPlatformOps* psx_sdl_gl_platform(void) { return &kSdlGl; }

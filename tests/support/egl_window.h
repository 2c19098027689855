// A 640 x 480 pbuffer on an EGL surfaceless display (Mesa's llvmpipe here) as the OpenGL renderer's window, for the
// tests that draw headless. Header only: just the test executables that link EGL include it.
#pragma once
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "render/gpu_gl_renderer.h"

namespace vexlan_test {

inline EGLDisplay s_egl_display = EGL_NO_DISPLAY;
inline EGLSurface s_egl_window = EGL_NO_SURFACE;

// The display, made once; EGL_NO_DISPLAY where the machine has none.
inline EGLDisplay egl_display() {
    if (s_egl_display != EGL_NO_DISPLAY) return s_egl_display;
    auto get_platform_display =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!get_platform_display) return EGL_NO_DISPLAY;
    EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    s_egl_display = d;
    return d;
}

// The platform table's context operations: a 3.3 core context over a new pbuffer "window".
inline void* egl_create(void*) {
    EGLDisplay d = egl_display();
    if (d == EGL_NO_DISPLAY || !eglBindAPI(EGL_OPENGL_API)) return nullptr;
    const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                   EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config;
    EGLint configs = 0;
    if (!eglChooseConfig(d, config_attrs, &config, 1, &configs) || configs < 1) return nullptr;
    const EGLint size[] = {EGL_WIDTH, 640, EGL_HEIGHT, 480, EGL_NONE};
    s_egl_window = eglCreatePbufferSurface(d, config, size);
    const EGLint attrs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext c = eglCreateContext(d, config, EGL_NO_CONTEXT, attrs);
    return c == EGL_NO_CONTEXT ? nullptr : c;
}
// A null context releases the current one from the calling thread (the render thread hands the context on so).
inline int egl_make_current(void*, void* c) {
    const bool ok = c ? eglMakeCurrent(egl_display(), s_egl_window, s_egl_window, c)
                      : eglMakeCurrent(egl_display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    return ok ? 0 : -1;
}
inline void egl_destroy(void* c) {
    eglMakeCurrent(egl_display(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(egl_display(), c);
    eglDestroySurface(egl_display(), s_egl_window);
    s_egl_window = EGL_NO_SURFACE;
}

// The renderer's platform table over the pbuffer: no swap interval to set or read, a 640 x 480 drawable, the
// renderer's own clock; `swap` sees every present.
inline int egl_no_interval(int) { return -1; }
inline int egl_no_interval_query(int*) { return -1; }
inline void* egl_proc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
inline const char* egl_error_text() { return "EGL"; }
inline void egl_drawable_size(void*, int* w, int* h) { *w = 640, *h = 480; }
inline GlPlatformOps egl_platform(void (*swap)(void*)) {
    return {egl_create, egl_make_current, egl_destroy, egl_no_interval,   egl_no_interval_query,
            egl_proc,   egl_error_text,   swap,        egl_drawable_size, nullptr,
            nullptr,    nullptr,          nullptr};
}

}  // namespace vexlan_test

// The overlay compiler backend: gcc or tcc, from the configuration, PSX_OVERLAY_BACKEND and the toolchain found.
#include <cstdlib>
#include <cstring>

#include "runtime/overlays/overlay_posix.h"

namespace {

constexpr int32_t kAuto = 0, kGcc = 1, kTcc = 3, kAutoNoGcc = 4;
int32_t s_active = 0;

int32_t code_of(const char* name) {
    if (!name) return kAuto;
    if (std::strcmp(name, "gcc") == 0) return kGcc;
    if (std::strcmp(name, "tcc") == 0) return kTcc;
    if (std::strcmp(name, "auto-no-gcc") == 0) return kAutoNoGcc;
    return kAuto;
}

}  // namespace

extern "C" {

const char* overlay_backend_name(int32_t code) {
    switch (code) {
    case kGcc: return "gcc";
    case kTcc: return "tcc";
    case kAutoNoGcc: return "auto-no-gcc";
    default: return "auto";
    }
}

int32_t overlay_backend_resolve(const char* configured, int32_t gcc_toolchain) {
    int32_t wanted = code_of(configured);
    const char* env = std::getenv("PSX_OVERLAY_BACKEND");
    if (env && *env && (std::strcmp(env, "auto") == 0 || code_of(env) != kAuto)) wanted = code_of(env);
    int32_t effective;
    if (wanted == kGcc) effective = kGcc;
    else if (wanted == kTcc || wanted == kAutoNoGcc) effective = kTcc;
    else effective = gcc_toolchain ? kGcc : kTcc;
    s_active = effective;
    return effective;
}

int32_t overlay_backend_active(void) { return s_active; }

}  // extern "C"

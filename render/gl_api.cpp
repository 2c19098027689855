#include "render/gl_api.h"

#include <cstdio>

namespace vgl {
#define VGL_DEFINE(type, name) type name = nullptr;
VGL_REQUIRED(VGL_DEFINE)
VGL_OPTIONAL(VGL_DEFINE)
#undef VGL_DEFINE

int load(void* (*get_proc_address)(const char* name)) {
    int missing = 0;
#define VGL_LOOKUP_REQUIRED(type, name)                                    \
    name = reinterpret_cast<type>(get_proc_address(#name));                \
    if (!name) {                                                           \
        std::printf("vexlan: GL entry point %s missing\n", #name);         \
        missing++;                                                         \
    }
#define VGL_LOOKUP_OPTIONAL(type, name) name = reinterpret_cast<type>(get_proc_address(#name));
    VGL_REQUIRED(VGL_LOOKUP_REQUIRED)
    VGL_OPTIONAL(VGL_LOOKUP_OPTIONAL)
#undef VGL_LOOKUP_REQUIRED
#undef VGL_LOOKUP_OPTIONAL
    return missing;
}
}  // namespace vgl

// The code provider: the operation table through which the runtime reaches the overlay compiler driver.
#include "runtime/overlays/code_provider.h"

#include "runtime/overlays/autocompile.h"
#include "runtime/overlays/overlay_posix.h"

namespace {
const PSXCodeProvider kGccProvider = {"gcc", autocompile_configured, autocompile_request, autocompile_busy,
                                      autocompile_poll_main};
}

extern "C" void code_provider_init(const char* backend_name, int32_t compiler_found) {
    overlay_backend_resolve(backend_name, compiler_found);
}
extern "C" const PSXCodeProvider* code_provider_active(void) { return &kGccProvider; }

// Retail-BIOS modules are not built yet: no dump has a module, and asking for one is refused.
#include <cstdio>

#include "launch/launch_bios.h"
#include "runtime/not_available.h"

int psx_bios_module_supported(const char*) { return 0; }
const char* psx_bios_module_known_id(uint32_t, uint32_t) { return nullptr; }
int psx_bios_module_is_cached(const char*, const char*) { return 0; }
const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char*, int, char* error,
                                              size_t error_size) {
    psx_not_available("retail BIOS modules");
    if (error && error_size)
        std::snprintf(error, error_size, "%s: retail BIOS modules are not available in this build",
                      bios_path ? bios_path : "(no BIOS)");
    return nullptr;
}

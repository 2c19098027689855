// Stand-in for retail-BIOS native modules until their builder lands: nothing can be built here, so every retail dump
// needs a backend linked into the build.
#include <cstddef>
#include <cstdint>

#include "runtime/bios/bios_registry.h"
#include "test_support.h"

VEXLAN_FAKE int psx_bios_module_supported(const char*) { return 0; }
VEXLAN_FAKE const char* psx_bios_module_known_id(uint32_t, uint32_t) { return nullptr; }
VEXLAN_FAKE int psx_bios_module_is_cached(const char*, const char*) { return 0; }
VEXLAN_FAKE const PsxBiosBackend* psx_bios_module_acquire(const char*, const char*, int, char* error, size_t size) {
    if (error && size) error[0] = 0;
    return nullptr;
}

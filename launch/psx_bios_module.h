// Retail-BIOS native modules: a player's own BIOS dump translated once by the builder in overlay_toolchain/ beside
// the executable into a shared library, cached under cache/bios/, loaded, checked against this executable and
// registered as a BIOS backend. The functions launch validation asks (supported, known id, cached, acquire) are
// declared in launch/launch_bios.h.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/bios/bios_registry.h"

constexpr uint32_t kBiosModuleAbiTag = 2;
constexpr int kBiosModuleFlavor = 0;

// The second table a module receives besides the overlay callbacks: 192 bytes, a size, a zero, then 23 pointers.
struct PsxBiosModuleHostTable {
    uint32_t size;
    uint32_t reserved;
    void* entries[23];
};
static_assert(sizeof(PsxBiosModuleHostTable) == 192, "the module host table is a fixed interface");

typedef void (*PsxBiosModuleProgressFn)(void* context, float fraction, const char* text);

// The cache file for a dump: "<exe_dir>/cache/bios/<arch>/bm<abi>_<hash>_f<flavor>/<stem>_<CRC>.so". 1 when it fits.
int psx_bios_module_cache_path(const char* exe_dir, const char* stem, uint32_t crc, char* buffer, size_t size);
// Loads, checks and registers a module file; null with the reason in error.
const PsxBiosBackend* psx_bios_module_load(const char* module_path, char* error, size_t error_size);
void psx_bios_module_set_progress(PsxBiosModuleProgressFn callback, void* context);
const char* psx_bios_module_last_message();
void psx_bios_module_fill_callbacks(PsxBiosModuleHostTable* table);
// The generator hash modules must carry: the overlay loader's code-generation hash.
uint32_t psx_bios_module_codegen_hash_expected();

// The registry of BIOS backends and the two dispatch entries that forward to the active one.
#include "runtime/bios/bios_registry.h"

#include <cstring>

#include "runtime/bios/bios_hle.h"
#include "runtime/exec/dispatch.h"

extern "C" {
const PsxBiosBackend* psx_bios_registry[PSX_BIOS_REGISTRY_MAX];
uint32_t psx_bios_registry_count;
const PsxBiosBackend* psx_bios_active;
PsxBiosImage psx_bios_image;
const PsxKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
const PsxKernelPatchRange* psx_bios_kernel_patch_ranges;
uint32_t psx_bios_kernel_patch_range_count;

const PsxBiosBackend* const psx_bios_builtin_registry[] = {&OpenBIOS_psx_bios_backend};
const uint32_t psx_bios_builtin_registry_count =
    sizeof(psx_bios_builtin_registry) / sizeof(psx_bios_builtin_registry[0]);
}

namespace {

bool s_seeded;

int append(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i] == backend) return 1;
    if (psx_bios_registry_count >= PSX_BIOS_REGISTRY_MAX) return 0;
    psx_bios_registry[psx_bios_registry_count++] = backend;
    return 1;
}

void seed() {
    if (s_seeded) return;
    s_seeded = true;
    for (uint32_t i = 0; i < psx_bios_builtin_registry_count; i++) append(psx_bios_builtin_registry[i]);
}

// The built-in backends are in the registry before main runs.
[[maybe_unused]] const bool s_seed_at_startup = (seed(), true);

}  // namespace

extern "C" int psx_bios_register(const PsxBiosBackend* backend) {
    seed();
    return append(backend);
}

extern "C" uint32_t psx_bios_registry_seeded_count(void) {
    seed();
    return psx_bios_registry_count;
}

extern "C" const PsxBiosBackend* psx_bios_find(const char* id) {
    seed();
    if (!id) return nullptr;
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const char* image_id = psx_bios_registry[i]->image->image_id;
        if (image_id && std::strcmp(image_id, id) == 0) return psx_bios_registry[i];
    }
    return nullptr;
}

extern "C" const PsxBiosBackend* psx_bios_find_image(uint64_t size, uint32_t crc32) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; i++) {
        const PsxBiosImage* image = psx_bios_registry[i]->image;
        if (image->size == size && image->crc32 == crc32) return psx_bios_registry[i];
    }
    return nullptr;
}

extern "C" const PsxBiosBackend* psx_bios_bundled(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (psx_bios_registry[i]->image->bundled) return psx_bios_registry[i];
    return nullptr;
}

extern "C" int psx_bios_has_selectable(void) {
    seed();
    for (uint32_t i = 0; i < psx_bios_registry_count; i++)
        if (!psx_bios_registry[i]->image->bundled) return 1;
    return 0;
}

extern "C" int psx_bios_activate(const PsxBiosBackend* backend) {
    if (!backend || !backend->image) return 0;
    psx_bios_active = backend;
    psx_bios_image = *backend->image;
    psx_bios_kernel_bodies = backend->kernel_bodies;
    psx_bios_kernel_body_count = backend->kernel_body_count;
    psx_bios_kernel_patch_ranges = backend->kernel_patch_ranges;
    psx_bios_kernel_patch_range_count = backend->kernel_patch_range_count;
    // A new BIOS starts without high-level emulation; the frontend applies its plan afterwards.
    psx_bios_hle_configure(0, 0);
    return 1;
}

extern "C" void psx_dispatch(CPUState* cpu, uint32_t pc) {
    const PsxBiosBackend* backend = psx_bios_active;
    if (backend && backend->dispatch) backend->dispatch(cpu, pc);
}

extern "C" void psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) {
    const PsxBiosBackend* backend = psx_bios_active;
    if (backend && backend->dispatch_call) backend->dispatch_call(cpu, pc, ret);
}

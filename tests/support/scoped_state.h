// Process-wide state a test changes, put back as it found it when the test ends: a test binary runs every case in
// one process, so what one case leaves behind is what the next one starts from.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/bios/bios_registry.h"

namespace vexlan_test {

// A global variable's value, restored at the end of the scope (optionally set to a new value for the scope).
template <typename T>
class Restore {
public:
    explicit Restore(T& value) : value_(value), saved_(value) {}
    Restore(T& value, T now) : Restore(value) { value_ = now; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    ~Restore() { value_ = saved_; }

private:
    T& value_;
    T saved_;
};

// An environment variable as it was (set or unset), put back at the end of the scope; optionally set (a null value:
// unset) for the scope.
class ScopedEnv {
public:
    explicit ScopedEnv(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) {
            had_ = true;
            saved_ = v;
        }
    }
    ScopedEnv(const char* name, const char* now) : ScopedEnv(name) {
        if (now)
            setenv(name, now, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        if (had_)
            setenv(name_.c_str(), saved_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_, saved_;
    bool had_ = false;
};

// The BIOS backend registry and the active backend with the copies of its fields.
// Backends a case registers (a module it loaded, one that lives in its fixture) leave the registry with it; the
// loaded libraries themselves stay open, as they do in the product.
class BiosRegistryRestore {
public:
    BiosRegistryRestore()
        : count_(psx_bios_registry_count),
          active_(psx_bios_active),
          image_(psx_bios_image),
          bodies_(psx_bios_kernel_bodies),
          body_count_(psx_bios_kernel_body_count),
          patches_(psx_bios_kernel_patch_ranges),
          patch_count_(psx_bios_kernel_patch_range_count) {
        std::memcpy(registry_, psx_bios_registry, sizeof registry_);
    }
    BiosRegistryRestore(const BiosRegistryRestore&) = delete;
    BiosRegistryRestore& operator=(const BiosRegistryRestore&) = delete;
    ~BiosRegistryRestore() { restore(); }
    // Puts the saved registry back now (the scope may do it again).
    void restore() const {
        std::memcpy(psx_bios_registry, registry_, sizeof registry_);
        psx_bios_registry_count = count_;
        psx_bios_active = active_;
        psx_bios_image = image_;
        psx_bios_kernel_bodies = bodies_;
        psx_bios_kernel_body_count = body_count_;
        psx_bios_kernel_patch_ranges = patches_;
        psx_bios_kernel_patch_range_count = patch_count_;
    }

private:
    const PsxBiosBackend* registry_[PSX_BIOS_REGISTRY_MAX];
    uint32_t count_;
    const PsxBiosBackend* active_;
    PsxBiosImage image_;
    const PsxKernelBody* bodies_;
    uint32_t body_count_;
    const PsxKernelPatchRange* patches_;
    uint32_t patch_count_;
};

}  // namespace vexlan_test

// The guest-function override table and the dispatcher hook that consults it.
#include "runtime/exec/func_override.h"

#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr int kRegRa = 31;

struct Override {
    char name[FUNC_OVERRIDE_NAME_BYTES];
    uint32_t address;
    FuncOverrideCallback callback;
    FuncOverrideWrapper wrapper;
    void* wrapper_user;
    uint64_t hits;
    uint64_t guard_mismatches;
    uint32_t guard[FUNC_OVERRIDE_MAX_GUARD];
    uint32_t guard_count;
    uint32_t package_armed;
    int32_t cycle_cost;
};

struct OverrideState {
    Override entries[FUNC_OVERRIDE_MAX];
    uint32_t count;
    uint32_t running;  // physical address of the override now running
    uint32_t bypass;   // physical address whose next dispatch runs the guest function itself
};
OverrideState s_fo;

int add_entry(const char* name, uint32_t address, FuncOverrideCallback callback, const uint32_t* guard,
              uint32_t count, int32_t cost, bool package, FuncOverrideWrapper wrapper, void* user) {
    const uint32_t phys = address & kPhysMask;
    if (callback == nullptr || phys == 0 || cost < -1 || count > FUNC_OVERRIDE_MAX_GUARD ||
        (count > 0 && guard == nullptr))
        return FUNC_OVERRIDE_INVALID;
    for (uint32_t i = 0; i < s_fo.count; ++i)
        if (s_fo.entries[i].address == phys) return FUNC_OVERRIDE_DUPLICATE;
    if (s_fo.count >= FUNC_OVERRIDE_MAX) return FUNC_OVERRIDE_FULL;
    Override& e = s_fo.entries[s_fo.count++];
    e = Override{};
    if (name != nullptr) {
        std::strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = '\0';
    }
    e.address = phys;
    e.callback = callback;
    e.wrapper = wrapper;
    e.wrapper_user = user;
    for (uint32_t i = 0; i < count; ++i) e.guard[i] = guard[i];
    e.guard_count = count;
    e.package_armed = package ? 1u : 0u;
    e.cycle_cost = cost;
    return FUNC_OVERRIDE_ADDED;
}

int override_hook(CPUState* cpu, uint32_t phys) {
    Override* e = nullptr;
    for (uint32_t i = 0; i < s_fo.count && e == nullptr; ++i)
        if (s_fo.entries[i].address == phys) e = &s_fo.entries[i];
    if (e == nullptr) return 0;
    if (phys == s_fo.bypass) {
        s_fo.bypass = 0;
        return 0;
    }
    for (uint32_t i = 0; i < e->guard_count; ++i) {
        if (psx_peek_word_untraced((phys | 0x80000000u) + 4u * i) != e->guard[i]) {
            e->guard_mismatches++;
            return 0;
        }
    }
    const uint32_t outer = s_fo.running;
    s_fo.running = phys;
    e->hits++;
    const int result = e->wrapper ? e->wrapper(cpu, e->callback, e->wrapper_user) : e->callback(cpu);
    s_fo.running = outer;
    if (result == 0) return 0;
    if (e->cycle_cost > 0) psx_advance_cycles(static_cast<uint32_t>(e->cycle_cost));
    return 1;
}

}  // namespace

extern "C" int func_override_add(const char* name, uint32_t address, FuncOverrideCallback callback, int32_t cost) {
    return add_entry(name, address, callback, nullptr, 0, cost, false, nullptr, nullptr);
}

extern "C" int func_override_add_guarded(const char* name, uint32_t address, FuncOverrideCallback callback,
                                         const uint32_t* guard, uint32_t count, int32_t cost) {
    if (count == 0) return FUNC_OVERRIDE_INVALID;
    return add_entry(name, address, callback, guard, count, cost, false, nullptr, nullptr);
}

extern "C" int func_override_add_package(const char* name, uint32_t address, FuncOverrideCallback callback,
                                         const uint32_t* guard, uint32_t count, int32_t cost) {
    // A count of 0 ignores the guard pointer.
    return add_entry(name, address, callback, count ? guard : nullptr, count, cost, true, nullptr, nullptr);
}

extern "C" int func_override_add_package_scoped(const char* name, uint32_t address, FuncOverrideCallback callback,
                                                const uint32_t* guard, uint32_t count, int32_t cost,
                                                FuncOverrideWrapper wrapper, void* user) {
    if (wrapper == nullptr || user == nullptr) return FUNC_OVERRIDE_INVALID;
    return add_entry(name, address, callback, count ? guard : nullptr, count, cost, true, wrapper, user);
}

extern "C" void func_override_install(void) { g_psx_func_override_hook = s_fo.count > 0 ? override_hook : nullptr; }

extern "C" uint32_t func_override_reset_package_armed(void) {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < s_fo.count; ++i)
        if (!s_fo.entries[i].package_armed) s_fo.entries[kept++] = s_fo.entries[i];
    const uint32_t removed = s_fo.count - kept;
    s_fo.count = kept;
    if (removed > 0) {
        s_fo.running = 0;
        s_fo.bypass = 0;
        func_override_install();
    }
    return removed;
}

extern "C" uint32_t func_override_active(void) { return s_fo.running; }

extern "C" void func_override_guest_call(CPUState* cpu, uint32_t target, uint32_t ret) {
    const uint32_t saved_ra = cpu->gpr[kRegRa];
    cpu->gpr[kRegRa] = ret;
    psx_dispatch_call(cpu, target, ret);
    cpu->gpr[kRegRa] = saved_ra;
}

extern "C" void func_override_call_original(CPUState* cpu) {
    if (s_fo.running == 0) return;
    const uint32_t saved_bypass = s_fo.bypass;
    const uint32_t ra = cpu->gpr[kRegRa];
    s_fo.bypass = s_fo.running;
    psx_dispatch_call(cpu, s_fo.running | 0x80000000u, ra);
    cpu->gpr[kRegRa] = ra;
    s_fo.bypass = saved_bypass;
}

extern "C" uint32_t func_override_count(void) { return s_fo.count; }

extern "C" int func_override_get_ex(uint32_t index, char* name, size_t size, uint32_t* address, uint64_t* hits,
                                    uint64_t* mismatches, uint32_t* guard_count, int32_t* cost) {
    if (index >= s_fo.count) return 0;
    const Override& e = s_fo.entries[index];
    if (name != nullptr && size > 0) {
        std::strncpy(name, e.name, size - 1);
        name[size - 1] = '\0';
    }
    if (address) *address = e.address;
    if (hits) *hits = e.hits;
    if (mismatches) *mismatches = e.guard_mismatches;
    if (guard_count) *guard_count = e.guard_count;
    if (cost) *cost = e.cycle_cost;
    return 1;
}

extern "C" int func_override_get(uint32_t index, char* name, size_t size, uint32_t* address, uint64_t* hits) {
    return func_override_get_ex(index, name, size, address, hits, nullptr, nullptr, nullptr);
}

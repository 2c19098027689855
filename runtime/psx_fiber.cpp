// Guest-thread fibers over the POSIX user-context functions.
#include "runtime/psx_fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VEXLAN_FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXLAN_FIBER_ASAN 1
#endif
#endif
#ifdef VEXLAN_FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

struct PsxFiber {
    ucontext_t context;  // saved while the fiber is switched out; no successor context
    void* mapping;       // the stack mapping (guard page first); null for the converted thread
    size_t mapping_bytes;
    size_t stack_bytes;  // usable stack above the guard page
    PsxFiberEntry entry;
    void* argument;
    // The stack as the sanitizer must be told about it on a switch to this fiber. For the converted thread it is
    // learned from the sanitizer the first time another fiber starts running after it.
    const void* sanitizer_bottom;
    size_t sanitizer_size;
};

namespace {

struct FiberState {
    PsxFiber* current;
    PsxFiber* previous;  // the fiber that made the latest switch, whose stack the sanitizer reports on arrival
    unsigned long long switches;
};
FiberState s_fiber;

size_t page_bytes() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? size_t(page) : 4096u;
}

// Called on the fiber that just started running: completes the sanitizer's stack switch and records the bounds of
// the stack we came from when that was the converted thread (fibers with their own stack already know theirs).
void arrived() {
#ifdef VEXLAN_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    PsxFiber* from = s_fiber.previous;
    if (from && !from->mapping) {
        from->sanitizer_bottom = bottom;
        from->sanitizer_size = size;
    }
#endif
}

// makecontext passes only int arguments: the record's address arrives in two halves.
void trampoline(unsigned int high, unsigned int low) {
    arrived();
    PsxFiber* self = reinterpret_cast<PsxFiber*>((uintptr_t(high) << 32) | uintptr_t(low));
    self->entry(self->argument);
    std::fprintf(stderr, "psx_fiber: entry function returned\n");
    std::abort();
}

}  // namespace

extern "C" PsxFiber* psx_fiber_convert_thread(void) {
    if (s_fiber.current) return s_fiber.current;
    PsxFiber* fiber = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!fiber) return nullptr;
    s_fiber.current = fiber;
    return fiber;
}

extern "C" PsxFiber* psx_fiber_current(void) { return s_fiber.current; }

extern "C" PsxFiber* psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void* argument) {
    if (!entry) return nullptr;
    if (stack_bytes < PSX_FIBER_MIN_STACK_BYTES) stack_bytes = PSX_FIBER_MIN_STACK_BYTES;
    const size_t page = page_bytes();
    stack_bytes = (stack_bytes + page - 1) / page * page;
    PsxFiber* fiber = static_cast<PsxFiber*>(std::calloc(1, sizeof(PsxFiber)));
    if (!fiber) return nullptr;
    // The lowest page stays inaccessible, so a guest thread that overruns its stack faults instead of corrupting
    // whatever lies below it.
    const size_t mapping_bytes = stack_bytes + page;
    void* mapping = mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        std::free(fiber);
        return nullptr;
    }
    if (mprotect(mapping, page, PROT_NONE) != 0 || getcontext(&fiber->context) != 0) {
        munmap(mapping, mapping_bytes);
        std::free(fiber);
        return nullptr;
    }
    fiber->mapping = mapping;
    fiber->mapping_bytes = mapping_bytes;
    fiber->stack_bytes = stack_bytes;
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->sanitizer_bottom = static_cast<char*>(mapping) + page;
    fiber->sanitizer_size = stack_bytes;
    fiber->context.uc_stack.ss_sp = static_cast<char*>(mapping) + page;
    fiber->context.uc_stack.ss_size = stack_bytes;
    fiber->context.uc_link = nullptr;
    const uintptr_t address = reinterpret_cast<uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(trampoline), 2, unsigned(address >> 32),
                unsigned(address & 0xFFFFFFFFu));
    return fiber;
}

extern "C" void psx_fiber_switch(PsxFiber* fiber) {
    if (!fiber || fiber == s_fiber.current) return;
    PsxFiber* from = s_fiber.current ? s_fiber.current : psx_fiber_convert_thread();
    if (!from) return;
    // Current before the swap: code starting on the target sees itself as the current fiber.
    s_fiber.current = fiber;
    s_fiber.previous = from;
    s_fiber.switches++;
#ifdef VEXLAN_FIBER_ASAN
    void* fake_stack = nullptr;
    __sanitizer_start_switch_fiber(&fake_stack, fiber->sanitizer_bottom, fiber->sanitizer_size);
#endif
    const int failed = swapcontext(&from->context, &fiber->context);
#ifdef VEXLAN_FIBER_ASAN
    const void* bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(fake_stack, &bottom, &size);
    PsxFiber* came_from = failed ? nullptr : s_fiber.previous;
    if (came_from && !came_from->mapping) {
        came_from->sanitizer_bottom = bottom;
        came_from->sanitizer_size = size;
    }
#endif
    if (failed) s_fiber.current = from;
}

extern "C" void psx_fiber_destroy(PsxFiber* fiber) {
    // The running fiber's stack is the one this call runs on.
    if (!fiber || fiber == s_fiber.current) return;
    if (s_fiber.previous == fiber) s_fiber.previous = nullptr;
    if (fiber->mapping) {
#ifdef VEXLAN_FIBER_ASAN
        // Stack redzones left poisoned would be inherited by whatever is mapped here next.
        __asan_unpoison_memory_region(fiber->mapping, fiber->mapping_bytes);
#endif
        munmap(fiber->mapping, fiber->mapping_bytes);
    }
    std::free(fiber);
}

extern "C" size_t psx_fiber_stack_bytes(const PsxFiber* fiber) { return fiber ? fiber->stack_bytes : 0; }

extern "C" unsigned long long psx_fiber_switch_count(void) { return s_fiber.switches; }

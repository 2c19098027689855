// BIOS high-level emulation: the plan, the configuration against the active image, and the dispatcher hook.
#include "runtime/bios/bios_hle.h"

#include <cstdio>
#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/psx_cycles.h"

extern "C" int fntrace_is_game_started(void);

namespace {

constexpr int kRegV0 = 2, kRegA0 = 4, kRegT1 = 9, kRegRa = 31;
constexpr int32_t kPhaseHostCall = 3;  // guest function called from host code

// Kernel words (uncached) and the event control block layout the kernel keeps there.
constexpr uint32_t kKernelPcbPtr = 0xA0000108u;
constexpr uint32_t kKernelEvcbBase = 0xA0000120u;
constexpr uint32_t kKernelEvcbSize = 0xA0000124u;
constexpr uint32_t kEvcbBytes = 28, kEvcbMaxCount = 4096;
constexpr uint32_t kEvcbClass = 0, kEvcbStatus = 4, kEvcbSpec = 8, kEvcbMode = 12, kEvcbHandler = 16;
constexpr uint32_t kStatusFree = 0, kStatusDisabled = 0x1000, kStatusEnabled = 0x2000, kStatusReady = 0x4000;
constexpr uint32_t kModeCall = 0x1000, kModeMark = 0x2000;
constexpr uint32_t kEventHandleTag = 0xF1000000u;

enum BFunction : uint32_t {
    kDeliverEvent = 7,
    kOpenEvent = 8,
    kCloseEvent = 9,
    kTestEvent = 11,
    kEnableEvent = 12,
    kDisableEvent = 13,
};

constexpr uint32_t kRingMask = PSX_HLE_RING_SIZE - 1;
constexpr uint32_t kRingFoldWindow = 8;
static_assert((PSX_HLE_RING_SIZE & kRingMask) == 0, "the ring slot is the sequence modulo a power of two");

struct BiosHleState {
    int call_hle_on;
    int boot_skip_on;
    int shell_skipped;  // the shell is skipped at most once per configuration
};
BiosHleState s_hle;

struct HleRing {
    PSXHleRingEntry entries[PSX_HLE_RING_SIZE];
    uint64_t next_seq;
};
HleRing s_ring;

const PsxBiosImage* active_image() { return psx_bios_active ? psx_bios_active->image : nullptr; }

bool in_main_ram(uint32_t address) {
    const uint32_t segment = address >> 29;  // KUSEG, KSEG0 or KSEG1
    return (segment == 0 || segment == 4 || segment == 5) && (address & 0x1FFFFFFFu) < g_psx_ram_size;
}

uint32_t current_tcb(CPUState* cpu) {
    const uint32_t pcb = cpu->read_word(kKernelPcbPtr);
    return in_main_ram(pcb) ? cpu->read_word(pcb) : 0;
}

bool same_call(const PSXHleRingEntry& a, const PSXHleRingEntry& b) {
    return a.vector == b.vector && a.function == b.function && a.route == b.route && a.a0 == b.a0 && a.a1 == b.a1 &&
           a.a2 == b.a2 && a.a3 == b.a3 && a.ra == b.ra && a.v0 == b.v0 && a.tcb == b.tcb &&
           a.in_exception == b.in_exception;
}

void ring_record(CPUState* cpu, uint32_t vector, uint32_t function, uint32_t v0, uint8_t route) {
    PSXHleRingEntry call{};
    call.vector = vector;
    call.function = function;
    call.a0 = cpu->gpr[kRegA0];
    call.a1 = cpu->gpr[kRegA0 + 1];
    call.a2 = cpu->gpr[kRegA0 + 2];
    call.a3 = cpu->gpr[kRegA0 + 3];
    call.ra = cpu->gpr[kRegRa];
    call.v0 = v0;
    call.tcb = current_tcb(cpu);
    call.route = route;
    call.in_exception = psx_get_in_exception() != 0 ? 1 : 0;
    const uint64_t now = psx_get_cycle_count();
    const uint64_t newest = s_ring.next_seq;
    for (uint64_t back = 1; back <= kRingFoldWindow && back <= newest; back++) {
        PSXHleRingEntry& seen = s_ring.entries[(newest - back) & kRingMask];
        if (same_call(seen, call)) {
            seen.repeat++;
            seen.last_cycle = now;
            return;
        }
    }
    call.seq = newest;
    call.first_cycle = now;
    call.last_cycle = now;
    call.repeat = 1;
    s_ring.entries[newest & kRingMask] = call;
    s_ring.next_seq = newest + 1;
}

// The kernel's EvCB array as the guest currently describes it; count 0 when it is unusable.
struct EvcbArray {
    uint32_t base;
    uint32_t count;
};

EvcbArray evcb_array(CPUState* cpu) {
    const uint32_t base = cpu->read_word(kKernelEvcbBase);
    const uint32_t count = cpu->read_word(kKernelEvcbSize) / kEvcbBytes;
    if (base == 0 || count == 0 || count > kEvcbMaxCount) return {base, 0};
    return {base, count};
}

uint32_t evcb_word(CPUState* cpu, const EvcbArray& array, uint32_t index, uint32_t field) {
    return cpu->read_word(array.base + kEvcbBytes * index + field);
}

void set_evcb_word(CPUState* cpu, const EvcbArray& array, uint32_t index, uint32_t field, uint32_t value) {
    cpu->write_word(array.base + kEvcbBytes * index + field, value);
}

// The handler runs as a guest call that returns to the image's DeliverEvent return address.
void call_event_handler(CPUState* cpu, uint32_t handler, uint32_t ret) {
    const uint32_t saved_ra = cpu->gpr[kRegRa];
    const int32_t saved_phase = g_exec_phase;
    cpu->gpr[kRegRa] = ret;
    g_exec_phase = kPhaseHostCall;
    psx_dispatch_call(cpu, handler, ret);
    g_exec_phase = saved_phase;
    cpu->gpr[kRegRa] = saved_ra;
}

// One event function on the EvCB array: false when the BIOS should run it instead. Sets v0 and the cost.
bool emulate_event_function(CPUState* cpu, const EvcbArray& array, uint32_t function, uint32_t* v0,
                            uint32_t* cost) {
    const uint32_t a0 = cpu->gpr[kRegA0], a1 = cpu->gpr[kRegA0 + 1];
    const uint32_t n = array.count;
    switch (function) {
    case kDeliverEvent: {
        const uint32_t ret = active_image()->deliver_event_ret;
        for (uint32_t i = 0; i < n; i++) {
            if (evcb_word(cpu, array, i, kEvcbStatus) != kStatusEnabled || evcb_word(cpu, array, i, kEvcbClass) != a0 ||
                evcb_word(cpu, array, i, kEvcbSpec) != a1)
                continue;
            const uint32_t mode = evcb_word(cpu, array, i, kEvcbMode);
            if (mode == kModeMark) {
                set_evcb_word(cpu, array, i, kEvcbStatus, kStatusReady);
            } else if (mode == kModeCall) {
                const uint32_t handler = evcb_word(cpu, array, i, kEvcbHandler);
                if (handler != 0) call_event_handler(cpu, handler, ret);
            }
        }
        *v0 = 0;
        *cost = 12 * n + 36;
        return true;
    }
    case kOpenEvent:
        for (uint32_t i = 0; i < n; i++) {
            if (evcb_word(cpu, array, i, kEvcbStatus) != kStatusFree) continue;
            set_evcb_word(cpu, array, i, kEvcbClass, a0);
            set_evcb_word(cpu, array, i, kEvcbSpec, a1);
            set_evcb_word(cpu, array, i, kEvcbMode, cpu->gpr[kRegA0 + 2]);
            set_evcb_word(cpu, array, i, kEvcbHandler, cpu->gpr[kRegA0 + 3]);
            set_evcb_word(cpu, array, i, kEvcbStatus, kStatusDisabled);
            *v0 = kEventHandleTag | i;
            *cost = 6 * (i + 1) + 40;
            return true;
        }
        *v0 = 0xFFFFFFFFu;
        *cost = 6 * n + 40;
        return true;
    default:
        break;
    }
    // The rest name one block by its event handle; one outside the array is left to the BIOS.
    const uint32_t index = a0 & 0xFFFFu;
    if (index >= n) return false;
    const uint32_t status = evcb_word(cpu, array, index, kEvcbStatus);
    switch (function) {
    case kCloseEvent:
        set_evcb_word(cpu, array, index, kEvcbStatus, kStatusFree);
        *v0 = 1;
        *cost = 36;
        return true;
    case kTestEvent:
        *v0 = status == kStatusReady ? 1 : 0;
        if (status == kStatusReady) set_evcb_word(cpu, array, index, kEvcbStatus, kStatusEnabled);
        *cost = 40;
        return true;
    case kEnableEvent:
    case kDisableEvent:
        if (status != kStatusFree)
            set_evcb_word(cpu, array, index, kEvcbStatus, function == kEnableEvent ? kStatusEnabled : kStatusDisabled);
        *v0 = 1;
        *cost = 40;
        return true;
    default:
        return false;
    }
}

int kernel_call(CPUState* cpu, uint32_t vector) {
    const uint32_t function = cpu->gpr[kRegT1];
    if (vector == 0xB0u && s_hle.call_hle_on) {
        const EvcbArray array = evcb_array(cpu);
        uint32_t v0 = 0, cost = 0;
        if (array.count != 0 && emulate_event_function(cpu, array, function, &v0, &cost)) {
            cpu->gpr[kRegV0] = v0;
            psx_cyc_charge(cost);
            ring_record(cpu, vector, function, v0, PSX_HLE_ROUTE_EMULATED);
            return 1;
        }
    }
    ring_record(cpu, vector, function, 0, PSX_HLE_ROUTE_RECORDED);
    return 0;
}

}  // namespace

extern "C" PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHlePlanInput in) {
    PsxBiosHlePlan out{};
    out.call_enabled = (in.call_requested && in.call_supported) ? 1u : 0u;
    out.call_refused = (in.call_requested && !in.call_supported) ? 1u : 0u;
    const bool skip_considered = (in.call_requested && !in.keep_intro) || in.fast_boot;
    if (skip_considered && in.entry_known) {
        out.skip_enabled = in.skip_supported ? 1u : 0u;
        out.skip_refused = in.skip_supported ? 0u : 1u;
    }
    return out;
}

extern "C" PsxDispatchHook psx_bios_hle_configure(int call, int skip) {
    const PsxBiosImage* image = active_image();
    const bool call_anchor = image && image->deliver_event_ret != 0;
    const bool skip_anchor = image && image->shell_entry_phys != 0;
    s_hle.call_hle_on = (call && call_anchor) ? 1 : 0;
    s_hle.boot_skip_on = (skip && skip_anchor) ? 1 : 0;
    s_hle.shell_skipped = 0;
    g_psx_bios_hle_hook = (s_hle.call_hle_on || s_hle.boot_skip_on) ? bios_hle_dispatch : nullptr;
    return g_psx_bios_hle_hook;
}

extern "C" int psx_bios_hle_env_switch(const char* value) {
    if (value == nullptr) return -1;
    return value[0] != '\0' && value[0] != '0' ? 1 : 0;
}

extern "C" void psx_bios_hle_report(PsxBiosHlePlan plan, const char* image_id) {
    if (plan.call_refused)
        std::fprintf(stderr,
                     "vexlan: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay "
                     "LLE\n",
                     image_id);
    if (plan.skip_refused)
        std::fprintf(stderr, "vexlan: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                     image_id);
    std::fprintf(stderr, "vexlan: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                 s_hle.boot_skip_on ? "HLE (shell skipped)" : "LLE (real intro)", image_id);
}

extern "C" int psx_bios_hle_enabled(void) { return s_hle.call_hle_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_hle.boot_skip_on; }
extern "C" int psx_bios_hle_boot_turbo_active(void) { return s_hle.boot_skip_on && !fntrace_is_game_started(); }

extern "C" const char* psx_bios_hle_backend_name(void) {
    return s_hle.call_hle_on ? "HLE (LLE fallback)" : "LLE (rovivoiled BIOS)";
}

extern "C" int bios_hle_dispatch(CPUState* cpu, uint32_t phys) {
    if (phys == 0xA0u || phys == 0xB0u || phys == 0xC0u) return kernel_call(cpu, phys);
    const PsxBiosImage* image = active_image();
    if (image && image->shell_entry_phys != 0 && phys == image->shell_entry_phys && s_hle.boot_skip_on &&
        !s_hle.shell_skipped && !fntrace_is_game_started()) {
        // Returning 0 from the shell's entry hands control straight back to the kernel's boot, which starts the game.
        cpu->gpr[kRegV0] = 0;
        s_hle.shell_skipped = 1;
        ring_record(cpu, phys, 0, 0, PSX_HLE_ROUTE_SHELL_SKIP);
        return 1;
    }
    return 0;
}

extern "C" uint64_t psx_hle_ring_seq(void) { return s_ring.next_seq; }

extern "C" void psx_hle_ring_reset(void) { std::memset(&s_ring, 0, sizeof s_ring); }

extern "C" const PSXHleRingEntry* psx_hle_ring_entry(uint64_t seq) {
    if (seq >= s_ring.next_seq || s_ring.next_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
    return &s_ring.entries[seq & kRingMask];
}

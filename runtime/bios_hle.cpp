// BIOS high-level emulation: the plan, the configuration against the active image, and the dispatcher hook.
#include "runtime/bios_hle.h"

#include "runtime/bios_registry.h"

extern "C" int fntrace_is_game_started(void);

namespace {

constexpr int kRegV0 = 2;

struct BiosHleState {
    int call_hle_on;
    int boot_skip_on;
    int shell_skipped;  // the shell is skipped at most once per configuration
};
BiosHleState s_hle;

const PsxBiosImage* active_image() { return psx_bios_active ? psx_bios_active->image : nullptr; }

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

extern "C" int psx_bios_hle_enabled(void) { return s_hle.call_hle_on; }
extern "C" int psx_bios_hle_boot_skip_enabled(void) { return s_hle.boot_skip_on; }
extern "C" int psx_bios_hle_boot_turbo_active(void) { return s_hle.boot_skip_on && !fntrace_is_game_started(); }

extern "C" const char* psx_bios_hle_backend_name(void) {
    return s_hle.call_hle_on ? "HLE (LLE fallback)" : "LLE (rovivoiled BIOS)";
}

extern "C" int bios_hle_dispatch(CPUState* cpu, uint32_t phys) {
    // Kernel calls through the A0/B0/C0 vectors run in the BIOS for now: the event-function tier falls back to it.
    if (phys == 0xA0u || phys == 0xB0u || phys == 0xC0u) return 0;
    const PsxBiosImage* image = active_image();
    if (image && image->shell_entry_phys != 0 && phys == image->shell_entry_phys && s_hle.boot_skip_on &&
        !s_hle.shell_skipped && !fntrace_is_game_started()) {
        // Returning 0 from the shell's entry hands control straight back to the kernel's boot, which starts the game.
        cpu->gpr[kRegV0] = 0;
        s_hle.shell_skipped = 1;
        return 1;
    }
    return 0;
}

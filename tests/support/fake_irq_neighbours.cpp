// Fakes of what the interrupt controller, the check points and the root counters call in modules that are not
// built yet: the interpreter's flags, mods, netplay, save-state and rewind polls and the debug server (its thread
// events go to the trap spy). They count into vexlan_fake (fake_machine.h); a real module's strong definition
// replaces each one.
#include "fake_machine.h"
#include "fake_spies.h"
#include "runtime/bus/interrupts_deps.h"
#include "test_support.h"

using namespace vexlan_fake;

extern "C" {



// Netplay snapshot and self-check polls.
VEXLAN_FAKE void psx_netplay_poll_snap(CPUState*, uint32_t) { netplay_polls++; }
VEXLAN_FAKE void psx_selfcheck_poll(CPUState*, uint32_t) { selfcheck_polls++; }
VEXLAN_FAKE int32_t psx_selfcheck_enabled(void) { return selfcheck_active; }
VEXLAN_FAKE int32_t psx_selfcheck_resim_active(void) { return selfcheck_resim; }
VEXLAN_FAKE void psx_selfcheck_note_pad(uint32_t, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
VEXLAN_FAKE int32_t psx_selfcheck_mash_override(uint16_t*) { return 0; }
VEXLAN_FAKE int32_t psx_selfcheck_input_locked(void) { return 0; }

// Save states and rewind: the polls count.
VEXLAN_FAKE int32_t g_psx_savestate_pending = 0;
VEXLAN_FAKE void savestate_poll(CPUState*, uint32_t pc) {
    savestate_polls++;
    last_poll_pc = pc;
}
VEXLAN_FAKE void psx_rewind_poll(CPUState*, uint32_t) { rewind_polls++; }
VEXLAN_FAKE int psx_rewind_is_open(void) { return rewind_open; }

// Presentation.
VEXLAN_FAKE int psx_presentation_fast_forward(void) { return fast_forward; }

// Debug server.
VEXLAN_FAKE void debug_server_poll(void) { debug_polls++; }
VEXLAN_FAKE void device_trace_note(uint32_t, int32_t) {}
VEXLAN_FAKE void debug_server_log_restore_event(int32_t, uint32_t, int32_t) {}
VEXLAN_FAKE void debug_server_log_thread_event(int32_t code, CPUState*, uint32_t a, uint32_t b, uint32_t c) {
    traps.thread_events.push_back({code, a, b, c});
}

}  // extern "C"

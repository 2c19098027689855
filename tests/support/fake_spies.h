// What the fakes of not-yet-built subsystems saw, for tests of the code that calls them. A spy only fills while its
// fake is the linked definition: check fake_linked() first, because a real module replaces its fake at link time.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/cpu/cpu_state.h"

namespace vexlan_fake {

struct IrqSpy {
    int checks = 0;                 // psx_check_interrupts
    int checks_at = 0;              // psx_check_interrupts_at
    uint32_t last_check_at = 0;
    void (*on_check_at)(CPUState* cpu, uint32_t resume) = nullptr;
    int entry_checks = 0;           // psx_check_interrupts_dispatch_entry
    uint32_t last_entry_check = 0;
    int arms = 0;                   // psx_irq_arm_compiled_resume_pc
    uint32_t armed_pc = 0;
    int host_call_resets = 0;       // psx_snapshot_host_call_reset
};

struct ThreadEventRecord {
    int32_t code;
    uint32_t a, b, c;
};

struct TrapSpy {
    int unknown_dispatches = 0;  // psx_unknown_dispatch_record: dispatches nothing could run
    uint32_t last_unknown_pc = 0, last_unknown_key = 0;
    int crash_trace_dumps = 0;  // psx_crash_trace_dump
    std::vector<ThreadEventRecord> thread_events;  // debug_server_log_thread_event, in order
};

struct ModSpy {
    std::vector<std::pair<uint32_t, uint32_t>> instructions;  // (pc, word) handed to psx_mod_instruction
};

struct NetplaySpy {
    uint32_t recover_pc = 0;  // what psx_netplay_rb_recover_null_pc proposes once; 0 = nothing
    uint32_t local_view_clears = 0;  // psx_netplay_local_view_clear calls
    int32_t local_view[4] = {};      // what psx_netplay_local_view answers (x, y, width, height); width 0: none
};

// The save-state disc scope, as the CD-ROM drive sets it.
struct CdNeighbourSpy {
    int disc_scope = -1;  // last savestate_set_disc_scope argument; -1 = never called
};

extern IrqSpy irq;
extern CdNeighbourSpy cd;
extern TrapSpy traps;
extern NetplaySpy netplay;
extern ModSpy mod;
extern uint32_t debug_frame;  // the debug server's frame counter, as debug_server_frame_count reports it

// Clears every spy.
void reset_spies();

// True while the named service is still the fake (not a real module's definition).
bool irq_faked();

}  // namespace vexlan_fake

// Defines a fake as a weak alias of vexlan_fake_<name>, so the probes above can tell whether it is still linked.
#define VEXLAN_FAKE_AS(name) __attribute__((weak, alias("vexlan_fake_" #name)))

// Fakes of the debug server for tests that do not link it (the server lives in vexlan_debug, which the product and
// the tests under tests/debug link whole, so its definitions win there): the bus's trace hooks and diagnostic cells,
// the frontend's calls into the server, and the diagnostics not built yet (the fatal halt, the segment-miss and
// unknown-dispatch recorders, the crash trace, the parity trace). Without a debug server the fatal halt ends the
// process with status 1.
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "fake_netplay_start.h"
#include "fake_spies.h"
#include "runtime/cpu/cpu_state.h"
#include "test_support.h"

extern "C" {
VEXLAN_FAKE void psx_fatal_halt(const char* reason) {
    std::fprintf(stderr, "FATAL: %s\n", reason ? reason : "(fatal)");
    std::fflush(nullptr);
    _exit(1);
}

VEXLAN_FAKE void debug_server_wait_if_paused(void) {}

// The frontend's calls: no server starts, and no pad override is ever set.
extern CPUState* debug_cpu_ptr;
VEXLAN_FAKE void debug_server_apply_request(int) {}
VEXLAN_FAKE void debug_server_set_cpu(CPUState* cpu) { debug_cpu_ptr = cpu; }
VEXLAN_FAKE void debug_server_shutdown(void) {}
VEXLAN_FAKE void psx_crash_trace_set_exit_origin(const char*) {}
VEXLAN_FAKE int psx_crash_trace_stop_requested(void) { return 0; }
VEXLAN_FAKE int debug_server_get_input_override(void) { return -1; }
VEXLAN_FAKE int debug_server_get_input_override_port2(void) { return -1; }
VEXLAN_FAKE int debug_server_input_override_active(void) { return 0; }
VEXLAN_FAKE void host_frame_stamp(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void parity_trace_configure_from_env(void) {}

VEXLAN_FAKE void psx_segment_miss_record_kind(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

// Unknown dispatches go to the trap spy; the crash trace keeps no dispatch ring; the parity trace is never armed.
VEXLAN_FAKE void psx_unknown_dispatch_record(uint32_t pc, uint32_t key, uint32_t, uint32_t, uint32_t) {
    vexlan_fake::traps.unknown_dispatches++;
    vexlan_fake::traps.last_unknown_pc = pc;
    vexlan_fake::traps.last_unknown_key = key;
}
VEXLAN_FAKE uint64_t crash_trace_dispatch_seq_get(void) { return 0; }
VEXLAN_FAKE uint32_t crash_trace_dispatch_ring_get(uint64_t) { return 0; }
VEXLAN_FAKE void psx_crash_trace_dump(const char*, int32_t) { vexlan_fake::traps.crash_trace_dumps++; }
VEXLAN_FAKE int32_t parity_trace_is_armed(void) { return 0; }
VEXLAN_FAKE void parity_trace_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t (*)(CPUState*, uint32_t),
                                     CPUState*) {}

// The RAM read watch is off.
VEXLAN_FAKE int32_t g_ram_read_watch_active = 0;
VEXLAN_FAKE uint32_t g_debug_last_store_pc;
VEXLAN_FAKE CPUState* debug_cpu_ptr;
VEXLAN_FAKE void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
VEXLAN_FAKE void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE void card_data_writes_check(uint32_t, uint32_t, uint32_t) {}
VEXLAN_FAKE int32_t card_data_writes_armed(void) { return 0; }

// The sampling profile's view of the debug server and the overlay loader: no native call is ever in progress.
VEXLAN_FAKE uint32_t debug_server_frame_count(void) { return vexlan_fake::debug_frame; }
VEXLAN_FAKE uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0u; }
VEXLAN_FAKE uint32_t overlay_loader_native_inprogress(void) { return 0; }
}

namespace vexlan_fake {
uint32_t debug_frame;
}

// The serial port's memory-card probes: the read summary and the data-landing watch are not kept.
extern "C" {
VEXLAN_FAKE void card_read_summary_record(int, uint8_t, uint16_t, uint8_t, int32_t, const uint8_t*) {}
VEXLAN_FAKE void card_data_writes_arm(uint32_t, int32_t, uint32_t, int32_t) {}
}

// The frontend's heartbeat calls: nothing is kept.
extern "C" {
VEXLAN_FAKE void freeze_heartbeat_start(const char*) {}
VEXLAN_FAKE void freeze_heartbeat_set_paused(int paused) { vexlan_fake::netplay_barrier.heartbeat_paused = paused; }
VEXLAN_FAKE void freeze_heartbeat_set_present_counters(const uint32_t*, const int32_t*) {}
}

// The debug server: tools connect over TCP on the loopback interface, send one JSON request line per connection and
// get one JSON reply object back. Requests run on the emulation thread at its poll points, never on the network
// thread, so every command sees a consistent machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/cpu/cpu_state.h"

extern "C" {
extern uint64_t s_frame_count;  // frontend: guest frames, incremented right after the vblank poll
extern CPUState* debug_cpu_ptr;

// Activation: the request flag (set by the activation plugin, cleared before each session), PSX_DEBUG_SERVER
// ("0" never, "1" always) over it, and the start-up call with the --debug-port value (negative: the port asked last,
// at first the default 4370; 0: any free port, named by the LISTENING line and debug_server_port).
int debug_server_request(int flag);
int debug_server_requested(void);
void debug_server_apply_request(int port);
void debug_server_init(int port);
void debug_server_shutdown(void);
// The port: while running the one bound, else the one the next start asks for.
void debug_server_get_status(int* running, int* port, int* last_error);
// The port the server listens on, 0 while it does not.
int debug_server_port(void);
int debug_server_is_connected(void);

// Runs at most one pending request; emulation thread only.
void debug_server_poll(void);
// Called by the fatal halt before it starts serving: a command that halted never returns, so it is answered here
// with an error naming the reason, and later polls run commands again. Does nothing outside a command.
void debug_server_end_command_at_halt(const char* reason);

// Reply writers: append one line to the reply while a command executes; outside a command they do nothing (0).
int debug_server_send_line(const char* text);
int debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

uint64_t debug_server_get_tcp_stall_ms(void);
uint64_t debug_server_get_tcp_drops(void);

void debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);
uint32_t debug_server_frame_count(void);

// Pad overrides, read by the frontend once per guest frame after the poll: a pad word, or negative for none.
int debug_server_get_input_override(void);
int debug_server_get_input_override_port2(void);
int debug_server_input_override_active(void);
int debug_server_get_axis_override(uint32_t* axes);
int debug_server_get_trigger_override(int* lt, int* rt);
int debug_server_get_host_pad(uint16_t* buttons, uint32_t* axes, uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override(void);
int debug_server_get_pad_connected_override(int index);

// Hooks for code linked with the runtime (nothing in the runtime calls them).
void debug_server_check_watchpoints(void);
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState* cpu);
int debug_server_turbo_enabled(void);
const char* debug_bulk_write(const char* request);
void debug_server_record_frame(void);
int debug_server_note_savestate_loaded(void);
void debug_server_capture_mark(void);
void debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet(void);

// The memory bus's 32-bit RAM read path calls this while g_ram_read_watch_active is set.
extern int32_t g_ram_read_watch_active;
void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value);

// The end of the process: signal handlers and exit hook, the run report psx_last_run_report.json, and the fatal
// halt (never returns; with the server running the process keeps answering requests with the guest stopped).
int psx_crash_trace_install_handlers(void);
// 1 once a stop signal (SIGTERM, SIGINT, SIGUSR1) asked the running session to end; a caller that polls this takes
// over ending the process for the first signal.
int psx_crash_trace_stop_requested(void);
void psx_crash_trace_set_exit_origin(const char* origin);
void psx_crash_trace_dump(const char* reason, int32_t unused);
[[noreturn]] void psx_fatal_halt(const char* reason);
extern const char* g_psx_fatal_reason;
// Copies up to len bytes of scratchpad or main RAM at a guest address; the number copied.
size_t crash_peek_guest(uint32_t addr, uint8_t* dst, size_t len);

// Empty hooks kept for their call sites.
void debug_server_wait_if_paused(void);
void debug_server_trace_mmio_read(uint32_t address, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t address, uint32_t value, uint32_t width);
}

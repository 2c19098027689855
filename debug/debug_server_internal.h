// Shared between the debug server's dispatcher, its I/O thread and the command families.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "debug/debug_server.h"
#include "hw/gpu/gpu.h"

using DebugHandler = void (*)(int id, const char* request);

struct DebugCommand {
    const char* name;
    DebugHandler handler;
};

// Request lines hold at most this many characters; the I/O thread refuses longer ones.
constexpr size_t kDebugRequestMax = 8191;

// One command family's table, terminated by a null name; the dispatcher searches the families in order.
extern const DebugCommand g_debug_exec_commands[];
extern const DebugCommand g_debug_history_commands[];
extern const DebugCommand g_debug_input_commands[];
extern const DebugCommand g_debug_runtime_commands[];
extern const DebugCommand g_debug_device_commands[];
extern const DebugCommand g_debug_bios_commands[];
extern const DebugCommand g_debug_peripheral_commands[];
extern const DebugCommand g_debug_dispatch_commands[];
extern const DebugCommand g_debug_perf_commands[];
extern const DebugCommand g_debug_trace_commands[];
extern const DebugCommand g_debug_profile_commands[];
extern const DebugCommand g_debug_fntrace_commands[];
extern const DebugCommand g_debug_dirty_commands[];
extern const DebugCommand g_debug_wtrace_commands[];
extern const DebugCommand g_debug_iotrace_commands[];
extern const DebugCommand g_debug_probe_commands[];
extern const DebugCommand g_debug_cdrom_commands[];
extern const DebugCommand g_debug_sio_commands[];
extern const DebugCommand g_debug_thread_commands[];
extern const DebugCommand g_debug_gpu_commands[];
extern const DebugCommand g_debug_display_ring_commands[];
extern const DebugCommand g_debug_renderer_commands[];
extern const DebugCommand g_debug_overlay_commands[];
extern const DebugCommand g_debug_pgxp_commands[];
extern const DebugCommand g_debug_widescreen_commands[];
extern const DebugCommand g_debug_render_pass_commands[];
extern const DebugCommand g_debug_host_commands[];
// The families in that order, terminated by a null entry.
extern const DebugCommand* const g_debug_command_families[];

// {"id":N,"ok":false,"error":"text"} with the text escaped.
void debug_reply_error(int id, const char* text);
// Writes a file a tool asked for, published whole: null, or the reason it was not written (the text stays valid
// until the next call). A path whose folder does not exist is refused: a mistyped folder must not leave files in a
// new tree.
const char* debug_write_file(const char* path, const std::string& bytes);
void debug_reply_ok(int id);
// "<feature> is not available in this build", the feature also listed among those asked for (runtime/not_available.h).
void debug_reply_not_built(int id, const char* feature);

// The display ring (display_ring.cpp): the VRAM and display information of recorded frames, entry = frame mod 64.
struct DebugDisplayRingEntry {
    uint64_t frame;
    uint32_t valid;
    GpuDisplayInfo info;
    uint16_t* vram;  // 1024 x 512 words
};
// The per-frame recorder's step: takes frame's display unless a capture mark holds the ring.
void debug_display_ring_record(uint64_t frame);
void debug_display_ring_reset_at_start(void);  // not started: no images, no frame held, no capture mark
bool debug_display_ring_started(void);
const DebugDisplayRingEntry* debug_display_ring_get(uint64_t frame);  // null unless frame is held
void debug_display_ring_span(uint64_t* oldest, uint64_t* newest, int* valid);
// The widened picture of the displayed frame as a PNG (debug_commands_gpu.cpp): null, or the error text.
const char* debug_write_wide_png(const char* path, int* out_width, int* out_height);

// Server-start resets of the command families (watch slots, snapshot slots, rings, overrides, environment).
void debug_exec_reset_at_start(void);
// At shutdown: translated code stores directly again and interpreted dispatches are not watched.
void debug_exec_release_stores(void);
void debug_bios_reset_at_start(void); /* allocates the kernel-walk ring */
void debug_history_reset_at_start(void);
void debug_input_apply_initial_pad_type(void);

// The I/O side: socket, thread and the hand-over of one request at a time (debug_server_io.cpp).
int debug_io_start(int port, int* last_error);  // 1 listening (port 0: on one the system chose); 0 failed, said why
void debug_io_stop(void);
bool debug_io_listening(void);
int debug_io_port(void);  // the bound port, 0 while not listening
// A line that opens an object but is not valid JSON: the I/O thread answers it with *message and never hands it on.
bool debug_io_malformed_request(const char* line, std::string* message);
// The emulation thread's side of the hand-over: take a pending request (true) and hand its reply back.
bool debug_io_take_request(char* out, size_t capacity);
void debug_io_reply_ready(const char* reply, size_t length);
// After a reply was handed back: waits until the I/O thread has sent it (for quit).
void debug_io_wait_reply_sent(void);
uint64_t debug_io_stall_ms(void);
// How long a client waits for the emulation thread before the busy answer (30 s; 0 restores it). For tests.
void debug_io_set_busy_after_ms(int ms);

// Executes one request line as the poll does, collecting the reply; returns the reply text (valid until the next
// call). Used by the poll and by the parser fuzz target.
const char* debug_server_execute(const char* request, size_t* length);

// A stop signal (SIGTERM, SIGINT) taken while the server runs is left to the emulation thread: its poll calls this,
// which stops the server and exits with status 0 when one came (crash_trace.cpp).
void psx_crash_trace_end_if_signalled(void);

// Set by the quit command: the poll stops the server and exits with status 0 once the reply has been sent.
void debug_server_request_quit(void);

// A reply text built in pieces into a fixed budget; ok() is false when the budget could not be allocated, and a
// piece that does not fit is cut at the budget's end.
struct DebugText {
    std::unique_ptr<char[]> buf;
    size_t size = 0, pos = 0;
    explicit DebugText(size_t n) : buf(new (std::nothrow) char[n]), size(n) {
        if (buf) buf[0] = '\0';
    }
    bool ok() const { return bool(buf); }
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (!buf || pos + 1 >= size) return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buf.get() + pos, size - pos, format, args);
        va_end(args);
        if (n > 0) pos = pos + size_t(n) < size ? pos + size_t(n) : size - 1;
    }
};

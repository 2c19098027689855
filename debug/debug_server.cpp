// The debug server's activation, dispatcher and reply buffer. The socket and its I/O thread live in
// debug_server_io.cpp; the commands in the debug_commands_*.cpp families.
#include "debug/debug_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/fn_rings.h"
#include "debug/io_traces.h"
#include "debug/probes.h"
#include "debug/write_traces.h"
#include "runtime/bus/memory_devices.h"
#include "runtime/guest_cycle_profile.h"
#include "runtime/not_available.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_deadline_moves.h"

extern "C" {
CPUState* debug_cpu_ptr;
int32_t g_ram_read_watch_active;
}

namespace {

constexpr int kDefaultPort = 4370;
constexpr size_t kReplyInitial = 65536;
constexpr size_t kReplyLimit = 64u << 20;  // lines that would grow the reply past this are dropped

struct DebugServer {
    int port = kDefaultPort;
    int last_error = 0;
    int request_flag = 0;
    int in_command = 0;
    int command_id = 0;  // the request id of the command executing
    bool quit_requested = false;
    CPUState* cpu = nullptr;
    // The reply of the command being executed; reused from command to command, it only grows.
    char* reply = nullptr;
    size_t reply_len = 0;
    size_t reply_cap = 0;
};
DebugServer s_srv;

DebugHandler find_handler(const char* name) {
    for (const DebugCommand* const* family = g_debug_command_families; *family; family++)
        for (const DebugCommand* c = *family; c->name; c++)
            if (!std::strcmp(c->name, name)) return c->handler;
    return nullptr;
}

bool append_line(const char* text, size_t len) {
    const size_t need = s_srv.reply_len + len + 2;
    if (need > s_srv.reply_cap) {
        size_t cap = s_srv.reply_cap ? s_srv.reply_cap : kReplyInitial;
        while (cap < need) cap *= 2;
        if (cap > kReplyLimit) return false;
        char* grown = static_cast<char*>(std::realloc(s_srv.reply, cap));
        if (!grown) return false;
        s_srv.reply = grown;
        s_srv.reply_cap = cap;
    }
    std::memcpy(s_srv.reply + s_srv.reply_len, text, len);
    s_srv.reply_len += len;
    s_srv.reply[s_srv.reply_len++] = '\n';
    s_srv.reply[s_srv.reply_len] = '\0';
    return true;
}

}  // namespace

const DebugCommand* const g_debug_command_families[] = {
    g_debug_exec_commands,   g_debug_history_commands, g_debug_input_commands,      g_debug_runtime_commands,
    g_debug_device_commands, g_debug_bios_commands,    g_debug_peripheral_commands, g_debug_dispatch_commands,
    g_debug_perf_commands,   g_debug_trace_commands,   g_debug_profile_commands,    g_debug_fntrace_commands,
    g_debug_dirty_commands,  g_debug_wtrace_commands,  g_debug_iotrace_commands,
    g_debug_probe_commands,  g_debug_cdrom_commands,   g_debug_sio_commands,        g_debug_thread_commands,
    g_debug_gpu_commands,    g_debug_display_ring_commands, g_debug_renderer_commands,
    g_debug_overlay_commands, g_debug_pgxp_commands, g_debug_widescreen_commands, g_debug_render_pass_commands,
    g_debug_host_commands,   nullptr};

void debug_reply_error(int id, const char* text) {
    char escaped[1024];
    json_escape_string(escaped, sizeof escaped, text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, escaped);
}

void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

void debug_reply_not_built(int id, const char* feature) {
    psx_not_available(feature);
    char text[160];
    std::snprintf(text, sizeof text, "%s is not available in this build", feature);
    debug_reply_error(id, text);
}

const char* debug_server_execute(const char* request, size_t* length) {
    s_srv.reply_len = 0;
    if (s_srv.reply) s_srv.reply[0] = '\0';
    s_srv.in_command = 1;
    if (request && request[0]) {
        char name[64];
        if (!json_get_str(request, "cmd", name, sizeof name)) {
            // A plain line such as "frame" names its command directly.
            std::snprintf(name, sizeof name, "%s", request);
            size_t n = std::strlen(name);
            while (n && (name[n - 1] == '\r' || name[n - 1] == ' ')) name[--n] = '\0';
        }
        const int id = json_get_int(request, "id", 0);
        s_srv.command_id = id;
        if (DebugHandler handler = find_handler(name)) {
            // The memory a command reads and writes is not the guest's own traffic.
            g_ls_suppress_record++;
            handler(id, request);
            if (g_ls_suppress_record > 0) g_ls_suppress_record--;
        } else {
            debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"unknown command\"}", id);
        }
    }
    s_srv.in_command = 0;
    if (length) *length = s_srv.reply_len;
    return s_srv.reply ? s_srv.reply : "";
}

extern "C" {

int debug_server_request(int flag) {
    s_srv.request_flag = flag != 0;
    return s_srv.request_flag;
}

int debug_server_requested(void) {
    const char* env = std::getenv("PSX_DEBUG_SERVER");
    if (env && !std::strcmp(env, "0")) return 0;
    if (env && !std::strcmp(env, "1")) return 1;
    return s_srv.request_flag;
}

void debug_server_apply_request(int port) {
    int running = 0;
    debug_server_get_status(&running, nullptr, nullptr);
    const char* env = std::getenv("PSX_DEBUG_SERVER");
    if (env && !std::strcmp(env, "0")) {
        if (running) debug_server_shutdown();
        return;
    }
    if (env && !std::strcmp(env, "1")) {
        if (!running) debug_server_init(port);
        return;
    }
    if (s_srv.request_flag && !running) debug_server_init(port);
    else if (!s_srv.request_flag && running) debug_server_shutdown();
}

void debug_server_init(int port) {
    if (debug_io_listening()) return;
    if (port >= 0) s_srv.port = port;
    debug_input_apply_initial_pad_type();
    debug_history_reset_at_start();
    debug_display_ring_reset_at_start();
    debug_exec_reset_at_start();
    debug_fn_rings_reset_at_start();
    debug_wtrace_reset_at_start();
    debug_iotrace_reset_at_start();
    debug_probes_reset_at_start();
    debug_bios_reset_at_start();
    if (!debug_io_start(s_srv.port, &s_srv.last_error)) return;
    if (!s_srv.reply) {
        s_srv.reply = static_cast<char*>(std::malloc(kReplyInitial));
        if (s_srv.reply) {
            s_srv.reply_cap = kReplyInitial;
            s_srv.reply[0] = '\0';
        }
    }
}

void debug_server_shutdown(void) {
    debug_io_stop();
    debug_exec_release_stores();
    std::free(s_srv.reply);
    s_srv.reply = nullptr;
    s_srv.reply_len = s_srv.reply_cap = 0;
}

void debug_server_get_status(int* running, int* port, int* last_error) {
    if (running) *running = debug_io_listening() ? 1 : 0;
    if (port) *port = debug_io_listening() ? debug_io_port() : s_srv.port;
    if (last_error) *last_error = s_srv.last_error;
}

int debug_server_port(void) { return debug_io_port(); }

// One request per connection: a client is connected exactly while its request runs and waits for the reply.
int debug_server_is_connected(void) { return s_srv.in_command ? 1 : 0; }

void debug_server_end_command_at_halt(const char* reason) {
    if (!s_srv.in_command) return;
    // Whatever the handler wrote is cut short; the client gets one error envelope instead.
    s_srv.reply_len = 0;
    if (s_srv.reply) s_srv.reply[0] = '\0';
    char text[512];
    std::snprintf(text, sizeof text, "fatal halt: %s", reason ? reason : "(fatal)");
    debug_reply_error(s_srv.command_id, text);
    s_srv.in_command = 0;
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    debug_io_reply_ready(s_srv.reply ? s_srv.reply : "", s_srv.reply_len);
}

void debug_server_poll(void) {
    starvation_watchdog_heartbeat();
    if (s_srv.in_command) return;  // reached from inside a handler: handlers never nest
    psx_crash_trace_end_if_signalled();
    char request[kDebugRequestMax + 1];
    if (!debug_io_take_request(request, sizeof request)) return;
    size_t length = 0;
    const char* reply = debug_server_execute(request, &length);
    psx_deadline_moved();  // a command may have changed any device
    debug_io_reply_ready(reply, length);
    if (s_srv.quit_requested) {
        debug_io_wait_reply_sent();
        debug_server_shutdown();
        std::exit(0);
    }
}

int debug_server_send_line(const char* text) {
    if (!s_srv.in_command || !text) return 0;
    return append_line(text, std::strlen(text)) ? 1 : 0;
}

int debug_server_send_fmt(const char* format, ...) {
    if (!s_srv.in_command) return 0;
    char local[65536];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(local, sizeof local, format, args);
    va_end(args);
    if (n < 0) return 0;
    if (size_t(n) < sizeof local) return append_line(local, size_t(n)) ? 1 : 0;
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (!big) return 0;
    va_start(args, format);
    std::vsnprintf(big, size_t(n) + 1, format, args);
    va_end(args);
    const bool ok = append_line(big, size_t(n));
    std::free(big);
    return ok ? 1 : 0;
}

uint64_t debug_server_get_tcp_stall_ms(void) { return debug_io_stall_ms(); }
uint64_t debug_server_get_tcp_drops(void) { return 0; }

void debug_server_set_cpu(CPUState* cpu) {
    s_srv.cpu = cpu;
    debug_cpu_ptr = cpu;
    guest_cycle_profile_install();
}

uint32_t debug_guest_ra(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[31] : 0u; }
uint32_t debug_guest_sp(void) { return debug_cpu_ptr ? debug_cpu_ptr->gpr[29] : 0u; }
uint32_t debug_server_frame_count(void) { return uint32_t(s_frame_count); }

void debug_server_wait_if_paused(void) {}
void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}

}  // extern "C"

// Set by the quit command: the poll exits the process once the reply is on its way.
void debug_server_request_quit(void) { s_srv.quit_requested = true; }

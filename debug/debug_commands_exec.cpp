// Commands that check the game runs, read the registers, read and write guest memory, keep byte watchpoints, arm a
// one-shot dirty break on guest dispatches and switch the turbo flag. The debug server never holds the emulation to
// wait for a tool, so the stepping commands answer with fixed errors that point to the ring-buffer commands.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "debug/probes.h"
#include "debug/dispatch_rings.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/psx_gen_gate.h"

namespace {

constexpr int kWatchSlots = 8;
constexpr size_t kBulkMaxBytes = 1024;

constexpr uint32_t kWatchHits = 256;

struct Watch {
    uint32_t address;
    uint8_t last;
    uint32_t active;
    uint32_t phys;  // where stores are compared: the RAM offset (mirrors folded) or the scratchpad address
};

// One store that touched a watched byte.
struct WatchHit {
    uint64_t seq;
    uint32_t slot, address, pc, frame, value, width;
    uint8_t old_byte, new_byte;
};

struct DirtyBreak {
    uint32_t active = 0;
    uint32_t lo = 0, hi = 0;
    uint64_t hits = 0;
    uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, frame = 0;
    uint32_t pc = 0;              // the storing instruction of a store hit
    const char* kind = "none";  // what fired it last: a dispatch into the range or a store into it
};

struct ExecState {
    Watch watches[kWatchSlots] = {};
    WatchHit hits[kWatchHits] = {};
    uint64_t hit_total = 0;
    DirtyBreak dirty;
    uint32_t turbo = 0;
};
ExecState s_exec;

// Physical form of a guest address for comparing stores with: main RAM as its offset, mirrors folded.
uint32_t store_phys(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    return p < 0x00800000u ? p & g_psx_ram_mask : p;
}

void capture_registers(DirtyBreak& d, const CPUState* cpu) {
    d.ra = cpu ? cpu->gpr[31] : 0;
    d.a0 = cpu ? cpu->gpr[4] : 0;
    d.a1 = cpu ? cpu->gpr[5] : 0;
    d.a2 = cpu ? cpu->gpr[6] : 0;
    d.a3 = cpu ? cpu->gpr[7] : 0;
    d.sp = cpu ? cpu->gpr[29] : 0;
    d.frame = uint32_t(s_frame_count);
}

void refresh_store_watch();

// Every guest store while a watch or the dirty break is armed (the bus calls it before the store lands).
void note_store(uint32_t address, uint32_t width, uint32_t value, uint32_t pc) {
    for (uint32_t i = 0; i < kWatchSlots; i++) {
        Watch& w = s_exec.watches[i];
        if (!w.active || w.phys - address >= width) continue;
        const uint8_t stored = uint8_t(value >> (8 * (w.phys - address)));
        WatchHit& h = s_exec.hits[s_exec.hit_total % kWatchHits];
        h = WatchHit{s_exec.hit_total++, i, w.address, pc, uint32_t(s_frame_count), value, width, w.last, stored};
        w.last = stored;
    }
    DirtyBreak& d = s_exec.dirty;
    const uint64_t lo = d.lo & 0x1FFFFFFFu, end = lo + (d.hi - d.lo);
    if (d.active && uint64_t(address) + width > lo && address < end) {
        d.hits++;
        d.active = 0;  // one shot
        d.target = address | (d.lo & 0xE0000000u);
        d.pc = pc;
        d.kind = "store";
        capture_registers(d, debug_cpu_ptr);
        refresh_store_watch();
    }
}

// Translated code sends its stores through the bus only while something here watches them.
void refresh_store_watch() {
    bool watching = s_exec.dirty.active != 0;
    for (const Watch& w : s_exec.watches) watching = watching || w.active;
    g_psx_ram_store_watch = note_store;
    g_psx_ram_store_observed = (g_psx_ram_store_observed & ~PSX_RAM_STORE_OBSERVED_WATCH) |
                               (watching ? PSX_RAM_STORE_OBSERVED_WATCH : 0);
    psx_gen_gate_refresh();
}

void cmd_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,"
                          "\"dispatch_miss_unique\":%d,\"segment_miss_total\":%llu}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)crash_trace_unknown_seq_get(),
                          int(crash_trace_unknown_unique()), (unsigned long long)psx_segment_miss_total());
}

void cmd_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

void cmd_quit(int id, const char*) {
    debug_reply_ok(id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    debug_server_request_quit();
}

void cmd_pause(int id, const char*) {
    debug_reply_error(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) "
                          "instead of synthesizing a snapshot");
}
void cmd_continue(int id, const char*) {
    debug_reply_error(id, "continue is removed (pause is removed; nothing to resume)");
}
void cmd_step(int id, const char*) {
    debug_reply_error(id, "step is removed; query a ring buffer over the window of interest instead of advancing N "
                          "frames synchronously");
}
void cmd_run_to_frame(int id, const char*) {
    debug_reply_error(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring "
                          "buffer instead");
}
void cmd_synth_recurse(int, const char*) {}

// Translated code keeps no program counter (the record's pc is set only around hand-offs to native code), so the
// nearest known one stands in: where the guest resumes after its last interrupt check (commands run at those checks),
// else the record's, else the function entered last. "pc_from" names the source.
uint32_t guest_pc(const CPUState* cpu, const char** from) {
    const uint32_t checked = g_psx_irq_last_check_pc;
    if (checked && checked != ~0u) return *from = "irq_check", checked;
    if (cpu->pc) return *from = "cpu", cpu->pc;
    if (g_debug_current_func_addr) return *from = "function", g_debug_current_func_addr;
    return *from = "none", 0u;
}

void cmd_get_registers(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu");
    const char* pc_from = "none";
    const uint32_t pc = guest_pc(cpu, &pc_from);
    char text[4096];
    size_t pos = size_t(std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id,
                                      (unsigned long long)s_frame_count));
    for (int i = 0; i < 32; i++)
        pos += size_t(std::snprintf(text + pos, sizeof text - pos, "%s\"0x%08X\"", i ? "," : "", cpu->gpr[i]));
    std::snprintf(text + pos, sizeof text - pos,
                  "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                  "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\","
                  "\"pc_from\":\"%s\"}",
                  cpu->hi, cpu->lo, cpu->cop0[12], cpu->cop0[13], cpu->cop0[14], i_stat, i_mask, pc, pc_from);
    debug_server_send_line(text);
}

// Reads go through the guest's full address map (an I/O address is read with its side effects), one byte at a time.
void cmd_read_ram(int id, const char* request) {
    uint32_t addr = 0;
    if (!debug_need_word(id, request, "addr", &addr)) return;
    const uint32_t ram_bytes = 0x200000;
    int len = json_get_int(request, "len", 1);
    if (len < 1) len = 1;
    if (uint32_t(len) > ram_bytes) len = int(ram_bytes);
    const size_t size = size_t(len) * 2 + 256;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    if (!text) return debug_reply_error(id, "alloc failed");
    size_t pos = size_t(
        std::snprintf(text.get(), size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len));
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < len; i++) {
        const uint32_t b = psx_read_byte(addr + uint32_t(i)) & 0xFF;
        text[pos++] = kHex[b >> 4];
        text[pos++] = kHex[b & 15];
    }
    std::snprintf(text.get() + pos, size - pos, "\"}");
    debug_server_send_line(text.get());
}

void cmd_write_ram(int id, const char* request) {
    uint32_t addr = 0, val = 0;
    if (!debug_need_word(id, request, "addr", &addr)) return;
    if (!debug_need_word(id, request, "val", &val)) return;
    // One byte unless told otherwise; a value wider than the store is refused rather than cut.
    const int width = json_get_int(request, "width", 1);
    if (width != 1 && width != 2 && width != 4) return debug_reply_error(id, "width must be 1, 2 or 4");
    if (addr % uint32_t(width)) return debug_reply_error(id, "addr is not aligned to the width");
    if (width < 4 && val >> (8 * width)) {
        char text[96];
        std::snprintf(text, sizeof text, "val 0x%X does not fit in %d byte%s", val, width, width > 1 ? "s" : "");
        return debug_reply_error(id, text);
    }
    if (width == 4) psx_host_write_word(addr, val);
    else if (width == 2) psx_host_write_half(addr, val);
    else psx_host_write_byte(addr, val);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d}", id, width);
}

void cmd_write_bulk(int id, const char* request) {
    if (const char* error = debug_bulk_write(request)) return debug_reply_error(id, error);
    debug_reply_ok(id);
}

void cmd_mem_words(int id, const char* request) {
    uint32_t addr = 0;
    if (!debug_need_word(id, request, "addr", &addr)) return;
    int count = json_get_int(request, "count", 16);
    if (count < 1) count = 1;
    if (count > 256) count = 256;
    const size_t size = size_t(count) * 16 + 128;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size]);
    std::unique_ptr<uint32_t[]> words(new (std::nothrow) uint32_t[size_t(count)]);
    if (!text || !words) return debug_reply_error(id, "oom");
    for (int i = 0; i < count; i++) words[i] = psx_read_word(addr + 4u * uint32_t(i));
    size_t pos = size_t(std::snprintf(text.get(), size, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":", id, addr));
    append_word_array(text.get(), size, &pos, words.get(), size_t(count));
    std::snprintf(text.get() + pos, size - pos, "}");
    debug_server_send_line(text.get());
}

void cmd_watch(int id, const char* request) {
    uint32_t addr = 0;
    if (!debug_need_word(id, request, "addr", &addr)) return;
    for (int i = 0; i < kWatchSlots; i++) {
        Watch& w = s_exec.watches[i];
        if (w.active) continue;
        w.address = addr;
        w.phys = store_phys(addr);
        w.last = uint8_t(psx_read_byte(addr));
        w.active = 1;
        refresh_store_watch();
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, i, addr);
        return;
    }
    debug_reply_error(id, "all watchpoint slots full (max 8)");
}

void cmd_unwatch(int id, const char* request) {
    uint32_t addr = 0;
    if (!debug_need_word(id, request, "addr", &addr)) return;
    for (Watch& w : s_exec.watches)
        if (w.active && w.address == addr) {
            w.active = 0;
            refresh_store_watch();
            return debug_reply_ok(id);
        }
    debug_reply_error(id, "watchpoint not found");
}

void cmd_dirty_break_range(int id, const char* request) {
    uint32_t lo = 0, hi = 0;
    if (!debug_need_word(id, request, "lo", &lo)) return;
    if (!debug_need_word(id, request, "hi", &hi)) return;
    if (lo >= hi) return debug_reply_error(id, "invalid range");
    DirtyBreak& d = s_exec.dirty;
    d.target = d.ra = d.a0 = d.a1 = d.a2 = d.a3 = d.sp = d.frame = d.pc = 0;
    d.kind = "none";
    d.lo = lo;
    d.hi = hi;
    d.active = 1;
    refresh_store_watch();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_dirty_break_clear(int id, const char*) {
    s_exec.dirty.active = 0;
    refresh_store_watch();
    debug_reply_ok(id);
}

void cmd_dirty_break_state(int id, const char*) {
    const DirtyBreak& d = s_exec.dirty;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,"
                          "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u,\"paused\":false,\"kind\":\"%s\","
                          "\"pc\":\"0x%08X\"}",
                          id, d.active ? "true" : "false", d.lo, d.hi, (unsigned long long)d.hits, d.target, d.ra, d.a0,
                          d.a1, d.a2, d.a3, d.sp, d.frame, d.kind, d.pc);
}

// The stores that touched watched bytes, oldest first: the kept ones after "since" (a hit's seq; none: all kept),
// at most "count" [64] of them; a tool that polls asks again from the last seq it got.
void cmd_watch_hits(int id, const char* request) {
    const uint64_t total = s_exec.hit_total, kept = total < kWatchHits ? total : kWatchHits;
    const int count = json_get_int_clamped(request, "count", 64, 1, int(kWatchHits));
    uint64_t first = total - kept;
    const uint64_t since = debug_u64_arg(request, "since", ~0ull);
    if (since != ~0ull && since + 1 > first) first = since + 1 < total ? since + 1 : total;
    const uint64_t end = total - first > uint64_t(count) ? first + uint64_t(count) : total;
    DebugText t(size_t(count) * 200 + 256);
    if (!t.ok()) return debug_reply_error(id, "alloc failed");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"hits\":[", id, (unsigned long long)total);
    for (uint64_t seq = first; seq < end; seq++) {
        const WatchHit& h = s_exec.hits[seq % kWatchHits];
        t.add("%s{\"seq\":%llu,\"slot\":%u,\"addr\":\"0x%08X\",\"old\":\"0x%02X\",\"new\":\"0x%02X\",\"value\":\"0x%08X\","
              "\"width\":%u,\"pc\":\"0x%08X\",\"frame\":%u}",
              seq > first ? "," : "", (unsigned long long)h.seq, h.slot, h.address, h.old_byte, h.new_byte, h.value,
              h.width, h.pc, h.frame);
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_turbo(int id, const char* request) {
    int value = json_get_int(request, "enabled", -1);
    if (value < 0) value = json_get_int(request, "on", -1);
    if (value < 0) return debug_reply_error(id, "missing enabled");
    s_exec.turbo = value != 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(s_exec.turbo));
}

void cmd_turbo_state(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, int(s_exec.turbo));
}

// ---- write_bulk's stricter reader ----

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first character of the value of "key", or null when the key is absent or not followed by a colon.
const char* bulk_value(const char* request, const char* key) {
    const std::string pattern = std::string("\"") + key + "\"";
    const char* at = std::strstr(request, pattern.c_str());
    if (!at) return nullptr;
    at += pattern.size();
    while (is_blank(*at)) at++;
    if (*at != ':') return nullptr;
    at++;
    while (is_blank(*at)) at++;
    return at;
}

// A terminated string without backslashes or control characters: its contents in [*begin, *end).
bool bulk_string(const char* value, const char** begin, const char** end) {
    if (!value || *value != '"') return false;
    const char* p = value + 1;
    while (*p && *p != '"') {
        if (*p == '\\' || static_cast<unsigned char>(*p) < 0x20) return false;
        p++;
    }
    if (*p != '"') return false;
    *begin = value + 1;
    *end = p;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The address: "0x"-prefixed or plain hexadecimal text of 1 to 8 digits, or a bare decimal without a leading zero.
const char* bulk_address(const char* request, uint32_t* out) {
    const char* value = bulk_value(request, "addr");
    const char *begin, *end;
    if (value && bulk_string(value, &begin, &end)) {
        if (end - begin >= 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) begin += 2;
        if (end == begin || end - begin > 8) return "bad addr";
        uint32_t a = 0;
        for (const char* p = begin; p < end; p++) {
            const int d = hex_digit(*p);
            if (d < 0) return "bad addr";
            a = a << 4 | uint32_t(d);
        }
        *out = a;
        return nullptr;
    }
    if (!value || !std::isdigit(static_cast<unsigned char>(*value))) return "missing or invalid addr";
    if (value[0] == '0' && std::isdigit(static_cast<unsigned char>(value[1]))) return "bad addr";
    uint64_t a = 0;
    const char* p = value;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        a = a * 10 + uint64_t(*p - '0');
        if (a > 0xFFFFFFFFull) return "bad addr";
        p++;
    }
    if (!(is_blank(*p) || *p == ',' || *p == '}')) return "bad addr";
    *out = uint32_t(a);
    return nullptr;
}

// Every dispatch into interpreted code: the cycle watch and the dirty break.
void note_interpreted_dispatch(uint32_t target, const CPUState* cpu) {
    (void)debug_server_dirty_break_maybe_pause(target, cpu);
}

}  // namespace

void debug_exec_reset_at_start(void) {
    for (Watch& w : s_exec.watches) w = Watch{};
    s_exec.hit_total = 0;
    s_exec.dirty = DirtyBreak{};  // no range armed, nothing hit or captured
    refresh_store_watch();
    g_dirty_ram_dispatch_watch = note_interpreted_dispatch;
}

void debug_exec_release_stores(void) {
    g_psx_ram_store_observed &= ~PSX_RAM_STORE_OBSERVED_WATCH;
    psx_gen_gate_refresh();
    g_dirty_ram_dispatch_watch = nullptr;
}

extern "C" {

// Watch events would go to a client kept connected between requests; connections carry one request each, so there
// is never one to tell.
void debug_server_check_watchpoints(void) {}

int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState* cpu) {
    debug_cyc_watch_note(target);
    DirtyBreak& d = s_exec.dirty;
    if (!d.active || target < d.lo || target >= d.hi) return 0;
    d.hits++;
    d.active = 0;
    d.target = target;
    d.pc = 0;
    d.kind = "dispatch";
    capture_registers(d, cpu);
    refresh_store_watch();
    return 1;
}

int debug_server_turbo_enabled(void) { return int(s_exec.turbo); }

const char* debug_bulk_write(const char* request) {
    const char *begin, *end;
    if (!bulk_string(bulk_value(request, "hex"), &begin, &end)) return "missing or invalid hex string";
    uint32_t addr = 0;
    if (const char* error = bulk_address(request, &addr)) return error;
    const size_t digits = size_t(end - begin);
    if (digits < 2 || digits > 2 * kBulkMaxBytes || digits % 2) return "hex must contain 1 to 1024 complete bytes";
    const size_t count = digits / 2;
    const uint32_t offset = addr & g_psx_ram_mask & 0x1FFFFFFFu;
    if ((addr & 0x1F800000u) || uint64_t(offset) + count > g_psx_ram_size) return "write outside contiguous main RAM";
    uint8_t bytes[kBulkMaxBytes];
    for (size_t i = 0; i < count; i++) {
        const int hi = hex_digit(begin[2 * i]), lo = hex_digit(begin[2 * i + 1]);
        if (hi < 0 || lo < 0) return "bad hex";
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    for (size_t i = 0; i < count; i++) psx_host_write_byte(addr + uint32_t(i), bytes[i]);
    return nullptr;
}

}  // extern "C"

const DebugCommand g_debug_exec_commands[] = {
    {"ping", cmd_ping},
    {"frame", cmd_frame},
    {"get_registers", cmd_get_registers},
    {"read_ram", cmd_read_ram},
    {"dump_ram", cmd_read_ram},
    {"write_ram", cmd_write_ram},
    {"write_bulk", cmd_write_bulk},
    {"synth_recurse", cmd_synth_recurse},
    {"mem_words", cmd_mem_words},
    {"watch", cmd_watch},
    {"unwatch", cmd_unwatch},
    {"watch_hits", cmd_watch_hits},
    {"turbo", cmd_turbo},
    {"turbo_state", cmd_turbo_state},
    {"pause", cmd_pause},
    {"continue", cmd_continue},
    {"step", cmd_step},
    {"run_to_frame", cmd_run_to_frame},
    {"dirty_break_range", cmd_dirty_break_range},
    {"dirty_break_clear", cmd_dirty_break_clear},
    {"dirty_break_state", cmd_dirty_break_state},
    {"quit", cmd_quit},
    {nullptr, nullptr},
};

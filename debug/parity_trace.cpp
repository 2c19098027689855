#include "debug/parity_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_server.h"
#include "runtime/large_table.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/exec/dispatch.h"
#include "runtime/exec/psx_gen_gate.h"

namespace {

constexpr uint32_t kKernelProcessPointer = 0x108;  // the kernel's pointer to its process control block

struct LastWrite {
    uint32_t pc[kParityWatchSlots];
    uint64_t cycle[kParityWatchSlots];
    uint32_t frame[kParityWatchSlots];
    uint32_t tcb[kParityWatchSlots];
};

// Zero-initialized (bss) storage: nothing writes the rings' 50 MiB before they are used.
struct ParityTrace {
    bool armed, frozen;
    uint32_t watched_tcb, trigger;
    int32_t state_off;
    int32_t watch_count;
    uint32_t watch[kParityWatchSlots];
    LastWrite last;
    uint32_t last_tcb;
    uint64_t events, reads;
    ParityTraceRecord event_ring[kParityRing];
    ParityTraceRecord read_ring[kParityRing];
};
ParityTrace& s_parity = large_table<ParityTrace>();
int32_t s_epc_off = 0x88;  // where a TCB keeps the saved program counter

struct DeviceTrace {
    bool armed;
    uint64_t count;
    DeviceTraceRecord ring[kDeviceTraceRing];
};
DeviceTrace& s_device = large_table<DeviceTrace>();

// Does [a, end) overlap the watched word at w?
bool overlaps(uint32_t a, uint32_t end, uint32_t w) { return a < w + 4 && w < end; }

template <typename Record>
uint32_t newest(const Record* ring, uint32_t ring_size, uint64_t count, Record* out, uint32_t max) {
    if (!out || !max) return 0;
    uint64_t n = max;
    if (n > count) n = count;
    if (n > ring_size) n = ring_size;
    for (uint64_t i = 0, seq = count - n; i < n; i++, seq++) out[i] = ring[seq % ring_size];
    return uint32_t(n);
}

uint32_t env_number(const char* name, uint32_t def) {
    const char* text = std::getenv(name);
    return text && *text ? uint32_t(std::strtoul(text, nullptr, 0)) : def;
}

bool env_on(const char* name) {
    const char* text = std::getenv(name);
    return text && *text && *text != '0';
}

}  // namespace

extern "C" {

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, int32_t epc_off, int32_t state_off,
                         const uint32_t* list, int32_t n) {
    s_parity.watched_tcb = watched_tcb;
    s_parity.trigger = trigger;
    s_epc_off = epc_off;
    s_parity.state_off = state_off;
    s_parity.watch_count = n < 0 ? 0 : n > kParityWatchSlots ? kParityWatchSlots : n;
    for (int i = 0; i < kParityWatchSlots; i++) s_parity.watch[i] = list && i < n ? list[i] : 0;
    s_parity.last = LastWrite{};
    s_parity.reads = 0;
}

void parity_trace_arm(int on) {
    s_parity.armed = on != 0;
    // Stores must reach parity_trace_note_write.
    g_psx_ram_store_observed = (g_psx_ram_store_observed & ~PSX_RAM_STORE_OBSERVED_PARITY) |
                               (s_parity.armed ? PSX_RAM_STORE_OBSERVED_PARITY : 0);
    psx_gen_gate_refresh();
    psx_dispatch_gate_set(PSX_DISPATCH_GATE_PARITY, s_parity.armed);
}

void parity_trace_reset(void) {
    s_parity.events = 0;
    s_parity.frozen = false;
    std::memset(s_parity.event_ring, 0, sizeof s_parity.event_ring);
    s_parity.reads = 0;
    std::memset(s_parity.read_ring, 0, sizeof s_parity.read_ring);
    s_parity.last = LastWrite{};
    s_parity.last_tcb = 0;
}

int32_t parity_trace_is_armed(void) { return s_parity.armed ? 1 : 0; }
int32_t parity_trace_is_frozen(void) { return s_parity.frozen ? 1 : 0; }
uint64_t parity_trace_total(void) { return s_parity.events; }
uint64_t parity_trace_reads_total(void) { return s_parity.reads; }

const char* parity_kind_str(uint32_t kind) {
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t value, ParityReadFn read_fn,
                         CPUState* ctx) {
    if (!s_parity.armed || s_parity.frozen || !read_fn) return;
    const uint32_t process = read_fn(ctx, kKernelProcessPointer);
    const uint32_t cur = process ? read_fn(ctx, process) : 0;
    s_parity.last_tcb = cur;  // before the filter: writes while another thread runs are that thread's
    const uint32_t watched = s_parity.watched_tcb;
    if (watched && cur != watched) return;
    ParityTraceRecord& r = s_parity.event_ring[s_parity.events % kParityRing];
    r.seq = s_parity.events;
    r.frame = uint32_t(s_frame_count);
    r.kind = kind;
    r.cycle = psx_get_cycle_count();
    r.cur_tcb = cur;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = value;
    r.epc = watched ? read_fn(ctx, watched + uint32_t(s_epc_off)) : 0;
    r.state = watched ? read_fn(ctx, watched + uint32_t(s_parity.state_off)) : 0;
    for (int i = 0; i < kParityWatchSlots; i++) {
        r.w[i] = i < s_parity.watch_count && s_parity.watch[i] ? read_fn(ctx, s_parity.watch[i]) : 0;
        r.wwpc[i] = s_parity.last.pc[i];
        r.wwcy[i] = s_parity.last.cycle[i];
        r.wwf[i] = s_parity.last.frame[i];
        r.wwt[i] = s_parity.last.tcb[i];
    }
    s_parity.events++;
    if (s_parity.trigger && s_parity.trigger == value) {
        s_parity.frozen = true;
        r.kind = PARITY_TRIGGER;
    }
}

uint32_t parity_rw_cb(CPUState* cpu, uint32_t address) {
    return cpu && cpu->read_word ? cpu->read_word(address) : 0;
}

void parity_trace_note_write(uint32_t address, uint32_t size, uint32_t writer_pc) {
    if (!s_parity.armed || s_parity.frozen) return;
    const uint32_t a = address & 0x1FFFFFFFu, end = a + (size ? size : 1);
    for (int i = 0; i < s_parity.watch_count; i++) {
        if (!s_parity.watch[i] || !overlaps(a, end, s_parity.watch[i] & 0x1FFFFFFFu)) continue;
        s_parity.last.pc[i] = writer_pc;
        s_parity.last.cycle[i] = psx_get_cycle_count();
        s_parity.last.frame[i] = uint32_t(s_frame_count);
        s_parity.last.tcb[i] = s_parity.last_tcb;
    }
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    if (!s_parity.armed || s_parity.frozen) return;
    const uint32_t a = address & 0x1FFFFFFFu;
    for (int i = 0; i < s_parity.watch_count; i++) {
        if (!s_parity.watch[i] || !overlaps(a, a + 4, s_parity.watch[i] & 0x1FFFFFFFu)) continue;
        ParityTraceRecord& r = s_parity.read_ring[s_parity.reads % kParityRing];
        r = ParityTraceRecord{};
        r.seq = s_parity.reads;
        r.frame = uint32_t(s_frame_count);
        r.cycle = psx_get_cycle_count();
        r.pc = pc;
        r.epc = address;
        r.target = value;
        r.w[i] = value;
        r.wwpc[i] = s_parity.last.pc[i];
        r.wwcy[i] = s_parity.last.cycle[i];
        r.wwf[i] = s_parity.last.frame[i];
        r.wwt[i] = s_parity.last.tcb[i];
        s_parity.reads++;
        return;
    }
}

uint32_t parity_trace_get(ParityTraceRecord* out, uint32_t max) {
    return newest(s_parity.event_ring, kParityRing, s_parity.events, out, max);
}

uint32_t parity_trace_reads_get(ParityTraceRecord* out, uint32_t max) {
    return newest(s_parity.read_ring, kParityRing, s_parity.reads, out, max);
}

void parity_trace_configure_from_env(void) {
    const bool parity = env_on("PSX_PARITY_TRACE");
    if (parity) {
        uint32_t list[kParityWatchSlots] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u,
                                            0x800CD3FCu, 0x800CD404u, 0x800200F4u};
        int32_t n = kParityWatchSlots;
        if (const char* watch = std::getenv("PSX_PARITY_WATCH")) {
            n = 0;
            for (const char* p = watch; *p && n < kParityWatchSlots;) {
                const char* comma = std::strchr(p, ',');
                const size_t length = comma ? size_t(comma - p) : std::strlen(p);
                if (length) {
                    char item[32];
                    std::snprintf(item, sizeof item, "%.*s", int(length < sizeof item ? length : sizeof item - 1), p);
                    list[n++] = uint32_t(std::strtoul(item, nullptr, 0));
                }
                p += length + (comma ? 1 : 0);
            }
        }
        const uint32_t tcb = env_number("PSX_PARITY_TCB", 0xA000E35Cu);
        const uint32_t trigger = env_number("PSX_PARITY_TRIGGER", 0x800CD3F8u);
        parity_trace_config(tcb, trigger, 0x88, 0, list, n);
        parity_trace_arm(1);
        std::printf("vexlan: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, int(n));
    }
    if (parity || env_on("PSX_DEVTRACE")) {
        device_trace_arm(1);
        std::printf("vexlan: device-event trace ARMED\n");
    }
    std::fflush(stdout);
}

void device_trace_arm(int on) { s_device.armed = on != 0; }

void device_trace_reset(void) {
    s_device.count = 0;
    std::memset(s_device.ring, 0, sizeof s_device.ring);
}

int32_t device_trace_is_armed(void) { return s_device.armed ? 1 : 0; }
uint64_t device_trace_total(void) { return s_device.count; }

void device_trace_note(uint32_t source, int32_t detail) {
    if (!s_device.armed) return;
    const uint64_t seq = s_device.count++;
    s_device.ring[seq % kDeviceTraceRing] =
        DeviceTraceRecord{seq, psx_get_cycle_count(), uint32_t(s_frame_count), source, uint32_t(detail)};
}

uint32_t device_trace_get(DeviceTraceRecord* out, uint32_t max) {
    return newest(s_device.ring, kDeviceTraceRing, s_device.count, out, max);
}

const char* device_source_str(uint32_t source) {
    static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0",   "sio1",  "spu", "pio"};
    return source < sizeof kNames / sizeof kNames[0] ? kNames[source] : "?";
}

}  // extern "C"

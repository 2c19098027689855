#include "debug/event_ring.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_server.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/dispatch.h"
#include "runtime/large_table.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/psx_cycles.h"

extern "C" uint32_t g_debug_last_store_pc;

namespace {

struct EventRing {
    EventRingRecord records[kEventRingSize];
    uint64_t total;
};
EventRing& s_events = large_table<EventRing>();

const char* kind_name(uint16_t kind) {
    static const char* const kNames[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",         "DEQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "NONE";
}

const char* mode_name(uint8_t mode) {
    switch (mode) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
    }
}

int format(char* out, size_t size, const EventRingRecord& r) {
    return std::snprintf(out, size,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\","
                         "\"func\":\"0x%08X\",\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
                         "\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)r.seq, (unsigned long long)r.cycle, kind_name(r.kind), mode_name(r.mode),
                         r.pc, r.func, r.ovl, r.istat, r.imask, unsigned(r.detail), r.aux);
}

}  // namespace

extern "C" {

void event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
    const uint64_t seq = s_events.total++;
    EventRingRecord& r = s_events.records[seq % kEventRingSize];
    const uint32_t ovl = overlay_loader_get_inprogress();
    r.seq = seq;
    r.cycle = psx_get_cycle_count();
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = ovl;
    r.istat = i_stat;
    r.imask = i_mask;
    r.aux = aux;
    r.kind = uint16_t(kind);
    r.mode = ovl ? 2 : dirty_ram_interp_is_active() ? 3 : 1;
    r.detail = uint8_t(detail);
}

void event_ring_record(uint32_t kind, uint32_t detail) { event_ring_record_aux(kind, detail, 0); }

void event_ring_clear(void) {
    std::memset(&s_events, 0, sizeof s_events);
}

uint64_t event_ring_total(void) { return s_events.total; }

int event_ring_dump_file(const char* path) {
    const std::string target = path ? path : "event_ring.json";
    const std::string temp = target + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) return -1;
    const uint64_t total = s_events.total;
    const uint64_t first = total > kEventRingSize ? total - kEventRingSize : 0;
    std::fputs("[", f);
    char line[512];
    for (uint64_t seq = first; seq < total; seq++) {
        format(line, sizeof line, s_events.records[seq % kEventRingSize]);
        std::fprintf(f, "%s%s", seq == first ? "" : ",\n", line);
    }
    std::fputs("]\n", f);
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    if (std::fclose(f) != 0 || !written || std::rename(temp.c_str(), target.c_str()) != 0) {
        std::remove(temp.c_str());
        return -1;
    }
    return int(total - first);
}

int event_ring_dump_json(char* buf, int size, int n) {
    if (!buf || size <= 0) return 0;
    const uint64_t total = s_events.total;
    uint64_t count = n <= 0 ? 256 : uint64_t(n);
    if (count > total) count = total;
    if (count > kEventRingSize) count = kEventRingSize;
    int pos = std::snprintf(buf, size_t(size), "{\"total\":%llu,\"events\":[", (unsigned long long)total);
    if (pos < 0 || pos >= size) return 0;
    for (uint64_t seq = total - count; seq < total && pos < size - 600; seq++) {
        if (seq != total - count) buf[pos++] = ',';
        const int n_written = format(buf + pos, size_t(size - pos), s_events.records[seq % kEventRingSize]);
        if (n_written > 0) pos += n_written;
    }
    const int tail = std::snprintf(buf + pos, size_t(size - pos), "]}");
    return pos + (tail > 0 ? tail : 0);
}

}  // extern "C"

// Commands that show how the game talks to the BIOS and the kernel: the active BIOS image, the BIOS call ring and its
// count table (fed by psx_bioscall_record from generated code), the high-level BIOS emulation's ring, the guest
// console, a live view of the kernel's event control blocks with the ring of their walks, and the GPU's records of
// which guest code uploaded pixels to VRAM or read them back.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "hw/gpu/gpu.h"
#include "runtime/bios/bios_hle.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/guest_tty.h"

extern "C" {
extern uint32_t g_debug_current_func_addr;
}

namespace {

constexpr uint32_t kCallRing = 65536;
constexpr uint32_t kCountSlots = 2048;
constexpr int kEvcbEntries = 32;
constexpr uint32_t kEvcbBlock = 28;

struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, func, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exc;
};

struct BiosCallCount {
    uint32_t table, index;
    uint64_t count;
};

struct BiosCalls {
    uint64_t total = 0;
    BiosCallRecord ring[kCallRing] = {};
    BiosCallCount counts[kCountSlots] = {};
    uint32_t unique = 0;
};
BiosCalls* s_calls;

BiosCalls& calls() {
    if (!s_calls) s_calls = new BiosCalls();
    return *s_calls;
}

// One view of the event control blocks, live or as a walk recorded it.
struct EvcbSnapshot {
    uint64_t seq, fn_entry_seq;
    uint32_t tag;  // 0 entry, else exit
    uint32_t evcb_base, evcb_total_bytes, entry_count;
    uint32_t a0, a1, v0;
    uint32_t counter_7514, flag_755A, flag_75C0;
    uint32_t frame;
    uint32_t entries[kEvcbEntries][7];  // class, status, spec, mode, fhandler, two words not filled
};

// The walk ring: allocated zeroed at server start. Nothing here records kernel walks, so it stays empty; tools still
// ask it.
constexpr int kEvcbWalkRing = 4096;
struct EvcbWalks {
    EvcbSnapshot ring[kEvcbWalkRing];
    uint64_t total, entry_count, exit_count, unwound_count;
    int32_t pending_active;
};
EvcbWalks* s_walks;

void emit_evcb_snapshot_json(const EvcbSnapshot* s) {
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\","
                          "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\","
                          "\"frame\":%u,\"entries\":[",
                          (unsigned long long)s->seq, (unsigned long long)s->fn_entry_seq, s->tag ? "exit" : "entry",
                          s->evcb_base, s->evcb_total_bytes, s->entry_count, s->a0, s->a1, s->v0, s->counter_7514,
                          s->flag_755A, s->flag_75C0, s->frame);
    const uint32_t n = s->entry_count < uint32_t(kEvcbEntries) ? s->entry_count : uint32_t(kEvcbEntries);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t* w = s->entries[i];
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, w[0], w[1], w[2], w[3], w[4]);
    }
    debug_server_send_line("]}");
}


void cmd_bios_info(int id, const char*) {
    const PsxBiosImage& b = psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    char text[1024];
    std::snprintf(text, sizeof text,
                  "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                  "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                  "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                  "\"loaded_wordsum\":\"%08X\",\"match\":%d}\n",
                  id, b.image_id ? b.image_id : "", b.sha256 ? b.sha256 : "", b.crc32, b.size, int(b.bundled),
                  b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret,
                  b.image_wordsum, loaded, b.image_wordsum == loaded ? 1 : 0);
    debug_server_send_line(text);
}

void cmd_guest_tty_dump(int id, const char* request) {
    int tail = json_get_int(request, "tail", 4096);
    if (tail < 0) tail = 0;
    if (tail > 65536) tail = 65536;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[size_t(tail) + 1]);
    DebugText t(size_t(tail) * 2 + 160);
    if (!bytes || !t.ok()) return debug_reply_error(id, "oom");
    uint64_t total = 0;
    const size_t n = psx_guest_tty_snapshot(bytes.get(), size_t(tail), &total);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, (unsigned long long)total,
          (unsigned long long)n);
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        t.buf[t.pos++] = kHex[c >> 4];
        t.buf[t.pos++] = kHex[c & 15];
    }
    t.buf[t.pos] = '\0';
    t.add("\"}\n");
    debug_server_send_line(t.buf.get());
}

void cmd_hle_dump(int id, const char* request) {
    const int tail = json_get_int(request, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0)
        return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,"
                                           "\"boot_turbo_active\":%d,\"total\":%llu}\n",
                                           id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                                           psx_bios_hle_boot_turbo_active(), (unsigned long long)total);
    const int fn = json_get_int(request, "fn", -1), route = json_get_int(request, "route", -1);
    const int since = json_get_int(request, "since", -1);
    uint64_t start;
    if (since < 0) {
        uint64_t n = total < PSX_HLE_RING_SIZE ? total : PSX_HLE_RING_SIZE;
        if (uint64_t(tail) < n) n = uint64_t(tail);
        start = total - n;
    } else {
        start = uint64_t(since);
        if (start + PSX_HLE_RING_SIZE < total) start = total - PSX_HLE_RING_SIZE;
    }
    constexpr size_t kSize = 8u << 20;
    DebugText t(kSize);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, (unsigned long long)total,
          (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t seq = start; seq < total; seq++) {
        const PSXHleRingEntry* e = psx_hle_ring_entry(seq);
        if (!e || (fn >= 0 && e->function != uint32_t(fn)) || (route >= 0 && e->route != route)) continue;
        if (t.pos > kSize - 512) {
            truncated = 1;
            break;
        }
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
              "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
              first ? "" : ",", (unsigned long long)e->seq, (unsigned long long)e->first_cycle,
              (unsigned long long)e->last_cycle, e->vector, e->function, e->a0, e->a1, e->a2, e->a3, e->ra, e->v0,
              e->repeat, e->tcb, unsigned(e->in_exception), unsigned(e->route));
        first = false;
    }
    t.add("],\"truncated\":%d}\n", truncated);
    debug_server_send_line(t.buf.get());
}

void cmd_bioscall_dump(int id, const char* request) {
    const int tail = json_get_int(request, "tail", 0), index = json_get_int(request, "index", -1);
    char table_text[32];
    const bool has_table = json_get_str(request, "table", table_text, sizeof table_text) != nullptr;
    const uint32_t table = has_table ? uint32_t(std::strtoul(table_text, nullptr, 0)) : 0;
    auto passes = [&](uint32_t t, uint32_t i) {
        if (index >= 0) return i == uint32_t(index) && (!has_table || t == table);
        return !has_table || t == table;
    };
    constexpr size_t kSize = 2u << 20;
    DebugText t(kSize);
    if (!t.ok()) return debug_reply_error(id, "oom");
    BiosCalls& c = calls();
    bool first = true;
    if (tail <= 0) {
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id, (unsigned long long)c.total,
              int(c.unique));
        for (const BiosCallCount& slot : c.counts) {
            if (!slot.count || !passes(slot.table, slot.index)) continue;
            if (t.pos > kSize - 256) break;
            t.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", slot.table, slot.index,
                  (unsigned long long)slot.count);
            first = false;
        }
    } else {
        uint64_t n = uint64_t(tail) < kCallRing ? uint64_t(tail) : kCallRing;
        if (n > c.total) n = c.total;
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id, (unsigned long long)c.total, int(n));
        for (uint64_t seq = c.total - n; seq < c.total; seq++) {
            const BiosCallRecord& r = c.ring[seq % kCallRing];
            if (!passes(r.table, r.index)) continue;
            if (t.pos > kSize - 512) break;
            t.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\","
                  "\"in_exc\":%u,\"frame\":%u}",
                  first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2, r.a3, r.ra,
                  r.current_func, unsigned(r.in_exc), r.frame);
            first = false;
        }
    }
    t.add("]}\n");
    debug_server_send_line(t.buf.get());
}

uint32_t guest_word(uint32_t addr) {
    return psx_read_byte(addr) | psx_read_byte(addr + 1) << 8 | psx_read_byte(addr + 2) << 16 |
           psx_read_byte(addr + 3) << 24;
}

// The kernel's event control blocks as they are now: the table pointer and size at 0x120/0x124, 28 bytes a block.
void cmd_evcb_snapshot(int id, const char*) {
    const CPUState* cpu = debug_cpu_ptr;
    if (!cpu) return debug_reply_error(id, "no cpu ptr");
    auto snap = std::make_unique<EvcbSnapshot>();
    EvcbSnapshot& s = *snap;
    s.seq = s.fn_entry_seq = ~0ull;
    s.evcb_base = guest_word(0x120);
    s.evcb_total_bytes = guest_word(0x124);
    s.entry_count = s.evcb_total_bytes > kEvcbEntries * kEvcbBlock - 1 ? kEvcbEntries : s.evcb_total_bytes / kEvcbBlock;
    s.a0 = cpu->gpr[4];
    s.v0 = cpu->gpr[2];
    s.counter_7514 = guest_word(0x7514);
    s.flag_755A = psx_read_byte(0x755A);
    s.flag_75C0 = guest_word(0x75C0);
    s.frame = uint32_t(s_frame_count);
    const uint32_t offset = s.evcb_base & g_psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; i < s.entry_count; i++)
        if (offset + kEvcbBlock * (i + 1) <= g_psx_ram_size)
            for (int k = 0; k < 5; k++) s.entries[i][k] = guest_word(offset + kEvcbBlock * i + 4u * uint32_t(k));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_evcb_snapshot_json(&s);
    debug_server_send_line("}\n");
}

void cmd_evcb_walk_dump(int id, const char* request) {
    if (!s_walks) return debug_reply_error(id, "evcb ring not allocated");
    const EvcbWalks& w = *s_walks;
    int count = json_get_int(request, "count", 8);
    count = count < 1 ? 1 : count > kEvcbWalkRing ? kEvcbWalkRing : count;
    const uint64_t held = w.total < uint64_t(kEvcbWalkRing) ? w.total : uint64_t(kEvcbWalkRing);
    const int shown = int(uint64_t(count) < held ? uint64_t(count) : held);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"shown\":%d,\"snapshots\":[",
                          id, (unsigned long long)w.total, (unsigned long long)w.entry_count,
                          (unsigned long long)w.exit_count, shown);
    for (int i = 0; i < shown; i++) {
        if (i) debug_server_send_line(",");
        emit_evcb_snapshot_json(&w.ring[(w.total - uint64_t(shown) + uint64_t(i)) % kEvcbWalkRing]);
    }
    debug_server_send_line("]}\n");
}

void cmd_evcb_walk_stats(int id, const char*) {
    const EvcbWalks* w = s_walks;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                          "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                          id, (unsigned long long)(w ? w->total : 0), (unsigned long long)(w ? w->entry_count : 0),
                          (unsigned long long)(w ? w->exit_count : 0), (unsigned long long)(w ? w->unwound_count : 0),
                          w ? w->pending_active : 0, kEvcbWalkRing, kEvcbEntries);
}

// Which guest code uploaded pixels to VRAM (GP0 A0) and read them back (GP0 C0), as the GPU recorded them.
void cmd_a0_history(int id, const char*) {
    DebugText t(65536);
    if (!t.ok()) return (void)debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int count = gpu_get_a0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    for (int i = 0; t.pos <= 65035; i++) {
        uint32_t x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame, stk[10];
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) break;
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\","
              "\"words\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\","
              "\"s2\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[\"0x%08X\","
              "\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\","
              "\"0x%08X\"]}",
              i ? "," : "", i, int(x), int(y), int(w), int(h), fw0, fw1, int(words), func, sp, ra, s1, s2, a0,
              a1, frame, stk[0], stk[1], stk[2], stk[3], stk[4], stk[5], stk[6], stk[7], stk[8], stk[9]);
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

void cmd_c0_history(int id, const char*) {
    DebugText t(65536);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const int count = gpu_get_c0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
          (unsigned long long)gpu_get_c0_total());
    for (int i = 0; i < count && t.pos <= 65235; i++) {
        uint32_t x, y, w, h, func, sp, s1, fw0, fw1, reads;
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) break;
        t.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\","
              "\"sp\":\"0x%08X\",\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
              i ? "," : "", i, gpu_get_c0_frame(i), int(x), int(y), int(w), int(h), func, sp, s1, fw0, fw1,
              int(reads));
    }
    t.add("]}");
    debug_server_send_line(t.buf.get());
}

}  // namespace

extern "C" void psx_bioscall_record(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t ra) {
    BiosCalls& c = calls();
    BiosCallRecord& r = c.ring[c.total % kCallRing];
    r = BiosCallRecord{c.total, table, index, func, a0, a1, a2, a3, ra, g_debug_current_func_addr,
                       uint32_t(s_frame_count), uint8_t(psx_get_in_exception() ? 1 : 0)};
    c.total++;
    const uint32_t h = (index * 0x9E3779B1u) ^ (table >> 2);
    for (uint32_t k = 0; k < kCountSlots; k++) {
        BiosCallCount& slot = c.counts[(h + k) % kCountSlots];
        if (!slot.count) {
            slot = BiosCallCount{table, index, 1};
            c.unique++;
            return;
        }
        if (slot.table == table && slot.index == index) {
            slot.count++;
            return;
        }
    }
}

void debug_bios_reset_at_start(void) {
    if (!s_walks) s_walks = static_cast<EvcbWalks*>(std::calloc(1, sizeof(EvcbWalks)));
    else std::memset(s_walks, 0, sizeof(EvcbWalks));
}

const DebugCommand g_debug_bios_commands[] = {
    {"bioscall_dump", cmd_bioscall_dump},
    {"guest_tty_dump", cmd_guest_tty_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {"evcb_walk_dump", cmd_evcb_walk_dump},
    {"evcb_walk_stats", cmd_evcb_walk_stats},
    {"a0_history", cmd_a0_history},
    {"c0_history", cmd_c0_history},
    {nullptr, nullptr},
};

// Commands that show how the game talks to the BIOS and the kernel: the active BIOS image, the BIOS call ring and its
// count table (fed by psx_bioscall_record from generated code), the high-level BIOS emulation's ring, the guest
// console, and a live view of the kernel's event control blocks.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "debug/debug_json.h"
#include "debug/debug_server_internal.h"
#include "runtime/bios_hle.h"
#include "runtime/bios_registry.h"
#include "runtime/guest_tty.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"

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
    const uint32_t base = guest_word(0x120), bytes = guest_word(0x124);
    const uint32_t count = bytes > kEvcbEntries * kEvcbBlock - 1 ? kEvcbEntries : bytes / kEvcbBlock;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    debug_server_send_fmt("{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"entry\",\"evcb_base\":\"0x%08X\","
                          "\"evcb_total_bytes\":%u,\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"counter_7514\":%u,\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\","
                          "\"frame\":%u,\"entries\":[",
                          ~0ull, ~0ull, base, bytes, count, cpu->gpr[4], 0u, cpu->gpr[2], guest_word(0x7514),
                          psx_read_byte(0x755A), guest_word(0x75C0), uint32_t(s_frame_count));
    const uint32_t offset = base & g_psx_ram_mask & 0x7FFFFFu;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t w[5] = {};
        if (offset + kEvcbBlock * (i + 1) <= g_psx_ram_size)
            for (int k = 0; k < 5; k++) w[k] = guest_word(offset + kEvcbBlock * i + 4u * uint32_t(k));
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"fhandler\":\"0x%08X\"}",
                              i, w[0], w[1], w[2], w[3], w[4]);
    }
    debug_server_send_line("]}");
    debug_server_send_line("}\n");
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

const DebugCommand g_debug_bios_commands[] = {
    {"bioscall_dump", cmd_bioscall_dump},
    {"guest_tty_dump", cmd_guest_tty_dump},
    {"bios_info", cmd_bios_info},
    {"hle_dump", cmd_hle_dump},
    {"evcb_snapshot", cmd_evcb_snapshot},
    {nullptr, nullptr},
};

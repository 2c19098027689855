// Data shards: recording one call's inputs and outputs through the bus hooks, replaying it on a later matching entry,
// and the "PDS1" files.
#include "runtime/exec/data_shards.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "base/file_write.h"
#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/psx_gen_gate.h"
#include "runtime/psx_cycles.h"

int32_t g_ds_recording = 0;

namespace {

// A recording sends generated code's RAM accesses to the slow path: the fast-path gate follows every change.
void set_recording(int32_t value) {
    g_ds_recording = value;
    psx_gen_gate_refresh();
}

}  // namespace

namespace {

constexpr uint32_t kSpace = 0x800400u;  // main RAM numbered 0..0x7FFFFF, then the scratchpad's 1 KiB
constexpr uint32_t kPages = (kSpace + 4095u) / 4096u;
constexpr uint32_t kBudget = 0x400000u;
constexpr int kBuckets = 64;
constexpr uint32_t kChargeStep = 2048;
// Dispatcher passes one recording may span: a call that never comes back (it loops, or leaves past the dispatcher's
// view) ends without a shard instead of keeping the fast paths closed.
constexpr uint32_t kDispatchBudget = 1u << 20;

struct Range {
    uint32_t start, length;
};

struct Shard {
    Shard* next;
    uint32_t key;
    uint32_t args[4];
    uint32_t input_crc;
    std::vector<Range> inputs, outputs;
    std::vector<uint8_t> input_bytes, output_bytes;
    uint32_t regs[19];  // r1..r15, r24, r25, HI, LO
    uint64_t cycles;
    uint32_t replays;
};

enum Poison { kPoisonMmio, kPoisonDma, kPoisonThread, kPoisonBudget, kPoisonStale };

struct DataShards {
    int32_t enabled;
    std::string dir;
    // Recorder.
    std::unique_ptr<uint8_t[]> read_flags, write_flags, first_read;
    std::vector<uint32_t> touched_pages;
    uint8_t page_touched[kPages];
    uint32_t bytes_touched;
    int32_t poisoned;
    CPUState* cpu;
    uint32_t key, args[4], sp, ra;
    uint64_t t0;
    uint32_t dispatches;  // dispatcher passes since the entry
    // Shards.
    Shard* buckets[kBuckets];
    std::vector<std::unique_ptr<Shard>> all;
    // Statistics.
    uint64_t enters, replays, armed, ok, poisoned_count, verify_fail, bytes_replayed, cycles_credited;
    uint32_t last_key, last_poison_key, shards, poisons[5];
};

DataShards s_ds;

// A poisoned recording can give no shard: it ends at once, so that the fast paths open again.
void poison(Poison kind) {
    if (!g_ds_recording || s_ds.poisoned) return;
    s_ds.poisoned = 1;
    s_ds.poisoned_count++;
    s_ds.poisons[kind]++;
    s_ds.last_poison_key = s_ds.key;
    set_recording(0);
    ds_recorder_reset();
}

// The byte-space offset of a guest address; -1 for the BIOS ROM and above (ignored), -2 for a device (poisons).
int64_t space_offset(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (p >= 0x1F800000u && p < 0x1F800400u) return 0x800000 + (p - 0x1F800000u);
    if (p & 0x1F800000u) return p >= 0x1FC00000u ? -1 : -2;
    return p & (g_psx_ram_size - 1u);
}

uint8_t space_byte(uint32_t off) {
    if (off >= 0x800000u) return (uint8_t)psx_read_byte_raw(0x1F800000u + (off - 0x800000u));
    return g_psx_ram[off & (g_psx_ram_size - 1u)];
}

void note(uint32_t address, uint32_t count, bool write) {
    if (!g_ds_recording || s_ds.poisoned) return;
    const int64_t base = space_offset(address);
    if (base == -1) return;
    if (base == -2) {
        poison(kPoisonMmio);
        return;
    }
    for (uint32_t i = 0; i < count; i++) {
        const uint32_t off = (uint32_t)base + i;
        if (off >= kSpace) break;
        if (s_ds.write_flags[off]) continue;
        if (write) {
            s_ds.write_flags[off] = 1;
        } else {
            if (s_ds.read_flags[off]) continue;
            s_ds.read_flags[off] = 1;
            s_ds.first_read[off] = space_byte(off);
        }
        const uint32_t page = off >> 12;
        if (!s_ds.page_touched[page]) {
            s_ds.page_touched[page] = 1;
            s_ds.touched_pages.push_back(page);
        }
        if (++s_ds.bytes_touched > kBudget) {
            poison(kPoisonBudget);
            return;
        }
    }
}

// Runs of flagged bytes over the touched pages (sorted); a run continues into the next page only when it follows.
std::vector<Range> runs(const uint8_t* flags) {
    std::vector<Range> out;
    out.reserve(64);
    bool open = false;
    uint32_t prev_page = 0;
    for (uint32_t page : s_ds.touched_pages) {
        if (open && page != prev_page + 1) open = false;
        const uint32_t lo = page << 12, hi = std::min(lo + 4096u, kSpace);
        for (uint32_t off = lo; off < hi; off++) {
            if (!flags[off]) {
                open = false;
                continue;
            }
            if (open) {
                out.back().length++;
            } else {
                out.push_back(Range{off, 1});
                open = true;
            }
        }
        prev_page = page;
    }
    return out;
}

bool inputs_match(const Shard& s) {
    size_t k = 0;
    for (const Range& r : s.inputs)
        for (uint32_t i = 0; i < r.length; i++)
            if (space_byte(r.start + i) != s.input_bytes[k++]) return false;
    return true;
}

void replay(CPUState* cpu, Shard& s) {
    s.replays++;
    s_ds.replays++;
    size_t k = 0;
    for (const Range& r : s.outputs) {
        for (uint32_t i = 0; i < r.length; i++) {
            const uint32_t off = r.start + i;
            const uint32_t guest = off >= 0x800000u ? 0x1F000000u + off : 0x80000000u + off;
            psx_write_byte(guest, s.output_bytes[k++]);
        }
        if (r.start < 0x800000u) dirty_ram_mark_executable_range(r.start, r.length);
    }
    for (int i = 0; i < 15; i++) cpu->gpr[i + 1] = s.regs[i];
    cpu->gpr[24] = s.regs[15];
    cpu->gpr[25] = s.regs[16];
    cpu->hi = s.regs[17];
    cpu->lo = s.regs[18];
    s_ds.bytes_replayed += s.output_bytes.size();
    // The skipped call's time, in steps, each followed by the interrupts that fell due during it.
    for (uint64_t left = s.cycles; left > 0;) {
        const uint32_t step = (uint32_t)std::min<uint64_t>(left, kChargeStep);
        psx_advance_cycles(step);
        left -= step;
        psx_check_interrupts_at(cpu, cpu->gpr[31]);
    }
    s_ds.cycles_credited += s.cycles;
    cpu->pc = cpu->gpr[31];
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

void persist(const Shard& s) {
    if (s_ds.dir.empty()) return;
    char path[1200];
    std::snprintf(path, sizeof path, "%s/%08X_%08X.dss", s_ds.dir.c_str(), s.key, s.input_crc);
    std::vector<uint8_t> out;
    out.insert(out.end(), {'P', 'D', 'S', '1'});
    put32(out, s.key);
    put32(out, (uint32_t)s.cycles);
    put32(out, (uint32_t)(s.cycles >> 32));
    put32(out, (uint32_t)s.inputs.size());
    put32(out, (uint32_t)s.outputs.size());
    put32(out, (uint32_t)s.input_bytes.size());
    put32(out, (uint32_t)s.output_bytes.size());
    for (uint32_t a : s.args) put32(out, a);
    for (uint32_t r : s.regs) put32(out, r);
    for (const Range& r : s.inputs) {
        put32(out, r.start);
        put32(out, r.length);
    }
    out.insert(out.end(), s.input_bytes.begin(), s.input_bytes.end());
    for (const Range& r : s.outputs) {
        put32(out, r.start);
        put32(out, r.length);
    }
    out.insert(out.end(), s.output_bytes.begin(), s.output_bytes.end());
    // Published whole: a reader never sees half a shard.
    psx_atomic_write_bytes(path, out.data(), out.size());
}

bool arm(CPUState* cpu, uint32_t key) {
    if (!s_ds.read_flags) {
        s_ds.read_flags.reset(new (std::nothrow) uint8_t[kSpace]());
        s_ds.write_flags.reset(new (std::nothrow) uint8_t[kSpace]());
        s_ds.first_read.reset(new (std::nothrow) uint8_t[kSpace]());
        if (!s_ds.read_flags || !s_ds.write_flags || !s_ds.first_read) {
            s_ds.read_flags.reset();
            return false;
        }
    }
    ds_recorder_reset();
    s_ds.cpu = cpu;
    s_ds.key = key;
    for (int i = 0; i < 4; i++) s_ds.args[i] = cpu->gpr[4 + i];
    s_ds.sp = cpu->gpr[29];
    s_ds.ra = cpu->gpr[31];
    s_ds.t0 = psx_get_cycle_count();
    s_ds.dispatches = 0;
    s_ds.armed++;
    set_recording(1);
    return true;
}

}  // namespace

extern "C" {

void ds_init(const char* root, const char* game) {
    // A new game's session: no recording the last one left open runs on, and nothing it recorded is replayed here
    // (its functions' addresses may hold other code now).
    set_recording(0);
    ds_recorder_reset();
    s_ds.all.clear();
    std::fill(std::begin(s_ds.buckets), std::end(s_ds.buckets), nullptr);
    s_ds.enters = s_ds.replays = s_ds.armed = s_ds.ok = s_ds.poisoned_count = s_ds.verify_fail = 0;
    s_ds.bytes_replayed = s_ds.cycles_credited = 0;
    s_ds.last_key = s_ds.last_poison_key = s_ds.shards = 0;
    std::fill(std::begin(s_ds.poisons), std::end(s_ds.poisons), 0u);
    if (!root || !game) return;
    char dir[1024];
    std::snprintf(dir, sizeof dir, "%s/%s/datashards", root, game);
    s_ds.dir = dir;
}

void ds_set_enabled(int32_t flag) { s_ds.enabled = flag != 0; }
int32_t ds_enabled(void) { return s_ds.enabled; }
uint32_t ds_shard_count(void) { return s_ds.shards; }

int32_t psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_ds.enabled) return 0;
    s_ds.enters++;
    s_ds.last_key = key;
    if (g_ds_recording) {
        if (cpu != s_ds.cpu || key == s_ds.key) poison(kPoisonStale);
        return 0;
    }
    for (Shard* s = s_ds.buckets[(key >> 2) & (kBuckets - 1)]; s; s = s->next) {
        if (s->key != key || std::memcmp(s->args, &cpu->gpr[4], sizeof s->args) != 0) continue;
        if (!inputs_match(*s)) {
            s_ds.verify_fail++;
            continue;
        }
        replay(cpu, *s);
        return 1;
    }
    arm(cpu, key);
    return 0;
}

void psx_datashard_ret(CPUState* cpu) {
    if (!g_ds_recording || cpu != s_ds.cpu || cpu->gpr[29] != s_ds.sp || cpu->gpr[31] != s_ds.ra) return;
    set_recording(0);
    if (s_ds.poisoned) {
        ds_recorder_reset();
        return;
    }
    std::vector<uint32_t>& pages = s_ds.touched_pages;
    for (size_t i = 1; i < pages.size(); i++)
        for (size_t j = i; j > 0 && pages[j - 1] > pages[j]; j--) std::swap(pages[j - 1], pages[j]);
    auto s = std::make_unique<Shard>();
    s->key = s_ds.key;
    std::memcpy(s->args, s_ds.args, sizeof s->args);
    s->inputs = runs(s_ds.read_flags.get());
    for (const Range& r : s->inputs)
        s->input_bytes.insert(s->input_bytes.end(), s_ds.first_read.get() + r.start,
                              s_ds.first_read.get() + r.start + r.length);
    s->outputs = runs(s_ds.write_flags.get());
    for (const Range& r : s->outputs)
        for (uint32_t i = 0; i < r.length; i++) s->output_bytes.push_back(space_byte(r.start + i));
    s->input_crc = crc32_compute(s->input_bytes.data(), s->input_bytes.size());
    for (int i = 0; i < 15; i++) s->regs[i] = cpu->gpr[i + 1];
    s->regs[15] = cpu->gpr[24];
    s->regs[16] = cpu->gpr[25];
    s->regs[17] = cpu->hi;
    s->regs[18] = cpu->lo;
    s->cycles = psx_get_cycle_count() - s_ds.t0;
    s_ds.ok++;
    s_ds.shards++;
    Shard*& head = s_ds.buckets[(s->key >> 2) & (kBuckets - 1)];
    s->next = head;
    head = s.get();
    persist(*s);
    s_ds.all.push_back(std::move(s));
    ds_recorder_reset();
}

void ds_note_dispatch(CPUState* cpu, uint32_t pc) {
    if (!g_ds_recording || cpu != s_ds.cpu || psx_get_in_exception()) return;
    const uint32_t sp = cpu->gpr[29];
    // Back at the caller's return address with its stack: the call left by a tail jump, and what it jumped to returned
    // for it.
    if (pc == s_ds.ra && sp == s_ds.sp) {
        psx_datashard_ret(cpu);
        return;
    }
    // A stack above the entry's (in the same memory) belongs to the caller's caller: the call is over unseen.
    auto in_scratchpad = [](uint32_t a) { return (a & 0x1FFFFC00u) == 0x1F800000u; };
    if (in_scratchpad(sp) == in_scratchpad(s_ds.sp) && sp > s_ds.sp) {
        poison(kPoisonStale);
        return;
    }
    if (++s_ds.dispatches > kDispatchBudget) poison(kPoisonBudget);
}

void ds_note_read(uint32_t address, uint32_t count) { note(address, count, false); }
void ds_note_write(uint32_t address, uint32_t count) { note(address, count, true); }
void ds_note_mmio(void) { poison(kPoisonMmio); }
void ds_note_dma_write(void) { poison(kPoisonDma); }
void ds_note_thread_switch(void) { poison(kPoisonThread); }

void ds_recorder_reset(void) {
    if (s_ds.read_flags) {
        for (uint32_t page : s_ds.touched_pages) {
            const uint32_t lo = page << 12, n = std::min(4096u, kSpace - lo);
            std::memset(s_ds.read_flags.get() + lo, 0, n);
            std::memset(s_ds.write_flags.get() + lo, 0, n);
            s_ds.page_touched[page] = 0;
        }
    }
    s_ds.touched_pages.clear();
    s_ds.bytes_touched = 0;
    s_ds.poisoned = 0;
}

int32_t ds_stats_json(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const int n = std::snprintf(
        buffer, size,
        "\"enabled\":%d,\"enters\":%llu,\"replays\":%llu,\"captures_armed\":%llu,\"captures_ok\":%llu,"
        "\"captures_poisoned\":%llu,\"verify_fail\":%llu,\"shards\":%u,\"bytes_replayed\":%llu,\"cyc_credited\":%llu,"
        "\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
        "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
        s_ds.enabled, (unsigned long long)s_ds.enters, (unsigned long long)s_ds.replays,
        (unsigned long long)s_ds.armed, (unsigned long long)s_ds.ok, (unsigned long long)s_ds.poisoned_count,
        (unsigned long long)s_ds.verify_fail, s_ds.shards, (unsigned long long)s_ds.bytes_replayed,
        (unsigned long long)s_ds.cycles_credited, g_ds_recording, s_ds.last_key, s_ds.last_poison_key,
        s_ds.poisons[kPoisonMmio], s_ds.poisons[kPoisonDma], s_ds.poisons[kPoisonThread], s_ds.poisons[kPoisonBudget],
        s_ds.poisons[kPoisonStale]);
    return n < 0 ? 0 : (int32_t)std::min<size_t>((size_t)n, size - 1);
}

}  // extern "C"

#include "runtime/snapshot/boot_state.h"

#include <zlib.h>

#include <chrono>
#include <memory>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/zlib_stream.h"
#include "runtime/snapshot/boot_state_services.h"

namespace {

constexpr uint32_t kMixingConstant = 0x9E3779B9u;  // fixed, the same in writer and reader
constexpr uint32_t kEightMegMark = 0x384D4252u;
constexpr size_t kMaxBytes = BOOT_STATE_MAX_BYTES;
constexpr uint32_t kVersionPlain = 9, kVersionWithMods = 10, kVersionOldest = 7;
constexpr size_t kCompressMin = 256;
constexpr uint32_t kVramRows = 512, kVramRowBytes = 2048;

enum Section : uint32_t {
    kCpu = 1, kRam = 2, kScratch = 3, kIrq = 4, kTimers = 5, kClock = 6, kGpu = 7, kVram = 8, kSpu = 9,
    kSpuRam = 10, kCdrom = 11, kDma = 12, kSio = 13, kDirty = 14, kMdec = 15, kIcache = 16, kModMemory = 17,
    kGameStarted = 18, kCycleScale = 19, kCpuTiming = 20, kSpuCd = 21, kModBlob = 22, kMemControl = 23,
    kXlatePasses = 24, kSio1 = 25,
};

// ---- little-endian helpers (payloads sit at arbitrary offsets) ----
void put_u16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
void put_u32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i)); }
void put_u64(uint8_t* p, uint64_t v) { for (int i = 0; i < 8; i++) p[i] = uint8_t(v >> (8 * i)); }
uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get_u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | uint64_t(get_u32(p + 4)) << 32; }

double ms_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

uint8_t* undo_add(uint32_t number, size_t n, size_t offset);

// Copies `n` bytes as memcpy does, but leaves the blocks that already hold the same bytes unwritten: a snapshot buffer
// or the machine's RAM reused from a nearby state differs in few blocks, and an unwritten block costs no write-back.
// With a section number (`logged`), each block it overwrites is kept in the load's undo log first; false when the log
// cannot grow (the blocks copied until then are logged).
bool copy_changed(uint8_t* dst, const uint8_t* src, size_t n, uint32_t logged = 0) {
    constexpr size_t kBlock = 1024;
    for (size_t at = 0; at < n; at += kBlock) {
        const size_t len = n - at < kBlock ? n - at : kBlock;
        if (std::memcmp(dst + at, src + at, len) == 0) continue;
        if (logged) {
            uint8_t* keep = undo_add(logged, len, at);
            if (!keep) return false;
            std::memcpy(keep, dst + at, len);
        }
        std::memcpy(dst + at, src + at, len);
    }
    return true;
}

struct VramMirror {
    std::vector<uint16_t> pixels;  // 1024 x 512
    bool valid = false;
    uint32_t last_rows = kVramRows;
    bool last_incremental = false;
};

struct CaptureRequest {
    char path[512];
    uint32_t bios, entry;
};

// A reusable byte buffer that grows without initialising what it gains (it is always written before it is read).
struct Scratch {
    std::unique_ptr<uint8_t[]> bytes;
    size_t capacity = 0;
    uint8_t* get(size_t n) {
        if (n > capacity) {
            bytes.reset(new (std::nothrow) uint8_t[n]);
            capacity = bytes ? n : 0;
        }
        return bytes.get();
    }
};

// What a load replaced, kept while its sections are applied so that a section its owner refuses puts the machine
// back as it was. A record holds the bytes a section overwrote: the whole payload of a small section as its owner
// writes it, or one run of RAM, sound RAM or VRAM that differed (`offset` into that memory). Only what differs is
// kept: a rollback or rewind loads a state close to the present one.
struct UndoRecord {
    uint32_t number;
    size_t at;      // of the bytes in the log
    size_t length;
    size_t offset;  // in the memory of a RAM, sound RAM or VRAM record
};

struct UndoLog {
    uint8_t* bytes = nullptr;
    size_t capacity = 0, used = 0;
    std::vector<UndoRecord> records;
    CPUState cpu;
    uint32_t gcs_frac = 0, timing_restored = 0;
    uint32_t spu_phase = 0;  // the sound chip's place in its output frame when the load began
};

// Module state: the VRAM mirror, the one-shot capture request, the undo log of the load in progress, and scratch
// buffers kept across snapshots (fresh megabyte buffers would cost their page faults on every save and load).
struct BootState {
    VramMirror mirror;
    CaptureRequest capture;
    UndoLog undo;
    Scratch packed, vram;
    std::vector<Scratch> inflated;
};

BootState g_state;

uint32_t ram_size() { return g_psx_ram_size; }

uint32_t memory_layout_mark() { return psx_ram_8mb_active() ? kEightMegMark : 0u; }

uint32_t check_word_here() {
    return g_snapshot_mods.layout_cookie() ^ psx_mod_memory_layout_cookie() ^ memory_layout_mark() ^ kMixingConstant;
}

// ---- output sinks ----
struct Sink {
    FILE* file = nullptr;
    uint8_t** data = nullptr;
    size_t* length = nullptr;
    size_t* capacity = nullptr;
    bool raw = false;
};

bool sink_grow(Sink& s, size_t need) {
    if (need <= *s.capacity) return true;
    size_t cap;
    if (s.raw) {
        cap = (need + 0xFFFF) & ~size_t(0xFFFF);
    } else {
        cap = *s.capacity ? *s.capacity : 262144;
        while (cap < need) cap *= 2;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(*s.data, cap));
    if (!grown) return false;
    *s.data = grown;
    *s.capacity = cap;
    return true;
}

bool sink_write(Sink& s, const void* bytes, size_t n) {
    if (s.file) return n == 0 || std::fwrite(bytes, 1, n, s.file) == n;
    if (!sink_grow(s, *s.length + n)) return false;
    if (n) std::memcpy(*s.data + *s.length, bytes, n);
    *s.length += n;
    return true;
}

void put_section_header(uint8_t* h, uint32_t number, uint32_t encoding, uint64_t length) {
    put_u32(h, number);
    put_u32(h + 4, encoding);
    put_u64(h + 8, length);
}

// In a raw memory sink: room for a section of `payload` bytes at the end, header written; returns the payload.
uint8_t* sink_reserve_section(Sink& s, uint32_t number, size_t payload) {
    if (!sink_grow(s, *s.length + BOOT_STATE_SECTION_HEADER_BYTES + payload)) return nullptr;
    uint8_t* h = *s.data + *s.length;
    put_section_header(h, number, 0, payload);
    *s.length += BOOT_STATE_SECTION_HEADER_BYTES + payload;
    return h + BOOT_STATE_SECTION_HEADER_BYTES;
}

bool in_place(const Sink& s) { return s.raw && !s.file; }

// Compressed in place at the end of a memory sink, or in the scratch buffer for a file; false leaves it to be stored.
bool write_compressed(Sink& s, uint32_t number, const uint8_t* payload, size_t size, bool& failed) {
    const size_t room = BOOT_STATE_SECTION_HEADER_BYTES + 4 + boot_state_zlib_bound(size);
    uint8_t* at = nullptr;
    if (s.file) {
        at = g_state.packed.get(room);
    } else if (sink_grow(s, *s.length + room)) {
        at = *s.data + *s.length;
    }
    if (!at) return false;
    const size_t packed = boot_state_zlib_compress(payload, size, at + BOOT_STATE_SECTION_HEADER_BYTES + 4,
                                                   room - BOOT_STATE_SECTION_HEADER_BYTES - 4);
    if (!packed) return false;
    put_section_header(at, number, 1, 4 + uint64_t(packed));
    put_u32(at + BOOT_STATE_SECTION_HEADER_BYTES, uint32_t(size));
    const size_t total = BOOT_STATE_SECTION_HEADER_BYTES + 4 + packed;
    if (s.file) {
        failed = !sink_write(s, at, total);
    } else {
        *s.length += total;
    }
    return true;
}

bool write_section(Sink& s, uint32_t number, const uint8_t* payload, size_t size) {
    if (!s.raw && size >= kCompressMin && size < 0xFFFFFFFFu) {
        bool failed = false;
        if (write_compressed(s, number, payload, size, failed)) return !failed;
    }
    if (in_place(s)) {
        uint8_t* p = sink_reserve_section(s, number, size);
        if (!p) return false;
        if (size) copy_changed(p, payload, size);
        return true;
    }
    uint8_t header[BOOT_STATE_SECTION_HEADER_BYTES];
    put_section_header(header, number, 0, size);
    return sink_write(s, header, sizeof header) && sink_write(s, payload, size);
}

// A section produced by a module writer: in place in a raw memory sink, else through a temporary buffer.
template <typename Fill>
bool write_module_section(Sink& s, uint32_t number, size_t size, Fill fill) {
    if (in_place(s)) {
        uint8_t* p = sink_reserve_section(s, number, size);
        if (!p) return false;
        fill(p);
        return true;
    }
    std::vector<uint8_t> tmp(size);
    fill(tmp.data());
    return write_section(s, number, tmp.data(), size);
}

uint32_t leading_sign_bits(uint32_t v) {
    if (v == 0 || v == 0xFFFFFFFFu) return 32;
    uint32_t x = (v & 0x80000000u) ? ~v : v;
    return uint32_t(__builtin_clz(x));
}

void fill_cpu(const CPUState* cpu, uint8_t* p) {
    uint32_t words[PSX_CPU_ARCH_WORDS];
    std::memcpy(words, cpu, sizeof words);
    words[32 + 3 + 32 + 31] = leading_sign_bits(cpu->gte_data[30]);  // LZCR follows LZCS
    for (uint32_t i = 0; i < PSX_CPU_ARCH_WORDS; i++) put_u32(p + 4 * i, words[i]);
}

void fill_timing(const CPUState* cpu, uint8_t* p) {
    uint64_t now = psx_cycle_count;
    put_u32(p, cpu->gte_busy_until > now ? uint32_t(cpu->gte_busy_until - now) : 0u);
    put_u32(p + 4, cpu->muldiv_busy_until > now ? uint32_t(cpu->muldiv_busy_until - now) : 0u);
    std::memcpy(p + 8, cpu->read_absorb, 33);
    p[41] = cpu->read_absorb_which;
    p[42] = cpu->read_fudge;
    p[43] = cpu->load_delay_reg;
    put_u32(p + 44, cpu->load_delay_absorb);
}

void fill_timers(uint8_t* p) {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    for (int i = 0; i < 3; i++) {
        put_u16(p + 2 * i, counts[i]);
        put_u32(p + 6 + 4 * i, modes[i]);
        put_u16(p + 18 + 2 * i, targets[i]);
        put_u32(p + 24 + 4 * i, toggles[i]);
        put_u32(p + 36 + 4 * i, fracs[i]);
    }
}

// The payload of a section this file or a module fills (every section but RAM, VRAM, sound RAM and the mod
// runtime's), as the machine stands now: its size, and the payload written into `p`.
size_t live_size(uint32_t number) {
    switch (number) {
    case kCpu: return 524;
    case kScratch: return 1024;
    case kIrq: return 12;
    case kTimers: return 48;
    case kClock: return 8;
    case kGpu: return snapshot_section(kGpu)->bytes();
    case kSpu: return snapshot_section(kSpu)->bytes();
    case kCdrom: return snapshot_section(kCdrom)->bytes();
    case kDma: return dma_snapshot_bytes();
    case kSio: return snapshot_section(kSio)->bytes();
    case kDirty: return 4u * dirty_ram_get_bitmap_word_count();
    case kMdec: return snapshot_section(kMdec)->bytes();
    case kIcache: return 4096;
    case kModMemory: return psx_mod_memory_snapshot_bytes();
    case kGameStarted: return 4;
    case kCycleScale: return 12;
    case kCpuTiming: return 48;
    case kSpuCd: return snapshot_section(kSpuCd)->bytes();
    case kMemControl: return MEMORY_CONTROL_SNAPSHOT_BYTES;
    case kXlatePasses: return snapshot_section(kXlatePasses)->bytes();
    case kSio1: return snapshot_section(kSio1)->bytes();
    default: return 0;
    }
}

void fill_live(uint32_t number, const CPUState* cpu, uint8_t* p) {
    switch (number) {
    case kCpu: fill_cpu(cpu, p); break;
    case kScratch: std::memcpy(p, memory_get_scratchpad_ptr(), 1024); break;
    case kIrq:
        put_u32(p, i_stat);
        put_u32(p + 4, i_mask);
        put_u32(p + 8, interrupts_get_cycles_since_vblank());
        break;
    case kTimers: fill_timers(p); break;
    case kClock: put_u64(p, psx_cycle_count); break;
    case kGpu: snapshot_section(kGpu)->write(p); break;
    case kSpu: snapshot_section(kSpu)->write(p); break;
    case kCdrom: snapshot_section(kCdrom)->write(p); break;
    case kDma: dma_snapshot_write(p); break;
    case kSio: snapshot_section(kSio)->write(p); break;
    case kDirty:
        for (uint32_t i = 0, n = dirty_ram_get_bitmap_word_count(); i < n; i++)
            put_u32(p + 4 * i, dirty_ram_get_bitmap_word(i));
        break;
    case kMdec: snapshot_section(kMdec)->write(p); break;
    case kIcache:
        for (uint32_t i = 0; i < 1024; i++) put_u32(p + 4 * i, g_psx_icache_tv[i]);
        break;
    case kModMemory: psx_mod_memory_snapshot_write(p); break;
    case kGameStarted: put_u32(p, fntrace_is_game_started() ? 1 : 0); break;
    case kCycleScale: {
        PsxGuestCycleScaleSnapshot snap;
        psx_guest_cycle_scale_snapshot(&snap);
        put_u32(p, snap.frac);
        put_u32(p + 4, snap.mod_gate_open);
        put_u32(p + 8, snap.ram_gate_open);
        break;
    }
    case kCpuTiming: fill_timing(cpu, p); break;
    case kSpuCd: snapshot_section(kSpuCd)->write(p); break;
    case kMemControl: memory_control_snapshot_write(p); break;
    case kXlatePasses: snapshot_section(kXlatePasses)->write(p); break;
    case kSio1: snapshot_section(kSio1)->write(p); break;
    default: break;
    }
}

// A registered section's start payload (empty when it has none or is not registered).
std::vector<uint8_t> start_payload(uint32_t number) {
    const SnapshotSectionStart start = snapshot_section_start(number);
    std::vector<uint8_t> payload(start ? snapshot_section(number)->bytes() : 0u);
    if (!payload.empty()) start(payload.data());
    return payload;
}

// Whether a section is written: one with a start payload only once its owner has left it.
bool section_written(uint32_t number) {
    const uint32_t n = snapshot_section(number)->bytes();
    const std::vector<uint8_t> start = start_payload(number);
    if (n == 0 || start.empty()) return n != 0;
    std::vector<uint8_t> now(n);
    snapshot_section(number)->write(now.data());
    return now != start;
}

bool write_live(Sink& s, uint32_t number, const CPUState* cpu) {
    return write_module_section(s, number, live_size(number), [&](uint8_t* p) { fill_live(number, cpu, p); });
}

bool write_vram(Sink& s) {
    VramMirror& m = g_state.mirror;
    uint16_t* vram = g_snapshot_vram.vram();
    if (m.pixels.empty()) m.pixels.resize(BOOT_STATE_VRAM_BYTES / 2);
    if (in_place(s) && g_snapshot_vram.dirty_tracking()) {
        uint32_t dirty = uint32_t(g_snapshot_vram.dirty_row_count());
        m.last_rows = dirty;
        m.last_incremental = false;
        if (!vram) {
            g_snapshot_vram.transfer_out(0, 0, 1024, 512, m.pixels.data());
            m.valid = true;
            m.last_rows = kVramRows;
        } else if (m.valid && dirty <= kVramRows - 1) {
            const uint64_t* mask = g_snapshot_vram.dirty_mask();
            for (uint32_t row = 0; row < kVramRows; row++)
                if (mask[row >> 6] >> (row & 63) & 1)
                    std::memcpy(&m.pixels[row * 1024], &vram[row * 1024], kVramRowBytes);
            m.last_incremental = true;
        } else {
            std::memcpy(m.pixels.data(), vram, BOOT_STATE_VRAM_BYTES);
            m.valid = true;
        }
        if (g_snapshot_vram.dirty_verify_enabled()) {
            std::vector<uint16_t> fresh(BOOT_STATE_VRAM_BYTES / 2);
            g_snapshot_vram.transfer_out(0, 0, 1024, 512, fresh.data());
            if (std::memcmp(fresh.data(), m.pixels.data(), BOOT_STATE_VRAM_BYTES) != 0) {
                std::fprintf(stderr, "vexlan: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \u2014 forcing full mirror\n",
                             m.last_rows, m.last_incremental ? 1 : 0);
                m.pixels = fresh;
                m.last_rows = kVramRows;
                m.last_incremental = false;
            }
        }
        g_snapshot_vram.dirty_clear();
        uint8_t* p = sink_reserve_section(s, kVram, BOOT_STATE_VRAM_BYTES);
        if (!p) return false;
        copy_changed(p, reinterpret_cast<const uint8_t*>(m.pixels.data()), BOOT_STATE_VRAM_BYTES);
        return true;
    }
    m.last_rows = kVramRows;
    m.last_incremental = false;
    if (in_place(s)) {
        // Straight into the snapshot buffer when the payload is aligned for pixels: no second copy through scratch.
        uint8_t* p = sink_reserve_section(s, kVram, BOOT_STATE_VRAM_BYTES);
        if (!p) return false;
        if (reinterpret_cast<uintptr_t>(p) % alignof(uint16_t) == 0) {
            g_snapshot_vram.transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(p));
            return true;
        }
        uint8_t* tmp = g_state.vram.get(BOOT_STATE_VRAM_BYTES);
        if (!tmp) return false;
        g_snapshot_vram.transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(tmp));
        copy_changed(p, tmp, BOOT_STATE_VRAM_BYTES);
        return true;
    }
    uint8_t* tmp = g_state.vram.get(BOOT_STATE_VRAM_BYTES);
    if (!tmp) return false;
    g_snapshot_vram.transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(tmp));
    return write_section(s, kVram, tmp, BOOT_STATE_VRAM_BYTES);
}

void fold_clock() { psx_cyc_batch_flush(); }

bool write_snapshot(Sink& s, CPUState* cpu, uint32_t bios, uint32_t entry) {
    if (!cpu || !g_snapshot_mods.ready()) return false;
    fold_clock();
    psx_devices_service_to_now();
    g_snapshot_sound.catch_up();

    uint32_t mod_memory = psx_mod_memory_snapshot_bytes();
    bool scaled = psx_guest_cycle_scale_config() != 1;
    uint8_t* blob = nullptr;
    size_t blob_length = 0;
    if (!g_snapshot_mods.capture(&blob, &blob_length)) return false;
    bool with_blob = blob && blob_length;
    // The memory-control registers only once they left their start values: a load without them puts those back.
    const bool mem_control = !memory_control_at_start();
    // The translation passes only while translation applies: a load without them starts the passes afresh.
    const uint32_t xlate = snapshot_section(kXlatePasses)->bytes();
    const bool sio1 = section_written(kSio1);
    uint32_t count = 19 + (mod_memory ? 1 : 0) + (scaled ? 1 : 0) + (with_blob ? 1 : 0) + (mem_control ? 1 : 0) +
                     (xlate ? 1 : 0) + (sio1 ? 1 : 0);

    uint32_t dirty_words = dirty_ram_get_bitmap_word_count();
    const size_t sizes[] = {524, ram_size(), 1024, mod_memory, 12, 48, 8, live_size(kGpu), BOOT_STATE_VRAM_BYTES,
                            live_size(kSpu), g_snapshot_sound.ram_bytes(), live_size(kCdrom), dma_snapshot_bytes(),
                            live_size(kSio), live_size(kMdec), 4096, 4u * dirty_words, 4,
                            live_size(kSpuCd), 48, mem_control ? MEMORY_CONTROL_SNAPSHOT_BYTES : 0u,
                            scaled ? 12u : 0u, with_blob ? blob_length : 0, xlate,
                            sio1 ? live_size(kSio1) : 0u};
    if (in_place(s)) {
        uint64_t total = uint64_t(*s.length) + BOOT_STATE_HEADER_BYTES;
        for (size_t size : sizes) total += BOOT_STATE_SECTION_HEADER_BYTES + uint64_t(size);
        if (total > SIZE_MAX / 2 || !sink_grow(s, size_t(total))) {
            std::free(blob);
            return false;
        }
    }

    uint8_t header[BOOT_STATE_HEADER_BYTES];
    put_u32(header, BOOT_STATE_MAGIC);
    put_u32(header + 4, with_blob ? kVersionWithMods : kVersionPlain);
    put_u32(header + 8, bios);
    put_u32(header + 12, entry);
    put_u32(header + 16, overlay_loader_codegen_hash());
    put_u32(header + 20, BOOT_STATE_ABI_TAG);
    put_u32(header + 24, BOOT_STATE_CODEGEN_VER);
    put_u32(header + 28, count);
    put_u32(header + 32, check_word_here());

    bool ok = sink_write(s, header, sizeof header);
    ok = ok && write_live(s, kCpu, cpu);
    ok = ok && g_psx_ram && write_section(s, kRam, g_psx_ram, ram_size());
    ok = ok && write_section(s, kScratch, memory_get_scratchpad_ptr(), 1024);
    if (ok && mod_memory) ok = write_live(s, kModMemory, cpu);
    ok = ok && write_live(s, kIrq, cpu);
    ok = ok && write_live(s, kTimers, cpu);
    if (ok) fold_clock();  // section 6 holds the up-to-date counter
    ok = ok && write_live(s, kClock, cpu);
    ok = ok && write_live(s, kGpu, cpu);
    ok = ok && write_vram(s);
    ok = ok && write_live(s, kSpu, cpu);
    uint8_t* spu_ram = g_snapshot_sound.ram();
    const uint32_t spu_ram_bytes = g_snapshot_sound.ram_bytes();
    ok = ok && (spu_ram_bytes == 0 || spu_ram) && write_section(s, kSpuRam, spu_ram, spu_ram_bytes);
    for (uint32_t number : {kCdrom, kDma, kSio, kMdec, kIcache, kDirty, kGameStarted, kSpuCd, kCpuTiming})
        ok = ok && write_live(s, number, cpu);
    if (ok && mem_control) ok = write_live(s, kMemControl, cpu);
    if (ok && xlate) ok = write_live(s, kXlatePasses, cpu);
    if (ok && sio1) ok = write_live(s, kSio1, cpu);
    if (ok && scaled) ok = write_live(s, kCycleScale, cpu);
    if (ok && with_blob) ok = write_section(s, kModBlob, blob, blob_length);
    std::free(blob);
    return ok;
}

// ---- reading ----
struct ParsedSection {
    uint32_t number;
    size_t offset;  // of the section header in the snapshot
    const uint8_t* payload;
    size_t length;
    const uint8_t* packed = nullptr;  // a zlib stream still to inflate into `payload`, `length` bytes
    size_t packed_length = 0;
};

struct Parsed {
    uint32_t version = 0;
    std::vector<ParsedSection> sections;
    double inflate_ms = 0;
};

bool reject(const char* what, uint32_t section, size_t offset) {
    std::fprintf(stderr, "boot_state: reject \u2014 section %u at offset %zu: %s\n", section, offset, what);
    return false;
}

// The load-time check of one payload; nothing is applied.
const char* check_payload(uint32_t number, const uint8_t* p, size_t n) {
    switch (number) {
    case kCpu: return n == 524 ? nullptr : "CPU record must be 524 bytes";
    case kRam: return n == ram_size() ? nullptr : "main RAM size differs from this machine's";
    case kScratch: return n == 1024 ? nullptr : "scratchpad must be 1024 bytes";
    case kIrq: return n == 8 || n == 12 ? nullptr : "interrupt controller must be 8 or 12 bytes";
    case kTimers: return n == 48 ? nullptr : "root counters must be 48 bytes";
    case kClock: return n == 8 ? nullptr : "cycle counter must be 8 bytes";
    case kGpu: return snapshot_section_problem(kGpu, p, uint32_t(n));
    case kVram: return n == BOOT_STATE_VRAM_BYTES ? nullptr : "VRAM must be 1048576 bytes";
    case kSpu: return snapshot_section_problem(kSpu, p, uint32_t(n));
    case kSpuRam: return n == g_snapshot_sound.ram_bytes() ? nullptr : "sound RAM size differs";
    case kCdrom: return snapshot_section_problem(kCdrom, p, uint32_t(n));
    case kDma: return dma_snapshot_validate(p, n) ? nullptr : "DMA controller section refused";
    case kSio: return snapshot_section_problem(kSio, p, uint32_t(n));
    case kDirty:
        return n % 4 == 0 && n / 4 <= dirty_ram_get_bitmap_word_count() ? nullptr : "dirty-RAM bitmap too long";
    case kMdec: return snapshot_section_problem(kMdec, p, uint32_t(n));
    case kIcache: return n == 4096 ? nullptr : "instruction-cache tags must be 4096 bytes";
    case kModMemory: return psx_mod_memory_snapshot_validate(p, uint32_t(n)) ? nullptr : "mod memory section refused";
    case kGameStarted:
        return n == 4 && p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0 ? nullptr : "game-started flag malformed";
    case kCycleScale: return n == 12 ? nullptr : "cycle scale must be 12 bytes";
    case kCpuTiming: return n == 48 ? nullptr : "CPU timing must be 48 bytes";
    case kSpuCd: return snapshot_section_problem(kSpuCd, p, uint32_t(n));
    case kMemControl:
        return n == MEMORY_CONTROL_SNAPSHOT_BYTES || n == MEMORY_CONTROL_SNAPSHOT_BYTES_WITHOUT_BUS
                   ? nullptr
                   : "memory control must be 76 or 72 bytes";
    case kModBlob: return g_snapshot_mods.validate(p, n) ? nullptr : "mod runtime snapshot refused";
    case kXlatePasses: return snapshot_section_problem(kXlatePasses, p, uint32_t(n));
    case kSio1: return snapshot_section_problem(kSio1, p, uint32_t(n));
    default: return nullptr;  // unknown sections are accepted and ignored
    }
}

// Inflates every compressed section into the module's reused buffers.
bool inflate_sections(Parsed& out) {
    auto t = std::chrono::steady_clock::now();
    size_t slot = 0;
    bool ok = true;
    for (ParsedSection& s : out.sections) {
        if (!s.packed) continue;
        if (g_state.inflated.size() <= slot) g_state.inflated.resize(slot + 1);
        uint8_t* into = g_state.inflated[slot++].get(s.length);
        s.payload = into;
        if (!into) ok = reject("no memory to inflate the section", s.number, s.offset);
        else if (!boot_state_zlib_uncompress(s.packed, s.packed_length, into, s.length))
            ok = reject("zlib payload does not inflate to its length", s.number, s.offset);
        if (!ok) break;
    }
    out.inflate_ms += ms_since(t);
    return ok;
}

// Framing first (nothing inflated), then inflation, then the payload checks in the order of the data.
bool parse(const uint8_t* data, size_t length, Parsed& out) {
    out.version = get_u32(data + 4);
    uint32_t count = get_u32(data + 28);
    if (count < 1 || count > 256) {
        std::fprintf(stderr, "boot_state: reject \u2014 header at offset 28: section count %u, must be 1 to 256\n", count);
        return false;
    }
    size_t at = BOOT_STATE_HEADER_BYTES;
    uint64_t inflated_total = 0;
    for (uint32_t i = 0; i < count; i++) {
        if (length - at < BOOT_STATE_SECTION_HEADER_BYTES) return reject("truncated section header", i + 1, at);
        uint32_t number = get_u32(data + at);
        uint32_t encoding = get_u32(data + at + 4);
        uint64_t n = get_u64(data + at + 8);
        const uint8_t* payload = data + at + BOOT_STATE_SECTION_HEADER_BYTES;
        size_t room = length - at - BOOT_STATE_SECTION_HEADER_BYTES;
        if (n > kMaxBytes || n > room) return reject("payload runs past the end of the data", number, at);
        ParsedSection s{number, at, payload, size_t(n)};
        if (encoding == 1) {
            if (n < 4) return reject("compressed payload without its length", number, at);
            uint32_t raw_len = get_u32(payload);
            if (raw_len < 1 || raw_len > kMaxBytes) return reject("bad uncompressed length", number, at);
            // Many small streams that each claim 64 MiB must not make the load allocate gigabytes.
            inflated_total += raw_len;
            if (inflated_total > kMaxBytes)
                return reject("compressed sections inflate to more than 64 MiB in all", number, at);
            s.packed = payload + 4;
            s.packed_length = size_t(n) - 4;
            s.payload = nullptr;
            s.length = raw_len;
        } else if (encoding != 0) {
            return reject("unknown encoding", number, at);
        }
        out.sections.push_back(s);
        at += BOOT_STATE_SECTION_HEADER_BYTES + size_t(n);
    }
    if (!inflate_sections(out)) return false;
    uint32_t seen = 0;
    bool seen18 = false, seen22 = false;
    for (const ParsedSection& s : out.sections) {
        const uint32_t number = s.number;
        if (number == kGameStarted) {
            if (seen18) return reject("second game-started section", number, s.offset);
            seen18 = true;
        }
        if (number == kModBlob) {
            if (seen22) return reject("second mod runtime section", number, s.offset);
            if (out.version < 10) return reject("mod runtime section needs version 10", number, s.offset);
            seen22 = true;
        }
        if (const char* bad = check_payload(number, s.payload, s.length)) return reject(bad, number, s.offset);
        if (number < 32) seen |= 1u << number;
    }
    auto need = [&](uint32_t number) { return (seen >> number) & 1; };
    for (uint32_t number = 1; number <= 15; number++)
        if (!need(number)) return reject("required section missing", number, at);
    if (psx_mod_memory_snapshot_bytes() && !need(kModMemory)) return reject("required section missing", kModMemory, at);
    if (g_snapshot_mods.layout_cookie() && !need(kModBlob)) return reject("required section missing", kModBlob, at);
    if (out.version >= 9 && !need(kGameStarted)) return reject("required section missing", kGameStarted, at);
    if (out.version == 10 && !need(kModBlob)) return reject("required section missing", kModBlob, at);
    return true;
}

// Room for a record of `n` bytes at the end of the undo log, 8-byte aligned so that VRAM rows can be handed back
// as pixels; a run that continues the previous record of the same memory extends that record. Null when the log
// cannot grow.
uint8_t* undo_add(uint32_t number, size_t n, size_t offset) {
    UndoLog& u = g_state.undo;
    const size_t at = (u.used + 7) & ~size_t(7);
    if (at + n > u.capacity) {
        size_t cap = u.capacity ? u.capacity : 65536;
        while (cap < at + n) cap *= 2;
        auto* grown = static_cast<uint8_t*>(std::realloc(u.bytes, cap));
        if (!grown) {
            reject("no memory to keep what the load replaces", number, 0);
            return nullptr;
        }
        u.bytes = grown;
        u.capacity = cap;
    }
    const bool memory = number == kRam || number == kSpuRam || number == kVram;
    UndoRecord* last = u.records.empty() ? nullptr : &u.records.back();
    if (memory && last && last->number == number && last->offset + last->length == offset &&
        last->at + last->length == at)
        last->length += n;
    else
        u.records.push_back({number, at, n, offset});
    u.used = at + n;
    return u.bytes + at;
}

// Keeps the present payload of a small section before it is replaced.
bool undo_keep_section(uint32_t number, const CPUState* cpu) {
    const size_t n = live_size(number);
    if (n == 0) return true;
    uint8_t* p = undo_add(number, n, 0);
    if (!p) return false;
    // The load brought the sound chip to the present before the first section; by now a clock section may have set
    // the file's clock, and rendering up to it would run the chip over a span this machine never lived.
    if (const SnapshotSection* owned = snapshot_section(number); owned->write_held) owned->write_held(p);
    else fill_live(number, cpu, p);
    return true;
}

// Keeps the VRAM rows that the payload `p` replaces: the rows that differ when the CPU-side VRAM is the one a
// capture takes, else the whole VRAM as the renderer gives it.
bool undo_keep_vram(const uint8_t* p) {
    const uint16_t* vram = g_snapshot_vram.vram();
    if (!vram || !g_snapshot_vram.dirty_tracking()) {
        uint8_t* keep = undo_add(kVram, BOOT_STATE_VRAM_BYTES, 0);
        if (keep) g_snapshot_vram.transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(keep));
        return keep != nullptr;
    }
    for (uint32_t row = 0; row < kVramRows; row++) {
        const uint8_t* now = reinterpret_cast<const uint8_t*>(vram + row * 1024);
        if (std::memcmp(now, p + row * kVramRowBytes, kVramRowBytes) == 0) continue;
        uint8_t* keep = undo_add(kVram, kVramRowBytes, row * kVramRowBytes);
        if (!keep) return false;
        std::memcpy(keep, now, kVramRowBytes);
    }
    return true;
}

struct ApplyTimes {
    double ram = 0, vram = 0, spuram = 0, other = 0;
};

// Applies one section; with `logged`, what it replaces goes to the undo log first (the CPU record is kept whole by
// the load).
bool apply_section(const ParsedSection& s, CPUState* cpu, ApplyTimes& times, bool logged) {
    const uint8_t* p = s.payload;
    auto t = std::chrono::steady_clock::now();
    bool ok = true;
    const bool small = s.number != kCpu && s.number != kCpuTiming && s.number != kRam && s.number != kSpuRam &&
                       s.number != kVram;
    if (logged && small && !undo_keep_section(s.number, cpu)) return false;
    switch (s.number) {
    case kCpu: {
        if (!cpu) return false;
        uint32_t words[PSX_CPU_ARCH_WORDS];
        for (uint32_t i = 0; i < PSX_CPU_ARCH_WORDS; i++) words[i] = get_u32(p + 4 * i);
        std::memcpy(cpu, words, sizeof words);
        gte_canonicalize_cpu_state(cpu);
        break;
    }
    case kRam:
        if (!copy_changed(g_psx_ram, p, s.length, logged ? uint32_t(kRam) : 0u)) return false;
        psx_kernel_bless_note_range(0, ram_size());
        times.ram += ms_since(t);
        return true;
    case kScratch: std::memcpy(memory_get_scratchpad_ptr(), p, 1024); break;
    case kIrq:
        i_stat = get_u32(p);
        i_mask = get_u32(p + 4);
        interrupts_set_cycles_since_vblank(s.length == 12 ? get_u32(p + 8) : 0);
        break;
    case kTimers: {
        uint16_t counts[3], targets[3];
        uint32_t modes[3], toggles[3], fracs[3];
        for (int i = 0; i < 3; i++) {
            counts[i] = get_u16(p + 2 * i);
            modes[i] = get_u32(p + 6 + 4 * i);
            targets[i] = get_u16(p + 18 + 2 * i);
            toggles[i] = get_u32(p + 24 + 4 * i);
            fracs[i] = get_u32(p + 36 + 4 * i);
        }
        timers_set_snapshot(counts, modes, targets, toggles, fracs);
        break;
    }
    case kClock:
        psx_cycle_count = get_u64(p);
        g_psx_gcs_frac = 0;
        break;
    case kGpu: ok = snapshot_section(kGpu)->read(p, uint32_t(s.length)) != 0; break;
    case kVram: {
        if (logged && !undo_keep_vram(p)) return false;
        VramMirror& m = g_state.mirror;
        if (m.pixels.empty()) m.pixels.resize(BOOT_STATE_VRAM_BYTES / 2);
        std::memcpy(m.pixels.data(), p, BOOT_STATE_VRAM_BYTES);  // aligned copy of an unaligned payload
        g_snapshot_vram.transfer_in(0, 0, 1024, 512, m.pixels.data());
        if (g_snapshot_vram.dirty_tracking()) {
            m.valid = true;
            g_snapshot_vram.dirty_clear();
        } else {
            m.valid = false;
        }
        times.vram += ms_since(t);
        return true;
    }
    case kSpu: ok = snapshot_section(kSpu)->read(p, uint32_t(s.length)) != 0; break;
    case kSpuRam: {
        const uint32_t undo_number = logged ? uint32_t(kSpuRam) : 0u;
        if (s.length && !copy_changed(g_snapshot_sound.ram(), p, s.length, undo_number)) return false;
        times.spuram += ms_since(t);
        return true;
    }
    case kCdrom: ok = snapshot_section(kCdrom)->read(p, uint32_t(s.length)) != 0; break;
    case kDma: ok = dma_snapshot_read(p, s.length) != 0; break;
    case kSio: ok = snapshot_section(kSio)->read(p, uint32_t(s.length)) != 0; break;
    case kDirty: {
        std::vector<uint32_t> words(s.length / 4);
        for (size_t i = 0; i < words.size(); i++) words[i] = get_u32(p + 4 * i);
        dirty_ram_set_bitmap_words(words.data(), uint32_t(words.size()));
        break;
    }
    case kMdec: ok = snapshot_section(kMdec)->read(p, uint32_t(s.length)) != 0; break;
    case kIcache:
        for (uint32_t i = 0; i < 1024; i++) g_psx_icache_tv[i] = get_u32(p + 4 * i);
        break;
    case kModMemory: ok = psx_mod_memory_snapshot_read(p, uint32_t(s.length)) != 0; break;
    case kGameStarted: fntrace_restore_game_started(p[0]); break;
    case kCycleScale: {
        PsxGuestCycleScaleSnapshot snap{get_u32(p), get_u32(p + 4), get_u32(p + 8)};
        psx_guest_cycle_scale_restore(&snap);
        break;
    }
    case kCpuTiming:
        if (!cpu) return false;
        cpu->gte_busy_until = psx_cycle_count + get_u32(p);
        cpu->muldiv_busy_until = psx_cycle_count + get_u32(p + 4);
        std::memcpy(cpu->read_absorb, p + 8, 33);
        cpu->read_absorb_which = p[41];
        cpu->read_fudge = p[42];
        cpu->load_delay_reg = p[43];
        cpu->load_delay_absorb = get_u32(p + 44);
        g_boot_state_cpu_timing_restored = 1;
        break;
    case kSpuCd: ok = snapshot_section(kSpuCd)->read(p, uint32_t(s.length)) != 0; break;
    case kMemControl: memory_control_snapshot_read_bytes(p, uint32_t(s.length)); break;
    case kSio1: ok = snapshot_section(kSio1)->read(p, uint32_t(s.length)) != 0; break;
    default: break;
    }
    times.other += ms_since(t);
    return ok;
}

// Puts back what the undo log holds, newest record first, and the CPU record as it was before the load.
void undo_load(CPUState* cpu) {
    UndoLog& u = g_state.undo;
    ApplyTimes unused;
    bool ram = false;
    for (auto r = u.records.rbegin(); r != u.records.rend(); ++r) {
        const uint8_t* p = u.bytes + r->at;
        switch (r->number) {
        case kRam:
            std::memcpy(g_psx_ram + r->offset, p, r->length);
            ram = true;
            break;
        case kSpuRam: std::memcpy(g_snapshot_sound.ram() + r->offset, p, r->length); break;
        case kVram:
            g_snapshot_vram.transfer_in(0, int(r->offset / kVramRowBytes), 1024, int(r->length / kVramRowBytes),
                                reinterpret_cast<const uint16_t*>(p));
            g_state.mirror.valid = false;
            break;
        default: apply_section(ParsedSection{r->number, 0, p, r->length}, cpu, unused, false); break;
        }
    }
    *cpu = u.cpu;
    g_psx_gcs_frac = u.gcs_frac;
    g_boot_state_cpu_timing_restored = u.timing_restored;
    // The sound chip's frame grid as it stood, now that the clock is back (its own record anchored it at the
    // file's clock when that was still set).
    g_snapshot_sound.clock_reanchor(u.spu_phase);
    if (ram) psx_kernel_bless_note_range(0, ram_size());
    u.records.clear();
    u.used = 0;
}

int load_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu,
                BootStateResumeCheck resume_ok, bool quiet) {
    if (!g_snapshot_mods.ready()) return 0;
    auto start = std::chrono::steady_clock::now();
    char reasons[256];
    if (!boot_state_check_buffer(data, length, bios, entry, reasons, sizeof reasons)) {
        std::fprintf(stderr, "boot_state: reject \u2014 %s\n", reasons[0] ? reasons : "unknown");
        return 0;
    }
    Parsed parsed;
    if (!parse(data, length, parsed)) return 0;
    if (!cpu) return reject("a CPU record is needed to restore the CPU sections", kCpu, BOOT_STATE_HEADER_BYTES);

    // The devices are brought up to the present first, as a capture does, so that what the sections replace is
    // the machine as it stands (the sound chip has produced its output, no charge waits in the cycle batch).
    fold_clock();
    psx_devices_service_to_now();
    g_snapshot_sound.catch_up();
    // A section can still fail while being applied; the undo log then puts the whole machine back.
    UndoLog& undo = g_state.undo;
    undo.records.clear();
    undo.used = 0;
    undo.cpu = *cpu;
    undo.gcs_frac = g_psx_gcs_frac;
    undo.timing_restored = g_boot_state_cpu_timing_restored;
    undo.spu_phase = g_snapshot_sound.clock_phase();
    ApplyTimes times;
    const ParsedSection* mod_blob = nullptr;
    const ParsedSection* xlate = nullptr;  // read once RAM is back: a row it does not name is judged by RAM
    // A snapshot without the memory-control registers was taken while they held their start values.
    uint8_t mem_control_start[MEMORY_CONTROL_SNAPSHOT_BYTES];
    memory_control_snapshot_start(mem_control_start);
    // So was one without the second serial port's section.
    const std::vector<uint8_t> sio1_start = start_payload(kSio1);
    std::vector<ParsedSection> applied;
    bool has_mem_control = false, has_sio1 = false;
    for (const ParsedSection& s : parsed.sections) {
        has_mem_control = has_mem_control || s.number == kMemControl;
        has_sio1 = has_sio1 || s.number == kSio1;
    }
    if (!has_mem_control)
        applied.push_back({kMemControl, BOOT_STATE_HEADER_BYTES, mem_control_start, sizeof mem_control_start});
    if (!has_sio1 && !sio1_start.empty())
        applied.push_back({kSio1, BOOT_STATE_HEADER_BYTES, sio1_start.data(), sio1_start.size()});
    applied.insert(applied.end(), parsed.sections.begin(), parsed.sections.end());
    for (const ParsedSection& s : applied) {
        if (s.number == kModBlob) {
            mod_blob = &s;
            continue;
        }
        if (s.number == kXlatePasses) {
            xlate = &s;
            continue;
        }
        if (!apply_section(s, cpu, times, true)) {
            reject("the section's owner refused it while applying; machine restored", s.number, s.offset);
            undo_load(cpu);
            overlay_watch_invalidate_after_ram_restore();
            g_snapshot_vram.restage_after_load();
            return 0;
        }
    }
    undo.records.clear();
    undo.used = 0;
    // The state section anchored the sound chip's frame grid at the clock of its moment; a clock section after it
    // (a file may order its sections as it likes) would leave the grid far from the clock, and the next catch-up
    // would render the whole gap.
    g_snapshot_sound.clock_reanchor(g_snapshot_sound.clock_loaded_phase());
    if (mod_blob) g_snapshot_mods.read(mod_blob->payload, mod_blob->length);
    snapshot_section(kXlatePasses)->read(xlate ? xlate->payload : nullptr, xlate ? uint32_t(xlate->length) : 0u);
    overlay_watch_invalidate_after_ram_restore();
    // Every load passes here (slots, rewind, rollback): a hardware renderer's GPU images, skipped movie bands and
    // last presented picture must follow the restored CPU VRAM.
    g_snapshot_vram.restage_after_load();
    if (resume_ok && !resume_ok(cpu->pc)) {
        std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
        return 0;
    }
    if (!quiet) g_snapshot_mods.notify_loaded(data, length);
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 parsed.inflate_ms, times.ram, times.vram, times.spuram, times.other, ms_since(start), length);
    return 1;
}

int load_file(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu, BootStateResumeCheck resume_ok) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject \u2014 missing %s\n", path ? path : "(null)");
        return 0;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(kMaxBytes) || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fprintf(stderr, "boot_state: reject \u2014 bad size %ld for %s\n", size, path);
        std::fclose(f);
        return 0;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    bool read_ok = std::fread(bytes.data(), 1, bytes.size(), f) == bytes.size();
    std::fclose(f);
    if (!read_ok) return 0;
    return load_buffer(bytes.data(), bytes.size(), bios, entry, cpu, resume_ok, false);
}

int save_file(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path) {
    if (!path) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    Sink s;
    s.file = f;
    bool ok = write_snapshot(s, cpu, bios, entry);
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) std::remove(path);
    return ok ? 1 : 0;
}

// When the layout cookie differs: which mods the stored mod section (or its absence) disagrees with. The framing
// is walked without trusting it; a compressed section is inflated into a scratch buffer.
bool mod_section_mismatch(const uint8_t* data, size_t length, char* out, size_t out_size) {
    const uint8_t* blob = nullptr;
    size_t blob_length = 0;
    std::vector<uint8_t> inflated;
    const uint32_t count = get_u32(data + 28);
    size_t at = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count && count <= 256 && length - at >= BOOT_STATE_SECTION_HEADER_BYTES; i++) {
        const uint32_t number = get_u32(data + at), encoding = get_u32(data + at + 4);
        const uint64_t n = get_u64(data + at + 8);
        const uint8_t* payload = data + at + BOOT_STATE_SECTION_HEADER_BYTES;
        if (n > length - at - BOOT_STATE_SECTION_HEADER_BYTES) break;
        if (number == kModBlob) {
            if (encoding == 0) {
                blob = payload;
                blob_length = size_t(n);
            } else if (encoding == 1 && n >= 4 && get_u32(payload) <= (16u << 20)) {
                inflated.resize(get_u32(payload));
                if (boot_state_zlib_uncompress(payload + 4, size_t(n) - 4, inflated.data(), inflated.size())) {
                    blob = inflated.data();
                    blob_length = inflated.size();
                }
            }
            break;
        }
        at += BOOT_STATE_SECTION_HEADER_BYTES + size_t(n);
    }
    return g_snapshot_mods.describe_mismatch(blob, blob_length, out, out_size) != 0;
}

}  // namespace

extern "C" {

uint32_t g_boot_state_cpu_timing_restored;

int boot_state_save(CPUState* cpu, uint32_t bios, uint32_t entry, const char* path) {
    return save_file(cpu, bios, entry, path);
}

int boot_state_save_buffer(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* length) {
    if (!data || !length) return 0;
    *data = nullptr;
    *length = 0;
    size_t capacity = 2u << 20;
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(capacity));
    if (!buffer) return 0;
    size_t written = 0;
    Sink s;
    s.data = &buffer;
    s.length = &written;
    s.capacity = &capacity;
    if (!write_snapshot(s, cpu, bios, entry)) {
        std::free(buffer);
        return 0;
    }
    *data = buffer;
    *length = written;
    return 1;
}

int boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* length) {
    if (!data || !length) return 0;
    *data = nullptr;
    *length = 0;
    uint8_t* buffer = nullptr;
    size_t capacity = 0, written = 0;
    Sink s;
    s.data = &buffer;
    s.length = &written;
    s.capacity = &capacity;
    s.raw = true;
    if (!write_snapshot(s, cpu, bios, entry)) {
        std::free(buffer);
        return 0;
    }
    *data = buffer;
    *length = written;
    return 1;
}

int boot_state_capture_raw(CPUState* cpu, uint32_t bios, uint32_t entry, uint8_t** data, size_t* capacity,
                           size_t* length) {
    if (!data || !capacity || (*data == nullptr) != (*capacity == 0)) return 0;
    size_t written = 0;
    Sink s;
    s.data = data;
    s.length = &written;
    s.capacity = capacity;
    s.raw = true;
    if (!write_snapshot(s, cpu, bios, entry)) return 0;
    if (length) *length = written;
    return 1;
}

int boot_state_ring_writer(void* context, uint32_t, uint8_t** spare, uint64_t* capacity, uint64_t* length) {
    const auto* c = static_cast<const BootStateRingCapture*>(context);
    if (!c || !capacity) return 0;
    size_t held = size_t(*capacity), written = 0;
    const int ok = boot_state_capture_raw(c->cpu, c->bios, c->entry, spare, &held, &written);
    *capacity = held;
    if (length) *length = written;
    return ok;
}

void boot_state_set_capture(const char* path, uint32_t bios, uint32_t entry) {
    std::snprintf(g_state.capture.path, sizeof g_state.capture.path, "%s", path ? path : "");
    g_state.capture.bios = bios;
    g_state.capture.entry = entry;
}

void boot_state_trigger_capture(CPUState* cpu) {
    if (!g_state.capture.path[0] || !g_snapshot_mods.ready()) return;
    CaptureRequest request = g_state.capture;
    g_state.capture.path[0] = '\0';
    save_file(cpu, request.bios, request.entry, request.path);
}

int boot_state_check_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, char* reasons,
                            size_t reasons_size) {
    std::string list;
    auto add = [&](const char* text) {
        if (!list.empty()) list += ",";
        list += text;
    };
    auto finish = [&](bool ok) {
        if (reasons && reasons_size) std::snprintf(reasons, reasons_size, "%s", list.c_str());
        return ok ? 1 : 0;
    };
    char buf[96];
    if (!data || length < BOOT_STATE_HEADER_BYTES) {
        add("missing_or_truncated");
        return finish(false);
    }
    if (length > kMaxBytes) {
        add("too_large");
        return finish(false);
    }
    uint32_t magic = get_u32(data);
    if (magic != BOOT_STATE_MAGIC) {
        std::snprintf(buf, sizeof buf, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
        add(buf);
    }
    uint32_t check = get_u32(data + 32);
    uint32_t writer_cookie = check ^ psx_mod_memory_layout_cookie() ^ memory_layout_mark() ^ kMixingConstant;
    if (!g_snapshot_mods.layout_cookie_matches(writer_cookie)) {
        if ((check ^ kEightMegMark) == check_word_here()) {
            bool here8 = psx_ram_8mb_active();
            std::snprintf(buf, sizeof buf, "main_ram=%uMiB(want %uMiB)", here8 ? 2u : 8u, here8 ? 8u : 2u);
            add(buf);
        } else if (char mods[320]; mod_section_mismatch(data, length, mods, sizeof mods)) {
            add(("mods(" + std::string(mods) + ")").c_str());
        } else {
            add("enhancement_memory_layout_or_execution_profile_or_host_provider");
        }
        return finish(false);
    }
    uint32_t version = get_u32(data + 4);
    if (version < kVersionOldest || version > kVersionWithMods) {
        std::snprintf(buf, sizeof buf, "version=%u(want %u..%u)", version, kVersionOldest, kVersionWithMods);
        add(buf);
    }
    struct Field {
        const char* format;
        uint32_t have, want;
    } fields[] = {
        {"bios=%08X(want %08X)", get_u32(data + 8), bios},
        {"entry=%08X(want %08X)", get_u32(data + 12), entry},
        {"codegen_hash=%08X(want %08X)", get_u32(data + 16), overlay_loader_codegen_hash()},
        {"abi_tag=%d(want %d)", get_u32(data + 20), BOOT_STATE_ABI_TAG},
        {"codegen_ver=%u(want %u)", get_u32(data + 24), BOOT_STATE_CODEGEN_VER},
    };
    for (const Field& f : fields) {
        if (f.have == f.want) continue;
        std::snprintf(buf, sizeof buf, f.format, f.have, f.want);
        add(buf);
    }
    return finish(list.empty());
}

int boot_state_load_buffer(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu) {
    return load_buffer(data, length, bios, entry, cpu, nullptr, false);
}

int boot_state_load_buffer_checked(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu,
                                   BootStateResumeCheck resume_ok) {
    return load_buffer(data, length, bios, entry, cpu, resume_ok, false);
}

int boot_state_load_buffer_quiet(const uint8_t* data, size_t length, uint32_t bios, uint32_t entry, CPUState* cpu) {
    return load_buffer(data, length, bios, entry, cpu, nullptr, true);
}

int boot_state_load_checked(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu,
                            BootStateResumeCheck resume_ok) {
    return load_file(path, bios, entry, cpu, resume_ok);
}

int boot_state_load(const char* path, uint32_t bios, uint32_t entry, CPUState* cpu) {
    return load_file(path, bios, entry, cpu, nullptr);
}

uint32_t boot_state_last_vram_dirty_rows(void) { return g_state.mirror.last_rows; }
int boot_state_last_vram_incremental(void) { return g_state.mirror.last_incremental ? 1 : 0; }
void boot_state_vram_mirror_reset(void) {
    g_state.mirror.valid = false;
    g_state.mirror.last_rows = kVramRows;
    g_state.mirror.last_incremental = false;
}

}  // extern "C"

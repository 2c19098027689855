// The overlay loader: shard cache scan, shard loading and validation, the candidate table and dispatch into shards,
// and the service table shards call the runtime through.
#include "runtime/overlay_loader.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hw/gte.h"
#include "runtime/bios_registry.h"
#include "runtime/crc32.h"
#include "runtime/dirty_ram.h"
#include "runtime/dirty_ram_interp.h"
#include "runtime/dispatch.h"
#include "runtime/exec_services.h"
#include "runtime/interrupts.h"
#include "runtime/memory.h"
#include "runtime/mod_sites.h"
#include "runtime/psx_cycles.h"
#include "runtime/psx_icache.h"
#include "runtime/traps.h"
#include "runtime/psx_gen_gate.h"

extern "C" {
extern uint32_t g_debug_last_store_pc;
int32_t psx_mod_function_entry(CPUState* cpu, uint32_t address);
int32_t psx_mod_try_function_replacement(CPUState* cpu, uint32_t pc);
// Widescreen hooks of the GPU side.
int32_t psx_ws_backdrop_x(int32_t x);
int32_t psx_ws_x_margin(void);
void psx_ws_sprite_tag(CPUState* cpu);
uint32_t psx_ws_backdrop_value(uint32_t value, int32_t direction, int32_t span);
int32_t psx_ws_player_x_bound(int32_t x);
int32_t psx_ws_depth_bound(int32_t z);
int32_t psx_ws_plane_nx(int32_t nx);
uint32_t psx_ws_xclip_bound(uint32_t x);
uint32_t psx_ws_cull_keep_result(uint32_t vanilla, int32_t site);
uint32_t psx_ws_aspect_cone_result(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
uint32_t psx_ws_angle_widen(uint32_t limit);
uint32_t psx_ws_screen_x_bound(uint32_t x);
uint32_t psx_ws_masked_reject(int32_t flags, int32_t mask);
uint32_t psx_ws_nclip_branch(uint32_t site, uint32_t insn, int32_t nclip, int32_t vanilla);
int32_t psx_ws_cull_scale(int32_t a, int32_t b);
int32_t gte_nclip_exact_sign(int32_t nclip, uint32_t site, uint32_t extra);

int32_t g_call_unit_depth;
void (*g_overlay_flush_pending_cycles)(void);
}

namespace {

constexpr uint32_t kCodegenVersion = 18;
constexpr int kMaxCandidates = 32768;
constexpr int kMaxLibraries = 4096;
constexpr int kMaxIndex = 4096;
constexpr int kHashSlots = 65536;
constexpr int kActiveDepth = 64;
constexpr int kBlockCap = 64;
constexpr uint32_t kPhysLimit = 0x800000u;  // shards cover the first 8 MB of physical memory
constexpr int kStateValid = 0, kStateStale = 1, kStateBlacklisted = 2;

using NativeFn = void (*)(CPUState*);
using FlushFn = void (*)(void);

struct Candidate {
    uint32_t entry;    // physical
    uint32_t segment;  // top three bits as written
    NativeFn fn;
    uint32_t start[OVERLAY_MAX_RANGES];  // physical
    uint32_t length[OVERLAY_MAX_RANGES];
    int32_t range_count;
    uint32_t crc;
    uint32_t gen;
    int32_t state;
    int32_t owner;
    uint8_t tier;
    int32_t next;  // next candidate with the same entry, higher tier first
};

struct IndexEntry {
    std::string path;
    uint32_t region, identity, segment;
    uint8_t tier;
    bool failed, loaded;
};

struct Loader {
    bool active;
    std::string cache_dir, game;
    int32_t config_hash;
    char last_msg[256];
    int32_t native_exec = 1;
    uint64_t native, interpreted, would_native, calls, stale_blocked, block_hits;
    int32_t invalidations, revalidations, self_mods, valid;
    uint32_t last_crc, last_write_addr, last_write_pc, last_write_size;
    uint32_t code_gen = 1, loader_gen = 1;
    std::vector<IndexEntry> index;
    int32_t libraries;
    FlushFn owner_flush[kMaxLibraries];
    std::vector<std::string> loaded_paths;
    int32_t active_stack[kActiveDepth];
    int32_t active_depth;
    uint32_t in_progress;
    uint32_t block[kBlockCap];
    int32_t block_count;
    // Service-table policy.
    int32_t bad_flag, bad_owner, bad_entry;
    uint64_t bad_count;
    int32_t irq_suppress;
    uint32_t irq_rate, irq_calls;
    uint64_t irq_suppressed;
    uint64_t skip_unit, skip_suppress, skip_none, skip_sr, skip_nodeliver, ci_entered;
    int32_t unit_irq_defer = -1;
};

Loader s_ld;
Candidate s_cand[kMaxCandidates];
int32_t s_cand_count;
struct HashSlot {
    uint32_t entry;
    int32_t first;
};
HashSlot s_hash[kHashSlots];
uint32_t s_entry_bits[kPhysLimit / 4 / 32];
PSXOverlayCallbacks s_table;

void msg(const char* f, ...) __attribute__((format(printf, 1, 2)));
void msg(const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(s_ld.last_msg, sizeof s_ld.last_msg, f, ap);
    va_end(ap);
}

bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

// ---- Service-table adapters (runtime functions whose C signature differs from the slot's) ----

void svc_dispatch_call(CPUState* cpu, uint32_t target, uint32_t ret) {
    dirty_ram_xprobe_call_note(cpu, target, ret, 0);
    const int32_t phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = phase;
    dirty_ram_xprobe_call_note(cpu, target, ret, 1);
}
void svc_cpu_charge(uint32_t n) { psx_cpu_charge(n); }
uint32_t svc_mult_latency_s(int32_t x) { return psx_mult_latency_s((uint32_t)x); }
uint32_t svc_gte_read_data(CPUState* c, uint32_t r) { return gte_read_data(c, (uint8_t)r); }
uint32_t svc_gte_read_ctrl(CPUState* c, uint32_t r) { return gte_read_ctrl(c, (uint8_t)r); }
void svc_gte_write_data(CPUState* c, uint32_t r, uint32_t v) { gte_write_data(c, (uint8_t)r, v); }
void svc_gte_write_ctrl(CPUState* c, uint32_t r, uint32_t v) { gte_write_ctrl(c, (uint8_t)r, v); }
int32_t svc_game_text_native_ok(void) { return psx_game_text_native_ok(); }
int32_t svc_mod_memory_address(CPUState* c, uint32_t pc, uint32_t w, int32_t a) {
    return (int32_t)psx_mod_memory_address(c, pc, w, (uint32_t)a);
}
void svc_bad_entry(CPUState*, int32_t owner, int32_t entry) {
    s_ld.bad_count++;
    s_ld.bad_flag = 1;
    s_ld.bad_owner = owner;
    s_ld.bad_entry = entry;
}

// Interrupt check gates 1 to 6; true when the check may run.
bool ci_gates(CPUState* cpu) {
    if (s_ld.unit_irq_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_IRQ_DEFER");
        s_ld.unit_irq_defer = v && (*v == 'y' || *v == 'Y' || *v == '1');
    }
    if (s_ld.unit_irq_defer && g_call_unit_depth > 0) {
        s_ld.skip_unit++;
        return false;
    }
    const uint32_t pending = i_stat & i_mask;
    bool suppress = false;
    if (s_ld.irq_suppress) suppress = s_ld.irq_rate == 0 || (++s_ld.irq_calls % s_ld.irq_rate) != 0;
    if (suppress) {
        s_ld.skip_suppress++;
        s_ld.irq_suppressed++;
        return false;
    }
    if (pending == 0) {
        s_ld.skip_none++;
        return false;
    }
    const uint32_t sr = cpu->cop0[12];
    if ((sr & 0x401u) != 0x401u) {
        s_ld.skip_sr++;
        return false;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        s_ld.skip_nodeliver++;
        return false;
    }
    s_ld.ci_entered++;
    return true;
}
void svc_check_interrupts(CPUState* cpu) {
    if (ci_gates(cpu)) psx_check_interrupts(cpu);
}
void svc_check_interrupts_at(CPUState* cpu, uint32_t resume) {
    if (ci_gates(cpu)) psx_check_interrupts_at(cpu, resume);
}

void* const s_pgxp_hooks[5] = {(void*)psx_pgxp_load, (void*)psx_pgxp_store, (void*)psx_pgxp_alu,
                               (void*)psx_pgxp_muldiv, (void*)psx_pgxp_cop2};

void fill_table(PSXOverlayCallbacks& t) {
    t.dispatch_call = svc_dispatch_call;
    t.check_interrupts = svc_check_interrupts;
    t.check_interrupts_at = svc_check_interrupts_at;
    t.cpu_charge = svc_cpu_charge;
    t.gte_execute = gte_execute;
    t.syscall = psx_syscall;
    t.unknown_dispatch = psx_unknown_dispatch;
    t.reserved7 = nullptr;
    t.restore_state_escape = psx_restore_state_escape;
    t.call_bail = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.bad_entry = svc_bad_entry;
    t.load_word = psx_cyc_load_word_slow;
    t.load_half = psx_cyc_load_half_slow;
    t.load_byte = psx_cyc_load_byte;
    t.lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = psx_muldiv_set;
    t.muldiv_stall = psx_muldiv_stall;
    t.mult_latency_s = svc_mult_latency_s;
    t.mult_latency_u = psx_mult_latency_u;
    t.gte_stall = psx_gte_stall;
    t.gte_read = psx_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = svc_gte_read_data;
    t.gte_read_ctrl = svc_gte_read_ctrl;
    t.gte_write_data = svc_gte_write_data;
    t.gte_write_ctrl = svc_gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = gte_precision_store_word;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = svc_game_text_native_ok;
    t.pgxp_hooks = s_pgxp_hooks;
    t.ws_screen_x_bound = psx_ws_screen_x_bound;
    t.mod_function_entry = psx_mod_function_entry;
    t.last_store_pc = &g_debug_last_store_pc;
    t.ws_masked_reject = psx_ws_masked_reject;
    t.ws_nclip_branch = psx_ws_nclip_branch;
    t.ws_cull_scale = psx_ws_cull_scale;
    t.gte_nclip_exact_sign = gte_nclip_exact_sign;
    t.mod_instruction = psx_mod_instruction;
    t.mod_memory_address = svc_mod_memory_address;
    t.mod_immediate_select = psx_mod_immediate_select;
    t.mod_try_function_replacement = psx_mod_try_function_replacement;
}

// ---- Manifest ----

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// One hex field of at most max_digits; advances p. False for no digit, too many, or a non-blank after it.
bool hex_field(const char*& p, const char* end, int max_digits, uint64_t* out) {
    while (p < end && is_blank(*p)) p++;
    uint64_t v = 0;
    int n = 0;
    while (p < end && std::isxdigit((unsigned char)*p)) {
        if (++n > max_digits) return false;
        const char c = *p++;
        v = v * 16 + (uint64_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (n == 0 || (p < end && !is_blank(*p))) return false;
    *out = v;
    return true;
}

bool rest_blank(const char* p, const char* end) {
    while (p < end)
        if (!is_blank(*p++)) return false;
    return true;
}

uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

bool in_ram(uint32_t start, uint32_t length) {
    return g_psx_ram && start < g_psx_ram_size && length <= g_psx_ram_size - start;
}

// ---- Validation ----

bool is_jump_or_branch(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 63u;
    if (op == 0) return fn == 8 || fn == 9;
    if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    return op >= 2 && op <= 7;
}
bool is_forbidden(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, rs = (w >> 21) & 31u;
    if (op == 1 && !(rt == 0 || rt == 1 || rt == 16 || rt == 17)) return true;
    if (op >= 16 && op <= 19 && rs == 8) return true;
    return op >= 20 && op <= 23;
}

uint32_t ram_word(uint32_t p) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + p, 4);
    return w;
}

uint32_t candidate_gen(const Candidate& c) {
    uint32_t sum = 0;
    for (int i = 0; i < c.range_count; i++)
        if (in_ram(c.start[i], c.length[i])) sum += overlay_watch_pagegen_sum(c.start[i], c.length[i]);
    return sum;
}

uint32_t ranges_crc(const uint32_t* start, const uint32_t* length, int n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; i++) {
        if (!in_ram(start[i], length[i])) return 0;
        crc = crc32_update(crc, g_psx_ram + start[i], length[i]);
    }
    return ~crc;
}

bool bytes_match(const uint32_t* start, const uint32_t* length, int n, uint32_t want) {
    const uint32_t crc = ranges_crc(start, length, n);
    s_ld.last_crc = crc;
    return crc == want && crc != 0 && overlay_delay_slot_rule(start, length, n);
}

// Full check against guest RAM; at_dispatch counts the state changes.
bool validate(Candidate& c, bool at_dispatch) {
    if (c.state == kStateBlacklisted) return false;
    const uint32_t gen = candidate_gen(c);
    if (at_dispatch && gen == c.gen) {
        if (c.state == kStateValid) return true;
        return false;
    }
    c.gen = gen;
    if (bytes_match(c.start, c.length, c.range_count, c.crc)) {
        if (c.state == kStateStale) {
            c.state = kStateValid;
            if (at_dispatch) s_ld.revalidations++;
            s_ld.valid++;
        }
        return true;
    }
    s_ld.stale_blocked++;
    if (c.state == kStateValid) {
        c.state = kStateStale;
        s_ld.invalidations++;
        s_ld.valid--;
    }
    return false;
}

// ---- Candidate table ----

uint32_t hash_slot(uint32_t entry) { return (entry * 0x9E3779B1u) & (kHashSlots - 1); }

int32_t* chain_head(uint32_t entry, bool create) {
    for (uint32_t i = hash_slot(entry), n = 0; n < (uint32_t)kHashSlots; i = (i + 1) & (kHashSlots - 1), n++) {
        if (s_hash[i].entry == entry && s_hash[i].first >= 0) return &s_hash[i].first;
        if (s_hash[i].entry == 0 && s_hash[i].first < 0) {
            if (!create) return nullptr;
            s_hash[i].entry = entry;
            return &s_hash[i].first;
        }
    }
    return nullptr;
}

void set_entry_bit(uint32_t p) {
    if (!(p & 3u) && p < kPhysLimit) s_entry_bits[p >> 7] |= 1u << ((p >> 2) & 31u);
}

bool register_candidate(const OverlayManifestFunc& f, NativeFn fn, int32_t owner, uint8_t tier) {
    Candidate& c = s_cand[s_cand_count];
    c = Candidate{};
    c.entry = phys(f.entry);
    c.segment = f.entry & 0xE0000000u;
    c.fn = fn;
    c.range_count = f.range_count;
    for (int i = 0; i < f.range_count; i++) {
        c.start[i] = phys(f.start[i]);
        c.length[i] = f.length[i];
        if (in_ram(c.start[i], c.length[i])) overlay_watch_set_range(c.start[i], c.length[i]);
    }
    c.crc = f.crc;
    c.owner = owner;
    c.tier = tier;
    c.gen = candidate_gen(c);
    c.state = bytes_match(c.start, c.length, c.range_count, c.crc) ? kStateValid : kStateStale;
    int32_t* head = chain_head(c.entry, true);
    if (!head) return false;
    const int32_t idx = s_cand_count++;
    int32_t* link = head;
    while (*link >= 0 && s_cand[*link].tier > tier) link = &s_cand[*link].next;
    c.next = *link;
    *link = idx;
    set_entry_bit(c.entry);
    if (c.state == kStateValid) s_ld.valid++;
    return true;
}

// ---- Shard files ----

bool hex_run(const char* s, int n) {
    for (int i = 0; i < n; i++)
        if (!std::isxdigit((unsigned char)s[i])) return false;
    return true;
}

// R_C.so or R_C_X.so; region and identity out.
bool shard_name(const char* name, uint32_t* region, uint32_t* identity) {
    const size_t n = std::strlen(name);
    if (n != 20 && n != 29) return false;
    if (std::strcmp(name + n - 3, ".so") != 0 || name[8] != '_' || !hex_run(name, 8) || !hex_run(name + 9, 8))
        return false;
    if (n == 29 && (name[17] != '_' || !hex_run(name + 18, 8))) return false;
    *region = (uint32_t)std::strtoul(std::string(name, 8).c_str(), nullptr, 16);
    *identity = (uint32_t)std::strtoul(std::string(name + 9, 8).c_str(), nullptr, 16);
    return true;
}

uint32_t dir_segment(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash);
    const size_t s2 = dir.rfind('/');
    const std::string last = s2 == std::string::npos ? dir : dir.substr(s2 + 1);
    if (last.size() == 9 && strcasecmp(last.c_str(), "seg-kuseg") == 0) return 0x00000000u;
    if (last.size() == 9 && strcasecmp(last.c_str(), "seg-kseg1") == 0) return 0xA0000000u;
    return 0x80000000u;
}

std::string manifest_path(const std::string& so) { return so.substr(0, so.size() - 3) + ".ranges"; }

bool read_manifest(const std::string& so, OverlayManifest* m) {
    FILE* f = std::fopen(manifest_path(so).c_str(), "rb");
    if (!f) return false;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < (8u << 20)) text.append(buf, n);
    std::fclose(f);
    return overlay_manifest_parse(text.data(), text.size(), m) != 0;
}

std::string tag_name() {
    char tag[64];
    std::snprintf(tag, sizeof tag, "cg%d_%08x_gc%08x_f%u", (int)kCodegenVersion, overlay_loader_codegen_hash(),
                  (uint32_t)s_ld.config_hash, 0u);
    return tag;
}

std::string tier_dir(const char* tier) {
    return s_ld.cache_dir + "/" + s_ld.game + "/" + tier + "/" + overlay_loader_arch_abi() + "/" + tag_name();
}

std::string canonical(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// Shards are native code: only files inside this runtime's own tag directories are ever opened.
bool inside_own_cache(const std::string& path, uint8_t* tier) {
    const std::string real = canonical(path);
    if (real.empty()) return false;
    static const char* const kTiers[2] = {"gcc", "tcc"};
    for (int t = 0; t < 2; t++) {
        const std::string root = canonical(tier_dir(kTiers[t]));
        if (root.empty() || real.compare(0, root.size() + 1, root + "/") != 0) continue;
        const std::string rest = real.substr(root.size() + 1);
        if (rest.find('/') != std::string::npos && rest.compare(0, 10, "seg-kuseg/") != 0 &&
            rest.compare(0, 10, "seg-kseg1/") != 0)
            continue;
        *tier = (uint8_t)(2 - t);
        return true;
    }
    return false;
}

// The dynamic linker maps segments past the end of a truncated file and faults on first touch, so a shard's ELF
// headers are checked against the file size before it is opened. Empty when complete, else what is wrong.
std::string elf_fault(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "cannot open";
    std::string fault;
    Elf64_Ehdr eh{};
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || std::fread(&eh, sizeof eh, 1, f) != 1) {
        fault = "truncated ELF header";
    } else if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
               eh.e_machine != EM_X86_64 || eh.e_type != ET_DYN || eh.e_phentsize != sizeof(Elf64_Phdr)) {
        fault = "not an x86-64 shared library";
    } else {
        const uint64_t size = (uint64_t)st.st_size;
        if (eh.e_phoff > size || (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr) > size - eh.e_phoff ||
            eh.e_shoff > size || (uint64_t)eh.e_shnum * eh.e_shentsize > size - eh.e_shoff)
            fault = "truncated: header tables past the end of the file";
        for (int i = 0; fault.empty() && i < eh.e_phnum; i++) {
            Elf64_Phdr ph{};
            if (std::fseek(f, (long)(eh.e_phoff + (uint64_t)i * sizeof ph), SEEK_SET) != 0 ||
                std::fread(&ph, sizeof ph, 1, f) != 1)
                fault = "truncated program header";
            else if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
                fault = "truncated: a segment runs past the end of the file";
        }
    }
    std::fclose(f);
    return fault;
}

// dlopen after the completeness check; null with the reason in *why.
void* open_shard(const std::string& path, std::string* why) {
    *why = elf_fault(path);
    if (!why->empty()) return nullptr;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        *why = e ? e : "unknown error";
    }
    return lib;
}

void* sym(void* lib, const char* name) { return dlsym(lib, name); }

uint32_t abi_of(void* lib) {
    auto abi = (uint32_t(*)(void))sym(lib, "overlay_abi");
    return abi ? abi() : 0u;
}

// Loads one shard; the number of candidates registered, or 0 with the reason in the last message.
int32_t load_shard(const std::string& path) {
    if ((int)s_ld.loaded_paths.size() >= kMaxLibraries || s_ld.libraries >= kMaxLibraries) {
        msg("overlay DLL owner table full for %s", path.c_str());
        return 0;
    }
    uint8_t tier = 0;
    if (!inside_own_cache(path, &tier)) {
        msg("refusing %s: not a shard of this runtime's cache %s", path.c_str(), tier_dir("gcc").c_str());
        return 0;
    }
    OverlayManifest m{};
    if (!read_manifest(path, &m) || m.count == 0) {
        msg("no/empty manifest %s — DLL left to interpreter", path.c_str());
        return 0;
    }
    struct Free {
        OverlayManifest* m;
        ~Free() { overlay_manifest_free(m); }
    } free_manifest{&m};
    const uint32_t seg = dir_segment(path);
    if (m.segment != seg) {
        msg("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", path.c_str(),
            m.segment, seg);
        return 0;
    }
    if (s_cand_count + m.count > kMaxCandidates) {
        msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native coverage "
            "is falling back to the interpreter",
            kMaxCandidates, path.c_str(), m.count);
        return 0;
    }
    std::string why;
    void* lib = open_shard(path, &why);
    if (!lib) {
        msg("dlopen(%s) failed: %s", path.c_str(), why.c_str());
        return 0;
    }
    auto reject = [&](void) {
        dlclose(lib);
        return 0;
    };
    const uint32_t abi = abi_of(lib);
    if (abi != OVERLAY_ABI_TAG) {
        msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path.c_str(),
            abi, OVERLAY_ABI_TAG);
        return reject();
    }
    auto pair = (uint64_t(*)(void))sym(lib, "overlay_pair_id");
    if (pair ? (!m.has_pair || pair() != m.pair_id) : m.has_pair) {
        msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
            path.c_str());
        return reject();
    }
    auto init = (void (*)(const PSXOverlayCallbacks*))sym(lib, "overlay_init");
    if (!init) {
        msg("no overlay_init in %s", path.c_str());
        return reject();
    }
    std::vector<NativeFn> fns((size_t)m.count);
    for (int i = 0; i < m.count; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "func_%08X", m.funcs[i].entry);
        fns[(size_t)i] = (NativeFn)sym(lib, name);
        if (!fns[(size_t)i]) {
            msg("manifest/export mismatch in %s: missing func_%08X -- rejecting whole DLL", path.c_str(),
                m.funcs[i].entry);
            return reject();
        }
    }
    auto flush = (FlushFn)sym(lib, "overlay_flush_cycles");
    if (!flush) {
        msg("no ABI-v11 cycle flush export in %s", path.c_str());
        return reject();
    }
    init(overlay_loader_callbacks());
    const int32_t owner = s_ld.libraries;
    s_ld.owner_flush[owner] = flush;
    int32_t registered = 0;
    for (int i = 0; i < m.count; i++) {
        const OverlayManifestFunc& f = m.funcs[i];
        if (f.entry == 0 || f.range_count == 0 || !overlay_manifest_func_ok(&f)) continue;
        if (register_candidate(f, fns[(size_t)i], owner, tier)) registered++;
    }
    msg("loaded %s -> %d manifest candidates", path.c_str(), registered);
    if (registered == 0) {
        s_ld.owner_flush[owner] = nullptr;
        return reject();
    }
    s_ld.libraries++;
    s_ld.loader_gen++;
    s_ld.loaded_paths.push_back(path.substr(0, 767));
    return registered;
}

void add_dir(const std::string& dir, uint8_t tier) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const std::string marker = dir + "/.abi_00000023.ok";
    struct stat st;
    const bool swept = stat(marker.c_str(), &st) == 0;
    int rejected = 0, kept = 0;
    while (dirent* e = readdir(d)) {
        uint32_t region, identity;
        if (!shard_name(e->d_name, &region, &identity)) continue;
        const std::string path = dir + "/" + e->d_name;
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const bool known = std::any_of(s_ld.index.begin(), s_ld.index.end(),
                                       [&](const IndexEntry& x) { return x.path == path; });
        if (known) continue;
        if ((int)s_ld.index.size() >= kMaxIndex) {
            msg("*** CACHE INDEX FULL (%d): further DLLs near %s are being IGNORED — their regions will run "
                "interpreted. Raise CACHE_IDX_CAP.",
                kMaxIndex, path.c_str());
            break;
        }
        if (!swept) {
            std::string why;
            void* lib = open_shard(path, &why);
            if (!lib) {
                msg("ABI preflight rejecting unloadable %s: %s", path.c_str(), why.c_str());
                rejected++;
                continue;
            }
            const uint32_t abi = abi_of(lib);
            dlclose(lib);
            if (abi != OVERLAY_ABI_TAG) {
                msg("ABI preflight rejecting %s: dll=0x%X runtime=0x%X", path.c_str(), abi, OVERLAY_ABI_TAG);
                rejected++;
                continue;
            }
        }
        kept++;
        s_ld.index.push_back(IndexEntry{path, region, identity, dir_segment(path), tier, false, false});
    }
    closedir(d);
    if (swept) return;
    if (rejected)
        msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir.c_str());
    else if (kept)
        if (FILE* f = std::fopen(marker.c_str(), "wb")) std::fclose(f);
}

void scan(void) {
    static const char* const kTiers[2] = {"gcc", "tcc"};
    for (int t = 0; t < 2; t++) {
        const std::string dir = tier_dir(kTiers[t]);
        add_dir(dir, (uint8_t)(2 - t));
        add_dir(dir + "/seg-kuseg", (uint8_t)(2 - t));
        add_dir(dir + "/seg-kseg1", (uint8_t)(2 - t));
    }
}

// Loads the best indexed shard whose manifest names this entry and matches guest RAM now.
bool load_on_demand(uint32_t segment, uint32_t p) {
    for (int round = 0; round < (int)s_ld.index.size(); round++) {
        IndexEntry* best = nullptr;
        for (IndexEntry& e : s_ld.index) {
            if (e.failed || e.loaded || e.segment != segment) continue;
            OverlayManifest m{};
            if (!read_manifest(e.path, &m)) continue;
            bool hit = false;
            for (int i = 0; i < m.count && !hit; i++) {
                const OverlayManifestFunc& f = m.funcs[i];
                hit = phys(f.entry) == p && overlay_manifest_func_ok(&f) && f.range_count > 0 &&
                      [&] {
                          uint32_t s[OVERLAY_MAX_RANGES];
                          for (int r = 0; r < f.range_count; r++) s[r] = phys(f.start[r]);
                          return bytes_match(s, f.length, f.range_count, f.crc);
                      }();
            }
            overlay_manifest_free(&m);
            if (hit && (!best || e.tier > best->tier)) best = &e;
        }
        if (!best) return false;
        best->loaded = true;
        if (load_shard(best->path) > 0) return true;
        best->failed = true;
    }
    return false;
}

bool blocked(uint32_t p) {
    for (int i = 0; i < s_ld.block_count; i++)
        if (s_ld.block[i] == p) return true;
    return false;
}

int32_t native_call(CPUState* cpu, int32_t idx) {
    Candidate& c = s_cand[idx];
    s_ld.calls++;
    const uint32_t prev_in_progress = s_ld.in_progress;
    s_ld.in_progress = c.entry | c.segment;
    const bool pushed = s_ld.active_depth < kActiveDepth;
    if (pushed) s_ld.active_stack[s_ld.active_depth++] = idx;
    FlushFn const prev_hook = g_overlay_flush_pending_cycles;
    const int32_t prev_phase = g_exec_phase;
    if (prev_hook) prev_hook();
    s_ld.native++;
    g_overlay_flush_pending_cycles = s_ld.owner_flush[c.owner];
    psx_gen_gate_refresh();
    g_exec_phase = 2;
    c.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_hook;
    psx_gen_gate_refresh();
    g_exec_phase = prev_phase;
    if (pushed) s_ld.active_depth--;
    s_ld.in_progress = prev_in_progress;
    if (s_ld.bad_flag) {
        s_ld.bad_flag = 0;
        s_ld.native--;
        s_ld.interpreted++;
        return 0;
    }
    return 1;
}

int32_t dispatch(CPUState* cpu, uint32_t address) {
    const uint32_t top = address >> 29;
    if (!(top == 0 || top == 4 || top == 5)) {
        s_ld.interpreted++;
        return 0;
    }
    const uint32_t seg = address & 0xE0000000u, p = phys(address);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (int32_t* head = chain_head(p, false)) {
            for (int32_t i = *head; i >= 0; i = s_cand[i].next) {
                Candidate& c = s_cand[i];
                if (c.segment != seg || c.state == kStateBlacklisted || !validate(c, true)) continue;
                if (!s_ld.native_exec || blocked(p)) {
                    if (blocked(p)) s_ld.block_hits++;
                    s_ld.would_native++;
                    s_ld.interpreted++;
                    return 0;
                }
                return native_call(cpu, i);
            }
        }
        if (attempt == 0 && !load_on_demand(seg, p)) break;
    }
    s_ld.interpreted++;
    return 0;
}

}  // namespace

extern "C" {

// ---- Manifest ----

int32_t overlay_manifest_func_ok(const OverlayManifestFunc* f) {
    if (f->range_count < 1 || f->range_count > OVERLAY_MAX_RANGES) return 0;
    const uint32_t top = f->entry >> 29;
    if ((f->entry & 0x60000000u) != 0 && top != 5) return 0;
    if (f->entry & 0x1F800003u) return 0;
    bool covered = false;
    for (int i = 0; i < f->range_count; i++) {
        const uint32_t s = f->start[i], l = f->length[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) || (l & 3u) || l < 4 || l > kPhysLimit - phys(s)) return 0;
        for (int j = 0; j < i; j++)
            if (phys(s) < phys(f->start[j]) + f->length[j] && phys(f->start[j]) < phys(s) + l) return 0;
        const uint32_t e = phys(f->entry);
        if (e >= phys(s) && e - phys(s) <= l - 4) covered = true;
    }
    return covered ? 1 : 0;
}

int32_t overlay_delay_slot_rule(const uint32_t* start, const uint32_t* length, int32_t count) {
    if (count < 1 || count > OVERLAY_MAX_RANGES || !g_psx_ram) return 0;
    for (int i = 0; i < count; i++) {
        const uint32_t s = phys(start[i]), l = length[i];
        if ((s & 3u) || l < 4 || (l & 3u) || s >= kPhysLimit || !in_ram(s, l)) return 0;
    }
    auto covered = [&](uint32_t a) {
        for (int i = 0; i < count; i++)
            if (a >= phys(start[i]) && a - phys(start[i]) <= length[i] - 4) return true;
        return false;
    };
    for (int i = 0; i < count; i++) {
        for (uint32_t a = phys(start[i]); a - phys(start[i]) < length[i]; a += 4) {
            const uint32_t w = ram_word(a);
            if (is_forbidden(w)) return 0;
            if (!is_jump_or_branch(w)) continue;
            if (!covered(a + 4) || !in_ram(a + 4, 4)) return 0;
            const uint32_t slot = ram_word(a + 4);
            if (is_jump_or_branch(slot) || is_forbidden(slot)) return 0;
        }
    }
    return 1;
}

int32_t overlay_manifest_parse(const char* text, size_t length, OverlayManifest* out) {
    *out = OverlayManifest{};
    std::vector<OverlayManifestFunc> funcs;
    uint32_t segment = 0x80000000u;
    bool have_segment = false, have_pair = false, have_prov = false;
    uint64_t pair = 0;
    int32_t provenance = 0;
    static const char kProv[] = "# vexlan overlay provenance ";
    const char* p = text;
    const char* const end = text + length;
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', (size_t)(end - p)));
        const char* line_end = nl ? nl : end;
        const size_t n = (size_t)(line_end - p);
        if (n > 159) return 0;
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', n));
        const char* text_end = cr ? cr : line_end;
        if (text_end - p > 128) return 0;
        for (const char* q = p; q < line_end; q++)
            if (*q == '\0' || (unsigned char)*q >= 0x80) return 0;
        const size_t tn = (size_t)(text_end - p);
        if (tn >= sizeof kProv - 1 && std::memcmp(p, kProv, sizeof kProv - 1) == 0) {
            const std::string v(p + sizeof kProv - 1, tn - (sizeof kProv - 1));
            provenance = have_prov ? -1 : v == "hosted-v1" ? 1 : v == "orphan-v1" ? 2 : -1;
            have_prov = true;
        }
        const char* q = p;
        while (q < line_end && is_blank(*q)) q++;
        const char kind = q < line_end ? *q : 0;
        if ((kind == 'F' || kind == 'P' || kind == 'R' || kind == 'S') && (q + 1 == line_end || is_blank(q[1]))) {
            q++;
            uint64_t a = 0, b = 0;
            switch (kind) {
            case 'S':
                if (have_segment || !funcs.empty() || !hex_field(q, line_end, 8, &a) || !rest_blank(q, line_end))
                    return 0;
                if ((a & 0x1FFFFFFFu) || !((a >> 29) == 0 || (a >> 29) == 4 || (a >> 29) == 5)) return 0;
                segment = (uint32_t)a;
                have_segment = true;
                break;
            case 'P':
                if (have_pair || !hex_field(q, line_end, 16, &a) || !rest_blank(q, line_end)) return 0;
                pair = a;
                have_pair = true;
                break;
            case 'F': {
                if (!hex_field(q, line_end, 8, &a) || !hex_field(q, line_end, 8, &b) || !rest_blank(q, line_end))
                    return 0;
                if (((uint32_t)a & 0xE0000000u) != segment) return 0;
                OverlayManifestFunc f{};
                f.entry = (uint32_t)a;
                f.crc = (uint32_t)b;
                f.valid = 1;
                funcs.push_back(f);
                break;
            }
            case 'R':
                if (!hex_field(q, line_end, 8, &a) || !hex_field(q, line_end, 8, &b) || !rest_blank(q, line_end))
                    return 0;
                if (funcs.empty()) break;
                if (funcs.back().range_count >= OVERLAY_MAX_RANGES || b == 0) return 0;
                funcs.back().start[funcs.back().range_count] = (uint32_t)a;
                funcs.back().length[funcs.back().range_count++] = (uint32_t)b;
                break;
            }
        }
        p = nl ? nl + 1 : end;
    }
    if (funcs.empty()) return 0;
    for (size_t i = 0; i < funcs.size(); i++) {
        const OverlayManifestFunc& f = funcs[i];
        if (f.range_count == 0) return 0;
        bool inside = false;
        for (int r = 0; r < f.range_count; r++) {
            const uint32_t s = phys(f.start[r]);
            if ((s & 0x1F800000u) || kPhysLimit - s < f.length[r]) return 0;
            if (phys(f.entry) >= s && phys(f.entry) - s < f.length[r]) inside = true;
        }
        if (!inside) return 0;
        for (size_t j = 0; j < i; j++)
            if (phys(funcs[j].entry) == phys(f.entry)) return 0;
    }
    if (!overlay_manifest_func_ok(&funcs.back())) return 0;
    out->funcs = static_cast<OverlayManifestFunc*>(std::malloc(funcs.size() * sizeof(OverlayManifestFunc)));
    if (!out->funcs) return 0;
    std::memcpy(out->funcs, funcs.data(), funcs.size() * sizeof(OverlayManifestFunc));
    out->count = (int32_t)funcs.size();
    out->segment = segment;
    out->pair_id = pair;
    out->has_pair = have_pair;
    out->provenance = provenance;
    return 1;
}

void overlay_manifest_free(OverlayManifest* m) {
    std::free(m->funcs);
    m->funcs = nullptr;
    m->count = 0;
}

// ---- Start and cache ----

uint32_t overlay_loader_codegen_hash(void) { return VEXLAN_CODEGEN_HASH; }
const char* overlay_loader_arch_abi(void) { return "linux-x64"; }
const char* overlay_loader_last_msg(void) { return s_ld.last_msg; }

int32_t overlay_loader_tag_dir(const char* tier, char* out, int32_t size) {
    if (size <= 0) return 0;
    const std::string dir = s_ld.active ? tier_dir(tier) : std::string();
    std::snprintf(out, (size_t)size, "%s", dir.c_str());
    return (int32_t)dir.size();
}

void overlay_loader_init(const char* cache_directory, const char* game_id, int32_t config_hash) {
    for (HashSlot& h : s_hash) h = HashSlot{0, -1};
    s_ld.cache_dir = std::string(cache_directory ? cache_directory : "").substr(0, 511);
    s_ld.game = std::string(game_id ? game_id : "").substr(0, 63);
    s_ld.config_hash = config_hash;
    overlay_loader_callbacks();
    scan();
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_ld.native_exec = 0;
        msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = std::getenv("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        uint32_t rate = (uint32_t)std::strtoul(v, nullptr, 0);
        if (rate == 0) rate = 1;
        overlay_loader_set_irq_suppress(1, (int32_t)rate);
        msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", rate);
    }
    s_ld.active = true;
}

void overlay_loader_rescan(void) {
    if (!s_ld.active) return;
    scan();
    if (++s_ld.loader_gen == 0) s_ld.loader_gen = 1;
}

// ---- Dispatch ----

int32_t overlay_loader_dispatch(CPUState* cpu, uint32_t address) {
    if (!s_ld.active) return 0;
    return dispatch(cpu, address);
}

int32_t overlay_loader_call_native(CPUState* cpu, uint32_t address) {
    if (!s_ld.active || !s_ld.native_exec) return 0;
    const uint32_t top = address >> 29;
    if (!(top == 0 || top == 4 || top == 5)) return 0;
    g_call_unit_depth++;
    const int32_t ran = dispatch(cpu, address);
    g_call_unit_depth--;
    return ran;
}

int32_t overlay_loader_is_candidate(uint32_t address) {
    const uint32_t p = phys(address);
    if (!s_ld.active || (p & 3u) || p >= kPhysLimit) return 0;
    return (s_entry_bits[p >> 7] >> ((p >> 2) & 31u)) & 1u;
}

void overlay_loader_set_native_exec(int32_t on) { s_ld.native_exec = on != 0; }
int32_t overlay_loader_get_native_exec(void) { return s_ld.native_exec; }

void overlay_loader_note_code_write(void) {
    if (++s_ld.code_gen == 0) s_ld.code_gen = 1;
}

void overlay_loader_active_write_check(uint32_t address, uint32_t size) {
    const uint32_t p = phys(address);
    for (int d = 0; d < s_ld.active_depth; d++) {
        Candidate& c = s_cand[s_ld.active_stack[d]];
        if (c.state == kStateBlacklisted) continue;
        for (int r = 0; r < c.range_count; r++) {
            if (p < c.start[r] + c.length[r] && c.start[r] < p + size) {
                if (c.state == kStateValid) s_ld.valid--;
                c.state = kStateBlacklisted;
                s_ld.self_mods++;
                s_ld.last_write_addr = address;
                s_ld.last_write_pc = g_debug_last_store_pc;
                s_ld.last_write_size = size;
                msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry | c.segment, address);
                break;
            }
        }
    }
}

void overlay_loader_resync_validation_after_restore(void) {
    for (int i = 0; i < s_cand_count; i++) s_cand[i].gen ^= 0x80000000u;
}

uint32_t overlay_loader_get_inprogress(void) { return s_ld.in_progress; }

int32_t overlay_loader_native_block_add(uint32_t address) {
    const uint32_t p = phys(address);
    if (blocked(p)) return s_ld.block_count;
    if (s_ld.block_count >= kBlockCap) return -1;
    s_ld.block[s_ld.block_count++] = p;
    return s_ld.block_count;
}

void overlay_loader_native_block_clear(void) {
    s_ld.block_count = 0;
    s_ld.block_hits = 0;
}

int32_t overlay_loader_registered_count(void) { return s_ld.valid; }

void overlay_loader_get_counters(int32_t* libraries, int32_t* invalidations, int32_t* zero, uint64_t* native,
                                 uint64_t* interpreted, uint64_t* stale_blocked, int32_t* last_write_pc,
                                 int32_t* last_write_address, int32_t* last_write_size, int32_t* libraries_again,
                                 int32_t* revalidations) {
    if (libraries) *libraries = s_ld.libraries;
    if (invalidations) *invalidations = s_ld.invalidations;
    if (zero) *zero = 0;
    if (native) *native = s_ld.native;
    if (interpreted) *interpreted = s_ld.interpreted;
    if (stale_blocked) *stale_blocked = s_ld.stale_blocked;
    if (last_write_pc) *last_write_pc = (int32_t)s_ld.last_write_pc;
    if (last_write_address) *last_write_address = (int32_t)s_ld.last_write_addr;
    if (last_write_size) *last_write_size = (int32_t)s_ld.last_write_size;
    if (libraries_again) *libraries_again = s_ld.libraries;
    if (revalidations) *revalidations = s_ld.revalidations;
}

// ---- Service table ----

const PSXOverlayCallbacks* overlay_loader_callbacks(void) {
    fill_table(s_table);
    return &s_table;
}

void overlay_loader_bad_entry_stats(int32_t* owner, int32_t* entry, uint64_t* count) {
    if (owner) *owner = s_ld.bad_owner;
    if (entry) *entry = s_ld.bad_entry;
    if (count) *count = s_ld.bad_count;
}

void overlay_loader_set_irq_suppress(int32_t flag, int32_t rate_limit) {
    s_ld.irq_rate = (uint32_t)rate_limit;
    s_ld.irq_calls = 0;
    s_ld.irq_suppressed = 0;
    s_ld.irq_suppress = flag != 0;
}

void overlay_loader_get_irq_suppress(int32_t* flag, int32_t* rate_limit, uint64_t* suppressed) {
    if (flag) *flag = s_ld.irq_suppress;
    if (rate_limit) *rate_limit = (int32_t)s_ld.irq_rate;
    if (suppressed) *suppressed = s_ld.irq_suppressed;
}

int32_t overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }

}  // extern "C"

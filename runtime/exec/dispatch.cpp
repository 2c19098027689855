// The dispatcher, written once and driven by a backend's table and folding windows. Everything here is C-style:
// interrupt delivery, state loads and thread switches leave these frames by long jumps, so no frame may hold an
// object with a destructor.
#include "runtime/exec/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/bios/bios_registry.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exec/data_shards.h"
#include "runtime/exec/dirty_ram.h"
#include "runtime/exec/fntrace.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/cpu/psx_icache.h"
#include "runtime/cpu/traps.h"
#include "runtime/exec/dirty_ram_interp.h"
#include "runtime/exec/psx_gen_gate.h"

// Services of modules without a header yet, by their interface names.
extern "C" {
extern int32_t g_psx_mod_guest_functions;  // mod runtime: number of guest-function replacements
extern uint64_t s_frame_count;             // frontend: guest frames
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t pc);
void fntrace_record(CPUState* cpu, uint32_t pc);
void fntrace_record_quiet(CPUState* cpu, uint32_t pc);
int dirty_ram_dispatch(CPUState* cpu, uint32_t pc, uint32_t ret);
void psx_unknown_dispatch(CPUState* cpu, uint32_t pc, uint32_t key);
void psx_rfe_escape_check(CPUState* cpu);
extern int32_t g_rfe_escape_pending;  // interrupts: an exception return is waiting to leave its handler's frame
void psx_check_interrupts(CPUState* cpu);
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind);
}

extern "C" {
int32_t g_psx_dispatch_depth;
int32_t g_psx_call_bail;
uint64_t g_psx_bail_first;
uint64_t g_psx_bail_resolved;
uint64_t g_psx_bail_flattened;
uint64_t g_psx_bail_anomaly;
uint64_t g_dispatch_static_hits;
uint64_t g_dispatch_segment_misses;
uint64_t g_dispatch_image_misses;
uint32_t g_debug_current_func_addr;
uint32_t g_psx_recent_fn[PSX_RECENT_FN_SIZE];
uint32_t g_psx_recent_fn_total;
uint32_t g_psx_last_fn_entry;
uint64_t g_dispatch_game_hits;
PsxDispatchHook g_psx_bios_hle_hook;
PsxDispatchHook g_psx_func_override_hook;
PsxDirectToken g_psx_direct_entry;
const PsxBiosBackend* g_psx_dispatch_epoch_backend;
uint32_t g_psx_dispatch_interp_epoch = 1;  // the quiet epoch's first value, no game table
uint32_t g_psx_game_direct_epoch = 1;  // 0 is no memo's
PsxGameDirectMemo g_psx_game_direct_memo[PSX_GAME_DIRECT_MEMO_SLOTS];
// The trace hook's selection is read on its first call: until then it may be on.
uint32_t g_psx_dispatch_gate = PSX_DISPATCH_GATE_FNTRACE;
uint64_t g_dispatch_quiet_passes;

void psx_dispatch_gate_set(uint32_t bits, int on) {
    // Owners may change their state off the emulation thread (a debug command, a language switch).
    if (on)
        __atomic_fetch_or(&g_psx_dispatch_gate, bits, __ATOMIC_RELAXED);
    else
        __atomic_fetch_and(&g_psx_dispatch_gate, ~bits, __ATOMIC_RELAXED);
}
}

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
#ifdef NDEBUG
constexpr bool kVerifyGates = false;
#else
constexpr bool kVerifyGates = true;  // debug builds check the fast paths' words against what they stand for
#endif
constexpr uint32_t kRegT0 = 8, kRegSp = 29, kRegRa = 31;
constexpr uint32_t kScratchLo = 0x1F800000u, kScratchHi = 0x1F800400u;

bool in_scratchpad(uint32_t address) {
    uint32_t phys = address & kPhysMask;
    return phys >= kScratchLo && phys < kScratchHi;
}

uint32_t sign_extend16(uint32_t value) { return uint32_t(int32_t(int16_t(uint16_t(value)))); }

// The kernel's A0/B0/C0 call-vector stubs, emulated with the charges the four (or three) real instructions cost:
// the long form lui t0,hi / addiu t0,t0,lo / jr t0 / nop, the short form addiu t0,zero,imm / jr t0 / nop / nop.
struct VectorStub {
    const uint32_t* masks;
    uint32_t steps, target;
};

inline bool is_vector_pc(uint32_t pc) { return (pc & 0x1FFFFFEFu) == 0xA0u || (pc & kPhysMask) == 0xC0u; }

// The stub's form from its four words; false when they are no stub.
bool decode_vector_stub(const uint32_t (&w)[4], VectorStub& stub) {
    static const uint32_t kLongMasks[4] = {0x100, 0x100, 0x101, 0x1};
    static const uint32_t kShortMasks[3] = {0x100, 0x100, 0x1};
    if ((w[0] & 0xFFFF0000u) == 0x3C080000u && (w[1] & 0xFFFF0000u) == 0x25080000u && w[2] == 0x01000008u &&
        w[3] == 0) {
        stub = VectorStub{kLongMasks, 4, (w[0] << 16) + sign_extend16(w[1])};
        return true;
    }
    if ((w[0] & 0xFFFF0000u) == 0x24080000u && w[1] == 0x01000008u && w[2] == 0 && w[3] == 0) {
        stub = VectorStub{kShortMasks, 3, sign_extend16(w[0])};
        return true;
    }
    return false;
}

// The stub's words straight from RAM when the bus's read of them would be a plain RAM read: no recording, replay or
// read watch takes reads (the gate's load bit) and the bus is the machine's. False when they must go through the bus.
inline bool vector_words_in_ram(const CPUState* cpu, uint32_t phys, uint32_t (&w)[4]) {
    if (cpu->read_word != psx_read_word || (g_psx_gen_gate & PSX_GEN_GATE_LOAD) != 0 || !g_psx_ram ||
        (phys & g_psx_ram_mask) + 16u > g_psx_ram_size)
        return false;
    std::memcpy(w, g_psx_ram + (phys & g_psx_ram_mask), sizeof w);  // RAM holds the guest's little-endian words
    return true;
}

// The stub's words after its first in one go, when each of them hits the cache and the open batch takes every cycle
// they could charge; false, with nothing done, when they must be stepped one by one. The first word's step leaves no
// load in flight, so each later step reads the same absorbing register, clears its mask's registers and leaves entry
// 32 holding the absorb of no load, as psx_cyc_step_in_line would.
inline bool run_stub_tail(CPUState* cpu, uint32_t pc, const VectorStub& stub) {
    const uint32_t batch = g_psx_cyc_batch;
    if ((g_psx_gen_gate & PSX_GEN_GATE_CHARGE) != 0 || psx_in_device_service || g_psx_cyc_local_acc ||
        g_psx_cyc_bb_defer > 0 || batch == 0 || batch + (stub.steps - 1) >= g_psx_cyc_batch_limit ||
        cpu->load_delay_reg != 32)
        return false;
    for (uint32_t i = 1; i < stub.steps; i++)
        if (g_psx_icache_tv[((pc >> 2) + i) & 0x3FFu] != pc + 4 * i) return false;
    const uint8_t which = cpu->read_absorb_which <= 32 ? cpu->read_absorb_which : 32;
    const uint8_t none_absorb = uint8_t(cpu->load_delay_absorb);
    uint32_t charged = 0;
    for (uint32_t i = 1; i < stub.steps; i++) {
        if (cpu->read_absorb[which] != 0)
            cpu->read_absorb[which]--;
        else
            charged++;
        for (uint32_t regs = stub.masks[i] & ~1u; regs != 0; regs &= regs - 1)
            cpu->read_absorb[__builtin_ctz(regs)] = 0;
        cpu->read_absorb[32] = none_absorb;
    }
    g_psx_cyc_batch = batch + charged;
    cpu->read_absorb_which = which;
    cpu->read_fudge = 32;
    return true;
}

// Charges the stub's words and leaves for its target.
[[gnu::always_inline]] inline void run_decoded_stub(CPUState* cpu, uint32_t pc, const VectorStub& stub) {
    psx_icache_fetch(cpu, pc);
    psx_cyc_step_in_line(cpu, stub.masks[0]);
    for (uint32_t i = run_stub_tail(cpu, pc, stub) ? stub.steps : 1; i < stub.steps; i++) {
        // A word whose tag is its own address is a hit the model charges nothing for.
        const uint32_t at = pc + 4 * i;
        if (g_psx_icache_tv[(at >> 2) & 0x3FFu] != at) psx_icache_fetch(cpu, at);
        psx_cyc_step_in_line(cpu, stub.masks[i]);
    }
    cpu->gpr[kRegT0] = stub.target;
    cpu->pc = stub.target;
}

bool run_vector_stub(CPUState* cpu, uint32_t pc, uint32_t phys) {
    uint32_t w[4];
    if (!vector_words_in_ram(cpu, phys, w)) {
        w[0] = cpu->read_word(phys), w[1] = cpu->read_word(phys + 4);
        w[2] = cpu->read_word(phys + 8), w[3] = cpu->read_word(phys + 12);
    }
    VectorStub stub;
    if (!decode_vector_stub(w, stub)) return false;
    run_decoded_stub(cpu, pc, stub);
    return true;
}

// A backend's table and windows, read once per dispatcher invocation. Windows are [lo, lo + size); a window whose
// size is 0 matches nothing.
struct Layout {
    const PsxDispatchEntry* table;
    uint32_t count;
    uint32_t kernel_lo, kernel_size, kernel_rom;  // kernel RAM copy and the ROM address of its image
    uint32_t shell_lo, shell_size, shell_rom;     // shell RAM copy and the ROM address of its image
};

uint32_t window_size(uint32_t lo, uint32_t hi) { return hi > lo ? hi - lo : 0; }

Layout layout_of(const PsxBiosBackend* backend) {
    const PsxBiosImage* image = backend->image;
    Layout layout;
    layout.table = backend->dispatch_table;
    layout.count = backend->dispatch_table_count;
    layout.kernel_lo = image->kbless_ram_lo;
    layout.kernel_size = window_size(image->kbless_ram_lo, image->kbless_ram_hi);
    layout.kernel_rom = PSX_BIOS_ROM_BASE + image->kbless_rom_off;
    layout.shell_lo = backend->shell_ram_lo;
    layout.shell_size = window_size(backend->shell_ram_lo, backend->shell_ram_hi);
    layout.shell_rom = backend->shell_rom_lo;
    return layout;
}

inline bool in_window(uint32_t address, uint32_t lo, uint32_t size) { return address - lo < size; }

bool same_layout(const Layout& a, const Layout& b) {
    return a.table == b.table && a.count == b.count && a.kernel_lo == b.kernel_lo &&
           a.kernel_size == b.kernel_size && a.kernel_rom == b.kernel_rom && a.shell_lo == b.shell_lo &&
           a.shell_size == b.shell_size && a.shell_rom == b.shell_rom;
}

// RAM mirrors are masked; the kernel's ROM image folds onto its RAM copy (code run from ROM uses the same native
// function); the shell's RAM copy folds onto its ROM image.
inline uint32_t fold_key(const Layout& layout, uint32_t pc) {
    uint32_t phys = pc & kPhysMask;
    if ((pc & 0x1F800000u) == 0) phys &= g_psx_ram_mask;
    if (in_window(phys, layout.kernel_rom, layout.kernel_size)) return phys - layout.kernel_rom + layout.kernel_lo;
    if (in_window(phys, layout.shell_lo, layout.shell_size)) return phys - layout.shell_lo + layout.shell_rom;
    return phys;
}

// The shell's RAM copy runs its ROM image's functions only while RAM still holds the shell: a program loaded over
// the window (a game's text reaching into it) is RAM code like any other. The words at pc decide.
inline uint32_t dispatch_key(const Layout& layout, uint32_t pc) {
    const uint32_t key = fold_key(layout, pc);
    if ((pc & 0x1F800000u) != 0 || !g_psx_ram) return key;
    const uint32_t phys = pc & kPhysMask & g_psx_ram_mask;
    if (!in_window(phys, layout.shell_lo, layout.shell_size) || phys + 16u > g_psx_ram_size) return key;
    const uint8_t* rom = memory_get_bios_ptr();
    if (!rom) return key;
    const uint32_t rom_off = key - PSX_BIOS_ROM_BASE;
    if (rom_off > PSX_BIOS_ROM_LIMIT - PSX_BIOS_ROM_BASE - 16u) return key;
    return std::memcmp(g_psx_ram + phys, rom + rom_off, 16) == 0 ? key : phys;
}

// The position of the first entry whose key is not below key (count when there is none).
uint32_t table_lower_bound(const PsxDispatchEntry* table, uint32_t count, uint32_t key) {
    uint32_t lo = 0, hi = count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (table[mid].key < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Remembered table positions of recently dispatched keys, in front of the binary search: where the key stands, or
// for a key the table lacks, where it would stand. A hint is only a guess: it is used when the entry it names holds
// the key, or when the entries on either side of it hold a smaller and a larger key (the key is then missing, the
// keys being sorted and unique), so hints never go stale across backends or tables. Misses count as much as hits:
// every call of interpreted code asks the backend's table for a key it does not have. Code keys are word-aligned;
// the high half is folded in so that the kernel, RAM and ROM keys of a working set spread over the slots. 16-bit
// positions keep the array small enough to stay cached; positions past 65534 are found by the search alone.
constexpr uint32_t kHintSlots = 1u << 14;
constexpr uint16_t kNoHint = 0xFFFF;
uint16_t s_hint[kHintSlots];
uint16_t s_game_hint[kHintSlots];  // the same for the game table

inline int32_t find_with_hint(const PsxDispatchEntry* table, uint32_t count, uint16_t* hints, uint32_t key) {
    uint16_t& hint = hints[((key >> 2) ^ (key >> 16)) & (kHintSlots - 1)];
    if (hint < count && table[hint].key == key) return hint;
    if (hint <= count && (hint == 0 || table[hint - 1].key < key) && (hint == count || table[hint].key > key))
        return -1;
    const uint32_t at = table_lower_bound(table, count, key);
    hint = at < kNoHint ? uint16_t(at) : kNoHint;
    return at < count && table[at].key == key ? int32_t(at) : -1;
}

// Where a key's code lives when the guest runs it at home: the kernel at its physical RAM addresses, the shell at
// the cached address of its RAM copy, the rest of ROM uncached. 0 = no home (a plain RAM key).
inline uint32_t home_address(const Layout& layout, uint32_t key) {
    if (in_window(key, layout.kernel_lo, layout.kernel_size)) return key;
    if (in_window(key, layout.shell_rom, layout.shell_size))
        return 0x80000000u | (key - layout.shell_rom + layout.shell_lo);
    if (key >= PSX_BIOS_ROM_BASE && key < PSX_BIOS_ROM_LIMIT) return key | 0xA0000000u;
    return 0;
}

// Code of the BIOS image: the ROM itself and the kernel's RAM copy (the shell's copy folds onto the ROM).
inline bool in_image(const Layout& layout, uint32_t key) {
    return in_window(key, layout.kernel_lo, layout.kernel_size) ||
           (key >= PSX_BIOS_ROM_BASE && key < PSX_BIOS_ROM_LIMIT);
}

// Translated game code: its table, where the code of each entry lies (null when the table names none: per entry the
// first of its runs in `code` and their number, and per run its first address and end), and the bytes it was
// translated from (physical RAM address, size).
struct GameCode {
    const PsxDispatchEntry* table;
    uint32_t count;
    const uint32_t* spans;
    const uint32_t* code;
    uint8_t* text;
    uint32_t text_lo, text_size;
};
GameCode s_game;

// The functions translated callers may call by C through a register, sorted by run address, and the game table they
// belong to.
struct GameDirect {
    const PsxDispatchEntry* game_table;
    const PsxGameDirect* table;
    uint32_t count;
};
GameDirect s_game_direct;

// Remembered lookups of call targets no longer hold.
// A memo table's entries hold the epoch they were made in: a new epoch forgets them all at once. After 2^32 changes
// the table is wiped, so no entry may match by chance.
template <typename Memo, size_t N>
void forget_memos(uint32_t& epoch, Memo (&memo)[N]) {
    if (++epoch == 0) {
        std::memset(memo, 0, sizeof memo);
        epoch = 1;
    }
}

void game_direct_forget() { forget_memos(g_psx_game_direct_epoch, g_psx_game_direct_memo); }

// The code a game-table entry runs: the runs of its function's instructions, which reach past later entries (the
// points a call returns to, code a branch or a tail jump reaches); for a table without spans, the one run of the
// words up to the next entry (to the end of the text after the last).
struct EntryCode {
    const uint32_t* runs;  // null: the one run lo..end
    uint32_t count;
    uint32_t lo, end;
};

inline int32_t game_entry(uint32_t key, EntryCode& code) {
    const int32_t index = find_with_hint(s_game.table, s_game.count, s_game_hint, key);
    if (index < 0) return index;
    if (s_game.spans) {
        code = EntryCode{s_game.code + 2u * s_game.spans[2 * index], s_game.spans[2 * index + 1], key, key + 4u};
        return index;
    }
    const uint32_t text_end = s_game.text_lo + s_game.text_size;
    const uint32_t end =
        uint32_t(index) + 1u < s_game.count ? s_game.table[index + 1].key : text_end > key ? text_end : key + 4u;
    code = EntryCode{nullptr, 1, key, end};
    return index;
}

inline bool code_clean(const EntryCode& code) {
    if (!code.runs) return dirty_ram_text_span_clean(code.lo, code.end) != 0;
    for (uint32_t i = 0; i < code.count; i++)
        if (!dirty_ram_text_span_clean(code.runs[2 * i], code.runs[2 * i + 1])) return false;
    return true;
}

// The text guard's verdict on every run of the code (comparing those on pages something touched).
inline bool code_native_ok(const EntryCode& code) {
    if (!code.runs) return dirty_ram_text_native_ok_span(code.lo, code.end - code.lo) != 0;
    for (uint32_t i = 0; i < code.count; i++)
        if (!dirty_ram_text_native_ok_span(code.runs[2 * i], code.runs[2 * i + 1] - code.runs[2 * i])) return false;
    return true;
}

// The game table's entry for a pc whose backend lookup failed: RAM code only, and only while it is the code the table
// was made from (the text guard: neither rewritten nor on a page marked executable again). On the guard's clean pages
// its answer is known without asking.
inline int32_t game_index(uint32_t key, uint32_t pc) {
    if (s_game.count == 0 || psx_outside_ram(pc)) return -1;
    EntryCode code{};
    const int32_t index = game_entry(key, code);
    if (index >= 0 && code_clean(code)) {
        if (kVerifyGates && !code_native_ok(code)) {
            std::fprintf(stderr, "text guard's clean pages out of step at 0x%08X\n", key);
            std::abort();
        }
        return index;
    }
    if (!dirty_ram_text_clean(key) || index >= 0) psx_game_text_guard_arm();
    return index >= 0 && code_native_ok(code) ? index : -1;
}

// The quiet pass's key and game-table index per pc, remembered: they follow from pc, the backend's layout, the RAM
// mask and the game's table and text alone when pc lies outside the shell's window (there the key depends on RAM).
// The epoch counts changes of the table, the text and the dispatcher's layout; whether the page is clean is asked
// each time.
struct QuietMemo {
    uint32_t pc, key;
    int32_t index;
    uint32_t epoch, ram_mask;
    EntryCode code;  // the entry's code (game_entry): each page of it must be clean
    const PsxBiosBackend* backend;
};
constexpr uint32_t kQuietMemoSlots = 256;
QuietMemo s_quiet_memo[kQuietMemoSlots];
uint32_t s_quiet_epoch = 1;  // 0 is no memo's

// The backend's entry for a pc, remembered: like the quiet pass's, it follows from pc, the layout, the RAM mask and
// the game's table and text alone outside the shell's window. A kernel entry also stands on its bless verdict, kept
// while no verdict changed.
struct BackendMemo {
    uint32_t pc, key;
    int32_t index;
    uint32_t epoch, ram_mask, bless_epoch;
    const PsxBiosBackend* backend;
};
BackendMemo s_backend_memo[kQuietMemoSlots];

// Remembered quiet-pass lookups no longer hold (the game's table or text, or the dispatcher's layout, changed).
void quiet_memo_forget() {
    forget_memos(s_quiet_epoch, s_quiet_memo);
    if (s_quiet_epoch == 1) std::memset(s_backend_memo, 0, sizeof s_backend_memo);  // the epochs were wiped
    g_psx_dispatch_interp_epoch = s_game.count == 0 ? s_quiet_epoch : 0;
}

// Keys inside the game's text are never the backend's (its RAM keys are the kernel's): they skip its search.
inline bool game_text_key(const Layout& layout, uint32_t key, uint32_t pc) {
    return s_game.count != 0 && !psx_outside_ram(pc) && key - s_game.text_lo < s_game.text_size &&
           !in_window(key, layout.kernel_lo, layout.kernel_size);
}

}  // namespace

extern "C" void psx_game_dispatch_register(const PsxDispatchEntry* table, uint32_t count) {
    s_game.table = table;
    s_game.count = table ? count : 0;
    s_game.spans = nullptr;
    quiet_memo_forget();
    game_direct_forget();
}

extern "C" void psx_game_direct_register(const PsxDispatchEntry* game_table, const PsxGameDirect* table,
                                         uint32_t count) {
    s_game_direct = GameDirect{game_table, table, table ? count : 0};
    game_direct_forget();
}

extern "C" const PsxGameDirect* psx_game_direct_find(uint32_t pc) {
    if (s_game.count == 0 || s_game.table != s_game_direct.game_table) return nullptr;
    const PsxGameDirect* end = s_game_direct.table + s_game_direct.count;
    const PsxGameDirect* it = std::lower_bound(s_game_direct.table, end, pc,
                                               [](const PsxGameDirect& d, uint32_t key) { return d.pc < key; });
    return it != end && it->pc == pc ? it : nullptr;
}

extern "C" void psx_game_dispatch_register_spans(const uint32_t* spans, const uint32_t* code, uint32_t runs) {
    bool whole = spans && code && s_game.count != 0;
    for (uint32_t i = 0; whole && i < s_game.count; i++)
        whole = spans[2 * i + 1] != 0 && spans[2 * i] + spans[2 * i + 1] <= runs;
    s_game.spans = whole ? spans : nullptr;
    s_game.code = whole ? code : nullptr;
    quiet_memo_forget();
}

extern "C" int psx_game_entry_native(uint32_t key) {
    if (s_game.count == 0) return -1;
    EntryCode code{};
    if (game_entry(key, code) < 0) return -1;
    return code_clean(code) || code_native_ok(code) ? 1 : 0;
}

extern "C" void psx_game_text_register(uint32_t lo, uint8_t* image, uint32_t size) {
    quiet_memo_forget();
    s_game.text = image;
    s_game.text_lo = lo;
    s_game.text_size = size;
}

extern "C" int psx_game_text_registered(void) { return s_game.text ? 1 : 0; }

extern "C" void psx_game_text_guard_arm(void) {
    if (s_game.text && !dirty_ram_text_image_registered())
        dirty_ram_register_text_image(s_game.text_lo, s_game.text, s_game.text_size);
}

extern "C" void psx_game_text_baseline(void) {
    if (s_game.count == 0) return;
    psx_game_text_guard_arm();
    dirty_ram_clear_image_baseline();
}

extern "C" const PsxDispatchEntry* psx_game_dispatch_table(uint32_t* count) {
    if (count) *count = s_game.count;
    return s_game.table;
}

extern "C" uint32_t psx_dispatch_fold_key(const PsxBiosBackend* backend, uint32_t pc) {
    return fold_key(layout_of(backend), pc);
}

extern "C" int32_t psx_dispatch_table_find(const PsxBiosBackend* backend, uint32_t key) {
    return find_with_hint(backend->dispatch_table, backend->dispatch_table_count, s_hint, key);
}

namespace {

// The exception-return check after a pass, its test in line: nothing to do on almost every pass.
inline void rfe_escape_check(CPUState* cpu) {
    if (__builtin_expect(g_rfe_escape_pending != 0, 0)) psx_rfe_escape_check(cpu);
}

inline void note_function_entry(uint32_t key) {
    g_debug_current_func_addr = key;
    g_psx_recent_fn[g_psx_recent_fn_total++ % PSX_RECENT_FN_SIZE] = key;
}

// The layout of the backend the dispatcher invocation entered last: direct calls of its game functions read it there
// instead of from the backend's records. Backends do not change while they run.
const PsxBiosBackend* s_layout_backend;
Layout s_layout;

// Runs the game table's entry game for key (its pass has recorded the dispatch and found no interceptor). With
// resume_fn set, an entry that is resume_fn is not called and the result is true: the caller runs it in line.
inline bool run_game_entry(const PsxBiosBackend* backend, CPUState* cpu, uint32_t key, int32_t game, uint32_t ret,
                           uint32_t depth, PsxGuestFn resume_fn) {
    note_function_entry(key);
    const PsxGuestFn fn = s_game.table[game].fn;
    // Counted as it is entered: with direct calls a function that never returns may be all the game runs.
    g_dispatch_game_hits++;
    if (resume_fn && fn == resume_fn) return true;
    psx_direct_give(backend, ret, depth);
    fn(cpu);
    g_psx_direct_entry.backend = nullptr;
    return false;
}

constexpr uint32_t kNoKey = 1;  // no code key is odd

// The backend table's index for pc (-1: none the pass may run), and pc's dispatch key in key (computed unless the
// caller knew it). Keys in the game's text are not searched; an address no segment maps raises its fetch's bus error
// in the pass, whatever code its physical address holds; kernel code whose RAM copy was overwritten is no longer the
// code the native function was made from.
inline BackendMemo& backend_memo_slot(uint32_t pc) { return s_backend_memo[(pc >> 2) & (kQuietMemoSlots - 1)]; }

inline bool backend_memo_holds(const BackendMemo& memo, const PsxBiosBackend* backend, uint32_t pc) {
    return memo.pc == pc && memo.epoch == s_quiet_epoch && memo.backend == backend && memo.ram_mask == g_psx_ram_mask &&
           memo.bless_epoch == g_psx_kernel_bless_epoch;
}

// The answer of a memo that holds for pc, and its key in key; a kernel entry's counts as a use of its bless verdict.
inline int32_t backend_memo_answer(const BackendMemo& memo, const Layout& layout, uint32_t pc, uint32_t& key) {
    key = memo.key;
    if (kVerifyGates && key != dispatch_key(layout, pc)) {
        std::fprintf(stderr, "dispatch memo out of step at 0x%08X\n", pc);
        std::abort();
    }
    if (memo.index >= 0 && in_window(key, layout.kernel_lo, layout.kernel_size)) g_psx_kernel_bless_memo_hits++;
    return memo.index;
}

inline int32_t backend_index(const PsxBiosBackend* backend, const Layout& layout, uint32_t pc, uint32_t& key) {
    BackendMemo& memo = backend_memo_slot(pc);
    if (backend_memo_holds(memo, backend, pc)) return backend_memo_answer(memo, layout, pc, key);
    if (key == kNoKey) key = dispatch_key(layout, pc);
    int32_t index = game_text_key(layout, key, pc) || psx_bus_error_at(pc)
                        ? -1
                        : find_with_hint(layout.table, layout.count, s_hint, key);
    if (index >= 0 && in_window(key, layout.kernel_lo, layout.kernel_size) && !psx_kernel_bless_dispatchable(key))
        index = -1;
    // The bless epoch is read after the verdict: a first verification is no change.
    if (!in_window(pc & kPhysMask & g_psx_ram_mask, layout.shell_lo, layout.shell_size))
        memo = BackendMemo{pc, key, index, s_quiet_epoch, g_psx_ram_mask, g_psx_kernel_bless_epoch, backend};
    return index;
}

// Runs the backend table's entry index for pc, whose key is key.
inline void run_backend_entry(const Layout& layout, CPUState* cpu, uint32_t pc, uint32_t key, int32_t index) {
    note_function_entry(key);
    const uint32_t home = home_address(layout, key);
    if (home != 0 && (pc ^ home) > kPhysMask) {
        g_dispatch_segment_misses++;
        psx_segment_miss_record_kind(pc, home, cpu->gpr[kRegRa], cpu->gpr[kRegSp], uint32_t(s_frame_count), 1);
    }
    layout.table[index].fn(cpu);
    g_dispatch_static_hits++;
}

// One pass of the dispatcher for pc: the trace hook, the interceptors, the lookup and the call, then the
// exception-return check. A game-table function gets a token for direct calls at depth. With resume_fn set, a lookup
// that names resume_fn in the game table calls nothing and returns true: the caller runs that entry in line.
// known_key is pc's dispatch key when the caller has it (kNoKey otherwise): the quiet pass found it with no
// interceptor set, so nothing this pass runs before its lookup can change it.
[[gnu::noinline]] bool dispatch_pass(const PsxBiosBackend* backend, const Layout& layout, CPUState* cpu, uint32_t pc,
                                     uint32_t ret, uint32_t depth, PsxGuestFn resume_fn, uint32_t known_key) {
    if (__atomic_load_n(&g_psx_dispatch_gate, __ATOMIC_RELAXED) == 0) {  // owners may set it from another thread
        fntrace_record_quiet(cpu, pc);  // no owner of the trace hook's work can act on this dispatch
        g_dispatch_quiet_passes++;
    } else {
        fntrace_record(cpu, pc);
    }
    cpu->pc = 0;
    const uint32_t phys = pc & kPhysMask;
    bool handled = false;
    if (g_psx_mod_guest_functions != 0 && psx_mod_dispatch_guest_function(cpu, pc)) {
        handled = true;  // the replacement has set pc itself
    } else if (g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, phys)) {
        cpu->pc = cpu->gpr[kRegRa];
        handled = true;
    } else {
        if (is_vector_pc(pc) && run_vector_stub(cpu, pc, phys)) handled = true;
        if (!handled && g_psx_func_override_hook && g_psx_func_override_hook(cpu, phys)) {
            cpu->pc = cpu->gpr[kRegRa];
            handled = true;
        }
    }
    if (!handled) {
#ifndef NDEBUG
        psx_gen_gate_verify("dispatch");  // generated code trusts the gate's bits
#endif
        uint32_t key = known_key;
        const int32_t index = backend_index(backend, layout, pc, key);
        if (index >= 0) {
            run_backend_entry(layout, cpu, pc, key, index);
        } else if (const int32_t game = game_index(key, pc); game >= 0) {
            if (run_game_entry(backend, cpu, key, game, ret, depth, resume_fn)) return true;
        } else if ((pc & 3u) == 0 && psx_fetch_kind(pc) == PSX_FETCH_BUS_ERROR) {
            // The guest's handler decides where to go on. A misaligned pc never reaches the bus: its address error
            // is raised below.
            psx_exception_enter(cpu, pc, PSX_EXC_IBE, 0);
        } else {
            if (in_image(layout, key)) g_dispatch_image_misses++;
            if (!dirty_ram_dispatch(cpu, pc, ret) && !dirty_ram_run_device_code(cpu, pc))
                psx_unknown_dispatch(cpu, pc, key);
        }
    }
    rfe_escape_check(cpu);
    return false;
}

// The game-table index of pc (and its key) when the pass for pc would do no more than record the dispatch in the
// always-kept rings and run that entry: the gate is 0, no interceptor is set, pc is no call-vector stub, and its key
// is the game's text on a page the text guard knows clean. -1 leaves the decision to the full pass. Nothing here has
// an effect a reader can see, so the full pass may follow.
inline int32_t quiet_game_index(const PsxBiosBackend* backend, const Layout& layout, uint32_t pc, uint32_t& key) {
    if (s_game.count == 0 ||
        (__atomic_load_n(&g_psx_dispatch_gate, __ATOMIC_RELAXED) | uint32_t(g_psx_mod_guest_functions)) != 0 ||
        g_psx_bios_hle_hook || g_psx_func_override_hook)
        return -1;  // without a game table no memo is kept and no key is the game's
    QuietMemo& memo = s_quiet_memo[(pc >> 2) & (kQuietMemoSlots - 1)];
    if (memo.pc == pc && memo.epoch == s_quiet_epoch && memo.backend == backend && memo.ram_mask == g_psx_ram_mask) {
        if (!code_clean(memo.code)) return -1;
#ifndef NDEBUG
        psx_gen_gate_verify("dispatch");
        if (!code_native_ok(memo.code)) {
            std::fprintf(stderr, "text guard's clean pages out of step at 0x%08X\n", memo.key);
            std::abort();
        }
#endif
        key = memo.key;
        return memo.index;
    }
    if (is_vector_pc(pc)) return -1;
    key = dispatch_key(layout, pc);
    if (!game_text_key(layout, key, pc) || !dirty_ram_text_clean(key)) return -1;
#ifndef NDEBUG
    psx_gen_gate_verify("dispatch");
#endif
    EntryCode code{};
    const int32_t index = game_entry(key, code);
    if (index < 0 || !code_clean(code)) return -1;  // the full pass decides
    if (!in_window(pc & kPhysMask & g_psx_ram_mask, layout.shell_lo, layout.shell_size))
        memo = QuietMemo{pc, key, index, s_quiet_epoch, g_psx_ram_mask, code, backend};
    return index;
}

// A pass of the dispatcher: the quiet game pass in line when it applies, the full pass otherwise.
inline bool pass(const PsxBiosBackend* backend, const Layout& layout, CPUState* cpu, uint32_t pc, uint32_t ret,
                 uint32_t depth, PsxGuestFn resume_fn) {
    if (__builtin_expect(g_ds_recording != 0, 0)) ds_note_dispatch(cpu, pc);
    uint32_t key = kNoKey;
    const int32_t game = quiet_game_index(backend, layout, pc, key);
    if (game < 0) return dispatch_pass(backend, layout, cpu, pc, ret, depth, resume_fn, key);
    fntrace_record_quiet(cpu, pc);
    g_dispatch_quiet_passes++;
    cpu->pc = 0;
    if (run_game_entry(backend, cpu, key, game, ret, depth, resume_fn)) return true;
    rfe_escape_check(cpu);
    return false;
}

}  // namespace

namespace {

// No trace owner, interceptor or recording would see a pass of the dispatcher.
inline bool unwatched() {
    return (__atomic_load_n(&g_psx_dispatch_gate, __ATOMIC_RELAXED) | uint32_t(g_psx_mod_guest_functions) |
            uint32_t(g_ds_recording)) == 0 &&
           !g_psx_bios_hle_hook && !g_psx_func_override_hook;
}

// Kernel calls from translated code. A direct call through the A0/B0/C0 vector goes on in the caller's frame through
// the stub, the kernel's call dispatcher and the function its table names, up to the caller's return address, as
// the dispatcher's loop would after the caller returned; the kernel's own table in RAM picks the function, so a
// program that patched it gets its own handler. While no one watches the passes, a pass for a stub or for a kernel
// function the backend memo knows is done in its quick form: the same records, counters, charges and call as the
// full pass, without the lookups that find nothing for such a pc. Any other pass is the full one.
constexpr uint32_t kKernelCallPasses = 8;  // the stub, the call dispatcher, the function and a few tail jumps

// The quick form of the pass for pc; false, with nothing done, when the full pass must run it.
inline bool quick_kernel_pass(const PsxBiosBackend* backend, const Layout& layout, CPUState* cpu, uint32_t pc) {
    if (!unwatched()) return false;
    VectorStub stub;
    const BackendMemo* memo = nullptr;
    if (is_vector_pc(pc)) {
        uint32_t w[4];
        if (!vector_words_in_ram(cpu, pc & kPhysMask, w) || !decode_vector_stub(w, stub)) return false;
    } else {
        memo = &backend_memo_slot(pc);
        if (!backend_memo_holds(*memo, backend, pc) || memo->index < 0) return false;
    }
    fntrace_record_quiet_in_line(cpu, pc);
    g_dispatch_quiet_passes++;
    cpu->pc = 0;
    if (!memo) {
        run_decoded_stub(cpu, pc, stub);
    } else {
#ifndef NDEBUG
        psx_gen_gate_verify("dispatch");
#endif
        uint32_t key;
        const int32_t index = backend_memo_answer(*memo, layout, pc, key);
        run_backend_entry(layout, cpu, pc, key, index);
    }
    rfe_escape_check(cpu);
    return true;
}

}  // namespace

extern "C" uint32_t psx_dispatch_interprets_epoch(const PsxBiosBackend* backend) {
    return backend && backend == s_layout_backend && s_game.count == 0 && unwatched() ? s_quiet_epoch : 0;
}

extern "C" int psx_dispatch_interprets(const PsxBiosBackend* backend, uint32_t pc) {
    if (!unwatched() || !backend) return 0;
    if (is_vector_pc(pc)) return 0;
    const Layout layout = backend == s_layout_backend ? s_layout : layout_of(backend);
    const uint32_t key = dispatch_key(layout, pc);
    if (!game_text_key(layout, key, pc) && find_with_hint(layout.table, layout.count, s_hint, key) >= 0) return 0;
    return game_index(key, pc) < 0 ? 1 : 0;
}

namespace {

// The dispatcher's passes a kernel call makes in its caller's frame, from pc (neither 0 nor the address the
// dispatcher waits for) to stop, each in its quick form where that applies. False whenever the dispatcher would do
// anything else next: a bail in flight, pc 0 or the address its invocation waits for, more passes than a call makes.
bool kernel_call_passes(const PsxBiosBackend* backend, const Layout& layout, CPUState* cpu, uint32_t pc, uint32_t ret,
                        uint32_t depth, uint32_t stop) {
    for (uint32_t passes = 0; passes < kKernelCallPasses; passes++) {
        if (!quick_kernel_pass(backend, layout, cpu, pc)) pass(backend, layout, cpu, pc, ret, depth, nullptr);
        pc = cpu->pc;
        if (g_psx_call_bail || pc == 0 || (ret != 0 && pc == ret)) return false;
        if (pc == stop) return true;
    }
    return false;
}

// What the dispatcher does when a function that holds token returns: the exception-return check, then it goes on
// to pc unless a bail is in flight, pc is 0 or pc is the address its invocation waits for. False when it would not
// go on here (or the token is at its depth limit).
bool direct_goes_on(CPUState* cpu, const PsxDirectToken* token) {
    if (token->depth >= PSX_DIRECT_DEPTH_LIMIT) return false;
    rfe_escape_check(cpu);
    const uint32_t pc = cpu->pc;
    return !(g_psx_call_bail || pc == 0 || (token->ret != 0 && pc == token->ret));
}

}  // namespace

extern "C" int psx_dispatch_direct(CPUState* cpu, const PsxDirectToken* token, uint32_t resume_pc,
                                   PsxGuestFn resume_fn) {
    if (!direct_goes_on(cpu, token)) return 0;
    const PsxBiosBackend* backend = token->backend;
    const Layout layout = backend == s_layout_backend ? s_layout : layout_of(backend);
    const uint32_t ret = token->ret, depth = token->depth + 1;
    uint32_t pc = cpu->pc;
    if (is_vector_pc(pc)) {
        if (!kernel_call_passes(backend, layout, cpu, pc, ret, depth, resume_pc)) return 0;
    } else {
        pass(backend, layout, cpu, pc, ret, depth, nullptr);
        pc = cpu->pc;
        if (g_psx_call_bail || pc != resume_pc || pc == 0 || (ret != 0 && pc == ret)) return 0;
    }
    return pass(backend, layout, cpu, resume_pc, ret, depth, resume_fn) ? 1 : 0;
}

extern "C" void psx_dispatch_kernel_call(CPUState* cpu, const PsxDirectToken* token) {
    if (!is_vector_pc(cpu->pc) || !direct_goes_on(cpu, token)) return;
    // A caller that called the jumping function by C still holds its deferral level, which the dispatcher would have
    // ended, flushing the batch, before these passes: they run at the dispatcher's level, and the caller gets its
    // level back for the way on in line.
    const int32_t held = g_psx_cyc_bb_defer;
    if (held > 0) {
        g_psx_cyc_bb_defer = 0;
        psx_cyc_batch_flush();
    }
    const PsxBiosBackend* backend = token->backend;
    const Layout layout = backend == s_layout_backend ? s_layout : layout_of(backend);
    kernel_call_passes(backend, layout, cpu, cpu->pc, token->ret, token->depth + 1, cpu->gpr[kRegRa]);
    if (held > 0) g_psx_cyc_bb_defer += held;
}

extern "C" void psx_table_dispatch(const PsxBiosBackend* backend, CPUState* cpu, uint32_t pc, uint32_t ret) {
    const int32_t depth_at_entry = g_psx_dispatch_depth++;
    const uint32_t saved_sp = cpu->gpr[kRegSp];
    const Layout layout = layout_of(backend);
    if (backend != s_layout_backend || !same_layout(layout, s_layout)) quiet_memo_forget();
    s_layout = layout;
    s_layout_backend = backend;
    g_psx_dispatch_epoch_backend = backend;
    for (;;) {
        pass(backend, layout, cpu, pc, ret, 0, nullptr);

        // Successor rules; every branch that neither loops nor leaves falls through to the return to the caller.
        const uint32_t next = cpu->pc, sp = cpu->gpr[kRegSp], ra = cpu->gpr[kRegRa];
        if (g_psx_call_bail) {
            if (ret != 0 && next == ret && sp == saved_sp) {
                g_psx_bail_resolved++;
                g_psx_call_bail = 0;
            } else if (depth_at_entry != 0) {
                g_psx_dispatch_depth--;  // the bail goes on up, leaving the guest state alone
                return;
            } else {
                g_psx_bail_flattened++;
                g_psx_call_bail = 0;
                pc = next;
                continue;
            }
        } else if (next != 0) {
            if (ret == 0 || next != ret) {
                pc = next;
                continue;
            }
            // Back at ret: the call is over when the stack is where it was, or when the callee moved the stack into
            // or out of the scratchpad and ra still names ret.
            const bool stack_switched = in_scratchpad(saved_sp) != in_scratchpad(sp);
            if (!(stack_switched && ra == ret) && sp != saved_sp) {
                pc = next;
                continue;
            }
        } else if (ret == 0) {
            g_psx_dispatch_depth--;
            if (depth_at_entry == 0) psx_check_interrupts(cpu);
            return;
        } else if (sp != saved_sp || ra != ret) {
            // The callee named no successor and its ra is not ours: continue where the guest really went, unwinding
            // nested calls until one owns this return address or the outermost dispatcher flattens it.
            g_psx_bail_first++;
            g_psx_call_bail = 1;
            cpu->pc = ra;
            if (depth_at_entry == 0) {
                g_psx_bail_flattened++;
                g_psx_call_bail = 0;
                pc = ra;
                continue;
            }
            g_psx_dispatch_depth--;
            return;
        }

        // The caller's code at ret gets no pass here: a memoised call that left by a tail jump ends now.
        if (__builtin_expect(g_ds_recording != 0, 0)) ds_note_dispatch(cpu, ret);
        g_psx_dispatch_depth--;
        cpu->pc = 0;
        if (depth_at_entry == 0) {
            psx_check_interrupts_at(cpu, ret);
            if (cpu->pc == ret) cpu->pc = 0;
        }
        return;
    }
}

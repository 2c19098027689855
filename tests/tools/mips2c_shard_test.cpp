// Shard mode of the translator: a captured overlay image becomes a C11 unit that compiles warning-free, exports
// exactly what the loader looks for (overlay_abi, overlay_pair_id matching the manifest, overlay_init,
// overlay_flush_cycles, func_XXXXXXXX per manifest function), keeps its internals hidden, reaches the runtime only
// through the service table, and computes what the guest code computes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "runtime/overlays/overlay_abi.h"
#include "runtime/overlays/overlay_loader.h"
#include "runtime/overlays/overlay_posix.h"
#include "test_support.h"
#include "tools/mips2c_shard.h"

namespace {

constexpr uint32_t kBase = 0x80140000u;
// 0x80140000: sum 1..a0 plus 1 (a loop with a branch back); 0x80140020: load the word at a1, store it + a0 at a1+4,
// return; 0x80140040: a word of primary opcode 3Fh, which names no instruction (untranslatable, stays interpreted).
const std::vector<uint32_t> kCode = {
    0x24020000u, 0x00441021u, 0x2484FFFFu, 0x1480FFFDu, 0x00000000u, 0x03E00008u, 0x24420001u, 0x00000000u,
    0x8CA20000u, 0x00000000u, 0x00441021u, 0x03E00008u, 0xACA20004u, 0x00000000u, 0x00000000u, 0x00000000u,
    0xFC000000u, 0x03E00008u, 0x00000000u, 0x00000000u,
};

mips2c::Image image() {
    mips2c::Image img;
    img.file = "capture window 0";
    img.base = img.key_base = kBase;
    for (uint32_t w : kCode)
        for (int i = 0; i < 4; i++) img.bytes.push_back((uint8_t)(w >> (8 * i)));
    return img;
}

// The guest memory the shard's record callbacks see, and what the service table was asked for.
uint8_t g_mem[0x100];
uint64_t g_charged;
int g_checks;
uint32_t g_last_store_pc;
uint32_t rd(uint32_t a) {
    uint32_t v;
    std::memcpy(&v, g_mem + (a & 0xFC), 4);
    return v;
}
void wr(uint32_t a, uint32_t v) { std::memcpy(g_mem + (a & 0xFC), &v, 4); }
void charge(uint32_t n) { g_charged += n; }
void check_at(CPUState*, uint32_t) { g_checks++; }
int g_bad_entries;
int32_t g_bad_at, g_bad_owner;
void bad_entry(CPUState*, int32_t owner, int32_t at) { g_bad_entries++, g_bad_at = at, g_bad_owner = owner; }
std::vector<uint32_t> g_fetches;  // offsets from kBase of the instruction-cache checks, in order
void fetch(CPUState*, uint32_t pc) { g_fetches.push_back(pc - kBase); }

// The shard compiled with the host C compiler into dir; the library, open (null after a test failure).
void* compile_and_open(const mips2c::Shard& shard, const std::string& dir) {
    const std::string c = dir + "/shard.c", so = dir + "/" + shard.name + ".so";
    std::ofstream(c) << shard.c;
    const auto cc = vexlan_test::run_command(std::string(VEXLAN_C_COMPILER) +
                                             " -std=c11 -O1 -Wall -Wextra -Werror -shared -fPIC -I" + VEXLAN_SOURCE_DIR +
                                             " -o " + so + " " + c + " 2>&1");
    EXPECT_EQ(cc.status, 0) << cc.output;
    if (cc.status != 0) return nullptr;
    char error[256] = "";
    void* lib = psx_overlay_posix_library_open(so.c_str(), error, sizeof error);
    EXPECT_NE(lib, nullptr) << error;
    return lib;
}

// The service table of the recorders above, handed to the library's overlay_init.
void init_recording_table(void* lib) {
    static PSXOverlayCallbacks table{};
    table.cpu_charge = charge;
    table.check_interrupts_at = check_at;
    table.bad_entry = bad_entry;
    table.icache_fetch = fetch;
    table.last_store_pc = &g_last_store_pc;
    ((void (*)(const PSXOverlayCallbacks*))psx_overlay_posix_library_symbol(lib, "overlay_init"))(&table);
}

// The precision hooks the table offers, and the switch they are tested with.
int32_t g_pgxp_on;
std::vector<std::string> g_pgxp_calls;
void note(const char* what, uint32_t w, uint32_t a, uint32_t b, uint32_t c) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %08X %X %X %X", what, w, a, b, c);
    g_pgxp_calls.push_back(line);
}
uint32_t pgxp_load(CPUState*, uint32_t w, uint32_t a, uint32_t v) { return note("load", w, a, v, 0), v; }
void pgxp_store(CPUState*, uint32_t w, uint32_t a, int32_t v) { note("store", w, a, (uint32_t)v, 0); }
void pgxp_alu(CPUState*, uint32_t w, uint32_t r, uint32_t a, uint32_t b) { note("alu", w, r, a, b); }
void pgxp_muldiv(CPUState*, uint32_t w, uint32_t, int32_t, int32_t, int32_t) { note("muldiv", w, 0, 0, 0); }
void pgxp_cop2(CPUState*, uint32_t w, uint32_t v, uint32_t a) { note("cop2", w, v, a, 0); }
void* const g_pgxp_hooks[6] = {(void*)pgxp_load, (void*)pgxp_store, (void*)pgxp_alu, (void*)pgxp_muldiv,
                               (void*)pgxp_cop2, (void*)&g_pgxp_on};

TEST(mips2c_shard, compiles_as_c11_and_exports_what_the_loader_expects) {
    const mips2c::Shard shard = mips2c::translate_shard(image(), {kBase, kBase + 0x20, kBase + 0x40});
    EXPECT_EQ(shard.entries, (std::vector<uint32_t>{kBase, kBase + 0x20})) << "the untranslatable function stays out";
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X", kBase & 0x1FFFFFFFu, crc32_compute(image().bytes.data(), kCode.size() * 4));
    EXPECT_EQ(shard.name, name);

    OverlayManifest m{};
    ASSERT_EQ(overlay_manifest_parse(shard.manifest.data(), shard.manifest.size(), &m), 1) << shard.manifest;
    ASSERT_EQ(m.count, 2);
    for (int i = 0; i < m.count; i++) {
        EXPECT_EQ(m.funcs[i].entry, shard.entries[(size_t)i]);
        ASSERT_EQ(m.funcs[i].range_count, 1);
        EXPECT_EQ(overlay_manifest_func_ok(&m.funcs[i]), 1);
        const uint32_t at = m.funcs[i].start[0] - kBase;
        EXPECT_EQ(m.funcs[i].crc, crc32_compute(image().bytes.data() + at, m.funcs[i].length[0]));
    }

    const std::string dir = vexlan_test::temp_dir("mips2c_shard");
    void* lib = compile_and_open(shard, dir);
    ASSERT_NE(lib, nullptr);
    auto abi = (uint32_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_abi");
    auto pair = (uint64_t(*)(void))psx_overlay_posix_library_symbol(lib, "overlay_pair_id");
    auto init = (void (*)(const PSXOverlayCallbacks*))psx_overlay_posix_library_symbol(lib, "overlay_init");
    auto flush = (void (*)(void))psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles");
    ASSERT_TRUE(abi && pair && init && flush);
    EXPECT_EQ(abi(), OVERLAY_ABI_TAG);
    ASSERT_EQ(m.has_pair, 1);
    EXPECT_EQ(pair(), m.pair_id);
    for (uint32_t e : shard.entries) EXPECT_NE(psx_overlay_posix_library_entry(lib, e), nullptr) << std::hex << e;
    EXPECT_EQ(psx_overlay_posix_library_entry(lib, kBase + 0x40), nullptr);
    EXPECT_EQ(psx_overlay_posix_library_symbol(lib, "ovl_func_00140000"), nullptr) << "internals stay hidden";

    PSXOverlayCallbacks table{};
    table.cpu_charge = charge;
    table.check_interrupts_at = check_at;
    table.icache_fetch = fetch;
    table.last_store_pc = &g_last_store_pc;
    init(&table);
    CPUState cpu{};
    cpu.read_word = rd;
    cpu.write_word = wr;
    cpu.gpr[4] = 10;
    cpu.gpr[31] = 0x80010040u;
    auto sum = (void (*)(CPUState*))psx_overlay_posix_library_entry(lib, kBase);
    sum(&cpu);
    EXPECT_EQ(cpu.gpr[2], 56u);
    EXPECT_EQ(cpu.pc, 0x80010040u);
    EXPECT_EQ(g_checks, 11) << "nine loop-backs, the loop's exit and the return";
    EXPECT_GT(g_charged, 0u) << "the outermost entry point hands its cycles over at its end";
    const uint64_t after_sum = g_charged;
    flush();
    EXPECT_EQ(g_charged, after_sum) << "nothing left pending";

    wr(0x10, 5);
    cpu.pc = 0;  // a fresh entry, as the dispatcher makes it
    cpu.gpr[4] = 3;
    cpu.gpr[5] = 0x10;
    auto store = (void (*)(CPUState*))psx_overlay_posix_library_entry(lib, kBase + 0x20);
    store(&cpu);
    EXPECT_EQ(rd(0x14), 8u);
    EXPECT_EQ(g_last_store_pc, kBase + 0x30) << "the store's address goes through the table's last-store cell";

    // The precision hooks: never called while their switch is off; on, each instruction's with the operands it read
    // (the add's first operand is the loaded word, not the sum written over it).
    table.pgxp_hooks = g_pgxp_hooks;
    for (int32_t on : {0, 1}) {
        g_pgxp_on = on;
        g_pgxp_calls.clear();
        wr(0x10, 5);
        cpu.pc = 0;
        cpu.gpr[4] = 3;
        cpu.gpr[5] = 0x10;
        store(&cpu);
        EXPECT_EQ(rd(0x14), 8u);
        const std::vector<std::string> expected =
            on ? std::vector<std::string>{"load 8CA20000 10 5 0", "alu 00441021 8 5 3", "store ACA20004 14 8 0"}
               : std::vector<std::string>{};
        EXPECT_EQ(g_pgxp_calls, expected) << "switch " << on;
    }
    g_pgxp_on = 0;
    psx_overlay_posix_library_close(lib);
    overlay_manifest_free(&m);
    std::filesystem::remove_all(dir);
}

// Continuation-mode dispatch enters a function anywhere in its ranges with pc naming the address, in any segment:
// every instruction but a delay slot resumes where it stands and charges what is left of its block; the entry starts
// afresh; a delay slot or an address of no instruction of the function runs nothing and is reported as a bad entry.
// The instruction cache is asked about the fetches that can miss: each block's first instruction, each instruction that
// begins a 16-byte line (the loop's delay slot at +0x10) and the resume point itself, at the shard's run addresses.
TEST(mips2c_shard, resumes_at_every_instruction_but_a_delay_slot) {
    const mips2c::Shard shard = mips2c::translate_shard(image(), {kBase, kBase + 0x20});
    const std::string dir = vexlan_test::temp_dir("mips2c_shard_resume");
    void* lib = compile_and_open(shard, dir);
    ASSERT_NE(lib, nullptr);
    init_recording_table(lib);
    auto flush = (void (*)(void))psx_overlay_posix_library_symbol(lib, "overlay_flush_cycles");
    auto sum = (void (*)(CPUState*))psx_overlay_posix_library_entry(lib, kBase);
    ASSERT_TRUE(sum && flush);
    // Always entered with v0 = 7 and a0 = 3. The function: v0 = 0 (+0); loop (+4): v0 += a0, a0 -= 1, BNE back
    // (+0xC) with a NOP in its delay slot (+0x10); then JR ra (+0x14) with v0 += 1 in its delay slot (+0x18). Blocks
    // cost 1, 4 and 2 cycles.
    struct Case {
        uint32_t pc;
        uint32_t v0;       // at the return; 7 when nothing ran
        uint32_t a0;
        uint64_t charged;  // cycles handed to the runtime
        bool bad;          // reported as a bad entry, pc left as it was
        std::vector<uint32_t> fetches;
    } cases[] = {
        {0, 7, 0, 15, false, {0x00, 0x04, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},  // fresh: 3 + 2 + 1 + 1
        {kBase, 7, 0, 15, false, {0x00, 0x04, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},  // the entry itself
        {kBase + 0x04, 14, 0, 14, false, {0x04, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},  // the loop: 7 + 3 + 2 + 1 + 1
        // after the add: a0 3 -> 2, then 2 and 1 added; 3 + 4 + 4 + 2
        {kBase + 0x08, 11, 0, 13, false, {0x08, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},
        // at the branch, taken with a0 = 3: 2 + 3 * 4 + 2
        {kBase + 0x0C, 14, 0, 16, false, {0x0C, 0x10, 0x04, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},
        {0x00140008u, 11, 0, 13, false, {0x08, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},  // KUSEG alias of +8
        {0xA0140008u, 11, 0, 13, false, {0x08, 0x10, 0x04, 0x10, 0x04, 0x10, 0x14}},  // KSEG1 alias of +8
        {kBase + 0x14, 8, 3, 2, false, {0x14}},  // after the loop
        {kBase + 0x10, 7, 3, 0, true, {}},       // delay slot of the branch
        {kBase + 0x18, 7, 3, 0, true, {}},       // delay slot of the return
        {kBase + 0x20, 7, 3, 0, true, {}},       // another function's code
    };
    for (const Case& c : cases) {
        CPUState cpu{};
        cpu.pc = c.pc;
        cpu.gpr[2] = 7;
        cpu.gpr[4] = 3;
        cpu.gpr[31] = 0x80010040u;
        g_charged = 0;
        g_bad_entries = 0;
        g_fetches.clear();
        sum(&cpu);
        flush();
        EXPECT_EQ(g_fetches, c.fetches) << std::hex << c.pc;
        EXPECT_EQ(cpu.gpr[2], c.v0) << std::hex << c.pc;
        EXPECT_EQ(g_charged, c.charged) << std::hex << c.pc;
        EXPECT_EQ(cpu.gpr[4], c.a0) << std::hex << c.pc;
        EXPECT_EQ(g_bad_entries, c.bad ? 1 : 0) << std::hex << c.pc;
        if (c.bad) {
            EXPECT_EQ((uint32_t)g_bad_at, c.pc);
        }
        // A bad entry leaves pc where the dispatch asked, for the interpreter to take over there.
        EXPECT_EQ(cpu.pc, c.bad ? c.pc : 0x80010040u) << std::hex << c.pc;
    }
    psx_overlay_posix_library_close(lib);
    std::filesystem::remove_all(dir);
}

// A trap stops the function at the trapping instruction, after what came before it ran, with pc naming it and the
// trap reported as such, so that the loader hands that instruction to the interpreter; the destination is not written.
TEST(mips2c_shard, a_trap_leaves_pc_at_its_instruction_and_reports_it) {
    struct Case {
        const char* what;
        uint32_t word;  // after "addiu v1, v1, 1", before "jr ra; nop"
    } cases[] = {
        {"misaligned load", 0x8C820001u},     // lw v0, 1(a0)
        {"misaligned store", 0xA4820001u},    // sh v0, 1(a0)
        {"break", 0x0007000Du},               // break 0x1C00
        {"add overflow", 0x00A51020u},        // add v0, a1, a1
        {"addi overflow", 0x20A20001u},       // addi v0, a1, 1 (a1 = 0x7FFFFFFF)
        // Coprocessor 2 unusable (SR's CU2 bit clear): the interpreter raises the exception.
        {"engine read, coprocessor 2 off", 0x48020000u},     // mfc2 v0, $0
        {"engine command, coprocessor 2 off", 0x4A180001u},  // rtps
    };
    mips2c::Image img;
    img.file = "trap window";
    img.base = img.key_base = kBase;
    std::vector<uint32_t> seeds;
    for (const Case& c : cases) {
        seeds.push_back(kBase + (uint32_t)img.bytes.size());
        for (uint32_t w : {0x24630001u, c.word, 0x03E00008u, 0x00000000u})
            for (int i = 0; i < 4; i++) img.bytes.push_back((uint8_t)(w >> (8 * i)));
    }
    const mips2c::Shard shard = mips2c::translate_shard(img, seeds);
    ASSERT_EQ(shard.entries, seeds);
    const std::string dir = vexlan_test::temp_dir("mips2c_shard_trap");
    void* lib = compile_and_open(shard, dir);
    ASSERT_NE(lib, nullptr);
    init_recording_table(lib);
    for (size_t i = 0; i < seeds.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        auto fn = (void (*)(CPUState*))psx_overlay_posix_library_entry(lib, seeds[i]);
        ASSERT_NE(fn, nullptr);
        CPUState cpu{};
        cpu.read_word = rd;
        cpu.write_word = wr;
        cpu.gpr[2] = 7;
        cpu.gpr[4] = 0x10;
        cpu.gpr[5] = cases[i].word == 0x20A20001u ? 0x7FFFFFFFu : 0x40000000u;
        cpu.gpr[31] = 0x80010040u;
        g_bad_entries = 0;
        g_last_store_pc = 0;
        fn(&cpu);
        EXPECT_EQ(cpu.gpr[3], 1u) << "the instruction before ran";
        EXPECT_EQ(cpu.gpr[2], 7u) << "the destination is not written";
        EXPECT_EQ(cpu.pc, seeds[i] + 4);
        EXPECT_EQ(g_bad_entries, 1);
        EXPECT_EQ(g_bad_owner, OVERLAY_BAD_ENTRY_TRAP);
        EXPECT_EQ((uint32_t)g_bad_at, seeds[i] + 4);
        EXPECT_EQ(g_last_store_pc, 0u) << "no store was made";
    }
    psx_overlay_posix_library_close(lib);
    std::filesystem::remove_all(dir);
}

TEST(mips2c_shard, refuses_images_it_cannot_place) {
    mips2c::Image kseg1 = image();
    kseg1.base = kseg1.key_base = 0xA0140000u;
    mips2c::Image odd = image();
    odd.bytes.pop_back();
    for (const mips2c::Image& img : {kseg1, odd})
        EXPECT_THROW(mips2c::translate_shard(img, {img.base}), mips2c::Error) << std::hex << img.base;
    // Only an untranslatable function: nothing to compile.
    EXPECT_THROW(mips2c::translate_shard(image(), {kBase + 0x40}), mips2c::Error);
}

}  // namespace

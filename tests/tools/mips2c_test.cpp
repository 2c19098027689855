// The translator: the two reference functions come out in the expected form and compile warning-free; recorded
// single-step R3000 cases, each translated as a one-block function and run natively, give the recorded registers,
// HI/LO and memory; bad input exits with a message naming the file and offset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "r3000_cases.h"
#include "runtime/cpu/mips_decode.h"
#include "runtime/psx_cycles.h"
#include "test_support.h"
#include "tools/mips2c.h"

namespace {

mips2c::Image raw_image(uint32_t base, const std::vector<uint32_t>& words, const std::string& name = "test.bin") {
    mips2c::Image img;
    img.file = name;
    img.base = img.key_base = base;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i) img.bytes.push_back((uint8_t)(w >> (8 * i)));
    return img;
}

std::string translate(const mips2c::Image& img, std::vector<uint32_t> seeds, const std::string& prefix = "OpenBIOS",
                      bool locals = false) {
    mips2c::Options opt;
    opt.prefix = prefix;
    opt.seeds = std::move(seeds);
    opt.registers_in_locals = locals;
    return mips2c::translate(img, opt);
}

// Game code's options: the game prefix, one seed, direct calls as chosen.
mips2c::Options game_options(uint32_t seed, bool locals, bool direct_calls = true) {
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {seed};
    opt.registers_in_locals = locals;
    opt.direct_calls = direct_calls;
    return opt;
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Compiles C11 source that includes the runtime headers; an executable when `link`, else an object.
// Compiled at -O1 unless told otherwise: the optimiser's warnings (an unset local, say) fail the unit too.
bool compile(const std::filesystem::path& dir, const std::string& source, bool link, std::string* log,
             const char* optimise = "-O1") {
    const auto src = dir / "unit.c", out = dir / (link ? "unit" : "unit.o"), errs = dir / "cc.log";
    std::ofstream(src) << source;
    const std::string cmd = std::string(VEXLAN_C_COMPILER) + " -std=c11 " + optimise + " -Wall -Wextra -Werror -I" +
                            VEXLAN_SOURCE_DIR + (link ? " " : " -c ") + src.string() + " -o " + out.string() + " 2>" +
                            errs.string();
    const bool ok = run(cmd) == 0;
    std::ifstream in(errs);
    *log = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return ok;
}

// The ROM function at 0xBFC0019C: $v0 = 0; $v0 = word at $v0 + 0x4B88; JR $ra with SW $zero, 0($v0) in its slot.
const std::vector<uint32_t> kReturnWord = {0x24020000, 0x8C424B88, 0x03E00008, 0xAC400000};
// The ROM function at 0xBFC0039C: XOR of the bytes at $a0 + 0 .. 126 into $v1, stored at $a0 + 127.
const std::vector<uint32_t> kChecksum = {0x24020000, 0x24030000, 0x2405007F, 0x00824021, 0x91060000,
                                         0x24420001, 0x1445FFFC, 0x00661826, 0x03E00008, 0xA083007F};

size_t count(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// The C of one named entry point.
std::string entry_body(const std::string& unit, const std::string& name) {
    const size_t at = unit.find("void " + name + "(CPUState* cpu) {");
    if (at == std::string::npos) return "";
    return unit.substr(at, unit.find("\n}\n", at) - at);
}

TEST(mips2c_examples, single_block_rom_function) {
    const std::string c = translate(raw_image(0xBFC0019C, kReturnWord), {0xBFC0019C});
    const std::string f = entry_body(c, "OpenBIOS_func_1FC0019C");
    ASSERT_FALSE(f.empty()) << c;
    EXPECT_EQ(count(c, "_cont_"), 0u) << "no continuation entries";
    EXPECT_EQ(count(f, "cpu->pc = 0u"), 0u) << "no resume selector";
    EXPECT_NE(f.find("g_psx_cyc_bb_defer += 1;\n    g_psx_last_fn_entry = 0x1FC0019Cu;"), std::string::npos);
    // The two ROM words after the load are charged with it at the start: the devices that charge walks stop 10 cycles
    // short, where the interpreter makes the load, and the load is told so.
    EXPECT_EQ(count(f, "psx_cpu_charge"), 1u);
    EXPECT_NE(f.find("psx_cpu_charge_held(20u, 10u);"), std::string::npos);
    // The constant address needs no alignment test; the store through $v0 does. The load's register is used by the
    // instruction after its slot.
    EXPECT_NE(f.find("uint32_t ea = 0x00004B88u;\n    cpu->gpr[2] = psx_gen_span_read_at(cpu, ea, 4u, 3u, 10u, 0u);"),
              std::string::npos);
    EXPECT_NE(f.find("psx_unaligned_access(cpu, ea, 0xBFC001A8u);"), std::string::npos);
    EXPECT_NE(f.find("g_debug_last_store_pc = 0xBFC001A8u;\n    cpu->write_word(ea, cpu->gpr[0]);"), std::string::npos);
    // $ra is read before the slot; flush, check at it, leave with pc = it.
    EXPECT_LT(f.find("uint32_t target = cpu->gpr[31];"), f.find("write_word"));
    EXPECT_NE(f.find("psx_cyc_batch_flush();\n    psx_check_interrupts_at(cpu, target);\n    cpu->pc = target;"),
              std::string::npos);
    EXPECT_NE(f.find("end:\n    psx_cyc_bb_defer_end();"), std::string::npos);
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_ex1"), c, false, &log)) << log << c;
}

// The BIOS's own code keeps its accesses at the block's clock: with the device clock off, neither form tells an
// access or a charge where the interpreter's clock stands, and a load that missed RAM is the plain slow read.
TEST(mips2c_examples, device_clock_off_keeps_accesses_at_the_blocks_clock) {
    for (bool locals : {false, true})
        for (bool device_clock : {true, false}) {
            mips2c::Options opt;
            opt.seeds = {0xBFC0039C};
            opt.registers_in_locals = locals;
            opt.device_clock = device_clock;
            const std::string f = entry_body(mips2c::translate(raw_image(0xBFC0039C, kChecksum), opt),
                                             "OpenBIOS_func_1FC0039C");
            ASSERT_FALSE(f.empty());
            const size_t told = count(f, "_held(") + count(f, "_read_at(") + count(f, "_write_at(") + count(f, "psx_gen_device_");
            if (device_clock) {
                EXPECT_GT(told, 0u) << "locals " << locals;
                continue;
            }
            EXPECT_EQ(told, 0u) << "locals " << locals << "\n" << f;
            EXPECT_NE(f.find(locals ? "v = psx_gen_slow_read(cpu, ea, 1u, 0u);"
                                    : "cpu->gpr[6] = (uint32_t)psx_gen_span_read(cpu, ea, 1u, 0u);"),
                      std::string::npos)
                << f;
        }
}

TEST(mips2c_examples, loop_with_thin_and_standalone_continuations) {
    const std::string c = translate(raw_image(0xBFC0039C, kChecksum), {0xBFC0039C});
    const std::string f = entry_body(c, "OpenBIOS_func_1FC0039C");
    ASSERT_FALSE(f.empty()) << c;
    // Selector over both keys, then blocks of 15, 25 and 10 cycles in that order (a load's block pays its cycle only).
    EXPECT_NE(f.find("case 0xBFC003A8u: goto L_BFC003A8;\n        case 0xBFC003BCu: goto L_BFC003BC;"),
              std::string::npos);
    // The loop's charge stops the devices 15 cycles short, at its load.
    const size_t c15 = f.find("psx_cpu_charge(15u);"), c25 = f.find("psx_cpu_charge_held(25u, 15u);"),
                 c10 = f.find("psx_cpu_charge(10u);");
    ASSERT_NE(c15, std::string::npos);
    ASSERT_NE(c25, std::string::npos);
    ASSERT_NE(c10, std::string::npos);
    EXPECT_LT(c15, c25);
    EXPECT_LT(c25, c10);
    EXPECT_EQ(count(f, "psx_cpu_charge"), 3u);
    // The entry block falls into the loop with no flush and no check.
    EXPECT_EQ(count(f.substr(c15, c25 - c15), "psx_cyc_batch_flush"), 0u);
    // The loop's taken and not-taken exits flush and check at their own block.
    EXPECT_NE(f.find("psx_cyc_batch_flush();\n        psx_check_interrupts_at(cpu, 0xBFC003A8u);\n        goto "
                     "L_BFC003A8;"),
              std::string::npos);
    EXPECT_NE(f.find("psx_cyc_batch_flush();\n    psx_check_interrupts_at(cpu, 0xBFC003BCu);\n    goto L_BFC003BC;"),
              std::string::npos);
    // BNE reads its operands before the XOR in its slot.
    EXPECT_LT(f.find("int taken = cpu->gpr[2] != cpu->gpr[5];"), f.find("cpu->gpr[3] = cpu->gpr[3] ^ cpu->gpr[6];"));

    const std::string thin = entry_body(c, "OpenBIOS_func_1FC0039C_cont_BFC003A8");
    EXPECT_EQ(thin, "void OpenBIOS_func_1FC0039C_cont_BFC003A8(CPUState* cpu) {\n    cpu->pc = 0xBFC003A8u;\n"
                    "    OpenBIOS_func_1FC0039C(cpu);");
    const std::string alone = entry_body(c, "OpenBIOS_func_1FC0039C_cont_BFC003BC");
    EXPECT_NE(alone.find("g_psx_cyc_bb_defer += 1;\n    g_psx_last_fn_entry = 0x1FC0039Cu;\n    cpu->pc = 0u;\n"
                         "    psx_cpu_charge(10u);"),
              std::string::npos)
        << alone;
    EXPECT_EQ(count(alone, "psx_cpu_charge("), 1u);
    EXPECT_EQ(count(alone, "OpenBIOS_func_1FC0039C("), 0u) << "a stand-alone entry never calls its parent";
    // A byte store hands the bus the whole register.
    EXPECT_NE(alone.find("g_debug_last_store_pc = 0xBFC003C0u;\n    cpu->write_byte(ea, cpu->gpr[3]);"),
              std::string::npos);
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_ex2"), c, false, &log)) << log << c;
}

// The same loop with guest registers in C locals: loaded from the record before the resume selector (a resumed
// entry jumps past nothing they need), worked on as locals, and written back to the record around every runtime
// call and at the end. Block costs and the exits are those of the record form.
TEST(mips2c_examples, registers_in_locals) {
    const std::string c = translate(raw_image(0xBFC0039C, kChecksum), {0xBFC0039C}, "OpenBIOS", true);
    const std::string f = entry_body(c, "OpenBIOS_func_1FC0039C");
    ASSERT_FALSE(f.empty()) << c;
    const size_t decl = f.find("    uint32_t r2 = cpu->gpr[2], r3 = cpu->gpr[3], r4 = cpu->gpr[4], "
                               "r5 = cpu->gpr[5], r6 = cpu->gpr[6], r8 = cpu->gpr[8], r31 = cpu->gpr[31], "
                               "known = 0u;\n");
    ASSERT_NE(decl, std::string::npos) << f;
    EXPECT_LT(decl, f.find("uint32_t key = cpu->pc;"));
    const size_t c15 = f.find("psx_gen_charge_block(&known, &cyc_left, &lim, 15u);"),
                 c25 = f.find("psx_gen_charge_block(&known, &cyc_left, &lim, 25u);"),
                 c10 = f.find("psx_gen_charge_block(&known, &cyc_left, &lim, 10u);");
    ASSERT_NE(c15, std::string::npos);
    EXPECT_LT(c15, c25);
    EXPECT_LT(c25, c10);
    EXPECT_EQ(count(f, "psx_gen_charge_block("), 4u) << "the blocks' and the inline RAM read's stall";
    EXPECT_LT(f.find("int taken = r2 != r5;"), f.find("r3 = r3 ^ r6;"));
    // The direct stores' count goes to the bus's with the registers, and what is left of the idle checks' grant to the
    // runtime's.
    const std::string save = "g_guest_store_count += nst; nst = 0u; "
                             "cpu->gpr[2] = r2; cpu->gpr[3] = r3; cpu->gpr[5] = r5; cpu->gpr[6] = r6; cpu->gpr[8] = r8; "
                             "psx_gen_grant_write_back(grant); psx_cycle_count = lim - cyc_left;";
    // Back from the runtime, the fast paths forget what they had found out. $zero is no local.
    const std::string reload = "known = 0u; lim = 0u; grant = 0u; cyc_left = 0u - psx_cycle_count; r2 = cpu->gpr[2]; "
                               "r3 = cpu->gpr[3]; r4 = cpu->gpr[4]; r5 = cpu->gpr[5]; r6 = cpu->gpr[6]; r8 = cpu->gpr[8]; "
                               "r31 = cpu->gpr[31];";
    // Past main RAM, an address no segment maps raises the data bus error before the bus is asked.
    auto bus_check = [&](const char* pc) {
        return "        if (__builtin_expect(psx_bus_error_at(ea), 0)) {\n            int32_t raised;\n            " +
               save + "\n            raised = psx_data_bus_error(cpu, ea, " + pc + ");\n            " + reload +
               "\n            if (raised != 0) goto end;\n        }\n";
    };
    // The byte load reads RAM inline, charging the RAM stall there, and calls the bus's device read only with the
    // registers saved, handing it the steps after it: the block's other three words, then the loop's two words up to
    // its load (10 cycles from ROM; 25 to the loop's end). The register takes the value on each way, on the inline
    // one before the stall's charge (the value never outlives the charge's runtime call).
    const size_t inline_read = f.find("int64_t off = psx_gen_ram_offset(&known, ea);\n    if (__builtin_expect(off >= 0, 1)) {\n"
                                      "        v = psx_gen_ram_byte(off);\n        r6 = (uint32_t)v;\n    {\n"
                                      "    uint32_t step = psx_gen_charge_block(&known, &cyc_left, &lim, 4u);\n");
    EXPECT_NE(inline_read, std::string::npos) << f;
    EXPECT_NE(f.find("    } else {\n" + bus_check("0xBFC003ACu") +
                     "        static const uint64_t overlap[] = {0x0000004200000004ull, 0x0000004500000024ull, "
                     "0x0000006600000048ull};\n"
                     "        static const uint64_t overlap_next[] = {0x0000008200000114ull, 0x0000050600000100ull};\n"
                     "        static const PsxDeviceSteps steps = {0xBFC003B0u, 3u, 0xBFC003A8u, 2u, 10u, 25u, overlap, "
                     "overlap_next, 25u};\n"
                     "        " + save +
                     "\n        v = psx_gen_device_read(cpu, ea, 0x91060000u, 0xBFC003ACu, 32u, 15u, 0u, &steps);\n"
                     "        " + reload + "\n        r6 = (uint32_t)v;\n    }\n    }\n",
                     inline_read),
              std::string::npos)
        << f;
    // The loop's exit asks the runtime only when the inline idle check cannot decide, registers saved around it. Its
    // back edge goes to the loop's prepaid head.
    EXPECT_NE(f.find("        if (__builtin_expect(!psx_gen_check_idle_local(cpu, &known, &grant), 0)) {\n            " + save +
                     "\n            psx_cyc_batch_flush();\n            psx_check_interrupts_at(cpu, 0xBFC003A8u);\n"
                     "            " + reload + "\n        }\n        goto F_BFC003A8;"),
              std::string::npos);
    // The store lands directly when it may, else through the callback; the end writes the registers back.
    EXPECT_NE(f.find("g_debug_last_store_pc = 0xBFC003C0u;\n    if (__builtin_expect(!psx_gen_store_byte(cpu, &known, "
                     "&nst, ea, r3 & 0xFFu, 0xBFC003C0u), 0)) {\n" + bus_check("0xBFC003C0u") + "        " + save +
                     "\n        cpu->write_byte(ea, r3);"),
              std::string::npos);
    EXPECT_NE(
        f.find("    cpu->pc = target;\n    goto end;\n    }\nend:\n    if (carried) psx_gen_carry_leave(known, lim, &grant);\n"
               "    " + save + "\n    psx_cyc_bb_defer_end();"),
        std::string::npos);
    // Where a block's charge takes its full path, one test picks its copy: the plain one, inline and without hooks,
    // or the hooked one after the end, which runs against the record between a save and a reload at each of its exits
    // and calls every hook. While the switch is on, the limit stays 0 so that every block tests it.
    // The RAM read's stall takes the same test and, the switch on, forgets the limit for the next block's charge.
    EXPECT_EQ(count(f, "psx_gen_pgxp_on(&known)"), 4u);
    EXPECT_NE(f.find("    uint32_t step = psx_gen_charge_block(&known, &cyc_left, &lim, 25u);\n"
                     "    if (__builtin_expect(step != 0u, 0)) {\n        step &= ~PSX_GEN_CHARGE_FULL;\n"
                     "        if (step != 0u) {\n            " + save + "\n            psx_gen_charge_rest_held(25u, step, 15u);\n"
                     "            " + reload + "\n        }\n"
                     "        if (psx_gen_pgxp_on(&known)) {\n            cyc_left -= lim; lim = 0u;\n            goto P_BFC003A8;\n"
                     "        }\n    }\n    }\n    /* BFC003A8: 00824021 */\n    r8 = r4 + r2;\n"),
              std::string::npos)
        << f;
    // After the end: the loop's prepaid copy, then the hooked copies.
    ASSERT_NE(f.find("    psx_cyc_bb_defer_end();\n    return;\nF_BFC003A8:;\n"), std::string::npos) << f;
    const size_t hooked = f.find("\nP_BFC0039C:;\n");
    ASSERT_NE(hooked, std::string::npos) << f;
    EXPECT_EQ(count(f.substr(0, hooked), "PSX_PGXP"), 0u);
    EXPECT_EQ(count(f, "PSX_PGXP_CALL_"), 8u);
    EXPECT_EQ(count(f, "PSX_PGXP_"), 8u) << "no hook tests the switch again";
    EXPECT_NE(f.find("P_BFC003A8:;\n    {\n    " + save + "\n    /* BFC003A8: 00824021 */\n"
                     "    PSX_PGXP_CALL_ALU_OF(add, cpu, 0x00824021u, cpu->gpr[4] + cpu->gpr[2], cpu->gpr[4], "
                     "cpu->gpr[2]);\n"),
              std::string::npos);
    EXPECT_NE(f.find("    PSX_PGXP_CALL_LOAD(cpu, 0x91060000u, ea, cpu->gpr[6]);\n"), std::string::npos);
    EXPECT_EQ(count(f.substr(hooked), "goto "), count(f.substr(hooked), "{ " + reload + " goto "));
    EXPECT_NE(f.find("{ " + reload + " goto L_BFC003A8; }"), std::string::npos);
    // Outside the saves, the reloads and the hooked copies nothing touches the record's registers.
    std::string rest = f.substr(0, hooked);
    for (const std::string* what : {&save, &reload})
        for (size_t at; (at = rest.find(*what)) != std::string::npos;) rest.erase(at, what->size());
    rest.erase(rest.find("    uint32_t r2 = "), f.find(";\n", decl) + 2 - decl);
    EXPECT_EQ(count(rest, "cpu->gpr["), 0u) << rest;
    const std::string alone = entry_body(c, "OpenBIOS_func_1FC0039C_cont_BFC003BC");
    EXPECT_NE(alone.find("    cpu->pc = 0u;\n    uint32_t r3 = cpu->gpr[3], r4 = cpu->gpr[4], "
                         "r31 = cpu->gpr[31], known = 0u;\n"),
              std::string::npos)
        << alone;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_ex_locals"), c, false, &log)) << log << c;
    // MTC0 rewrites SR or Cause, which the fast paths' tests read: they give the grant back and forget what they had
    // found.
    const std::string mtc0 = translate(raw_image(0x80010000, {0x40886000u, 0x03E00008u, 0}), {0x80010000},
                                       "OpenBIOS", true);
    EXPECT_NE(mtc0.find("    cpu->cop0[12] = r8;\n    psx_gen_grant_write_back(grant); known = 0u; cyc_left -= lim; lim = 0u; grant = 0u;\n"),
              std::string::npos)
        << mtc0;
}

// A loop that takes one way through its blocks also comes as a prepaid copy in the locals form: one test at its head
// takes every charge of the turn (blocks and RAM stalls) at once; a load or a store off the direct RAM path gives
// back what was charged ahead of it and goes on in the block's own copy just before its word (a delay slot's: before
// its branch). Both copies' back edges go to the prepaid head. A loop with a word that may trap gets none.
TEST(mips2c_examples, prepaid_loops) {
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t head;
        std::vector<std::string> exits;  // the prepaid copy's ways out, in order
        uint32_t total;                  // 0: no prepaid copy
        bool icache = false;             // the fetches compare cache tags
        uint32_t base = 0x80010000;
    };
    const std::vector<Case> cases = {
        {"one block, a load", kChecksum, 0x8001000C, {"{ cyc_left += 4u; goto Q_80010010; }"}, 9},
        // The kernel's byte copy: a load and a store, then the branch's own block, which another way enters.
        {"two blocks, a load and a store",
         {0x10800003, 0x00801025, 0x04C10007, 0x00001825, 0x03E00008, 0x00000000, 0x80870000, 0x00432021, 0xA0870000,
          0x24630001, 0x1466FFFB, 0x00A32021, 0x1000FFF7, 0x00000000},
         0x80010018,
         {"{ cyc_left += 6u; goto Q_80010018; }", "{ cyc_left += 2u; goto Q_80010020; }"},
         10},
        // The kernel's fill: the store in the branch's delay slot goes back to the branch.
        {"a store in the delay slot", {0x24630001, 0x1466FFFE, 0xA065FFFF, 0x03E00008, 0x00000000}, 0x80010000,
         {"goto Q_80010004;"}, 3},
        {"a word that may trap", {0x24630001, 0x1466FFFE, 0x00A32820, 0x03E00008, 0x00000000}, 0x80010000, {}, 0},
        // A fetch whose tag misses leaves before its word: the block's first and the load, which begins a line.
        {"cache tags",
         kChecksum,
         0x8001000C,
         {"if (__builtin_expect(g_psx_icache_tv[0x003u] != 0x8001000Cu, 0)) { cyc_left += 4u; goto Q_8001000C; }",
          "if (__builtin_expect(g_psx_icache_tv[0x004u] != 0x80010010u, 0)) { cyc_left += 4u; goto Q_80010010; }",
          "    } else {\n        { cyc_left += 4u; goto Q_80010010; }"},
         9,
         true},
        {"uncached code, whose every fetch misses", kChecksum, 0xBFC003A8, {}, 0, true, 0xBFC0039C},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        mips2c::Options opt;
        opt.prefix = "OpenBIOS";
        opt.seeds = {k.base};
        opt.registers_in_locals = true;
        opt.icache_fetches = k.icache;
        const std::string c = mips2c::translate(raw_image(k.base, k.words), opt);
        const std::string f = entry_body(c, mips2c::fmt("OpenBIOS_func_%08X", k.base & 0x1FFFFFFFu));
        ASSERT_FALSE(f.empty()) << c;
        const std::string head = mips2c::fmt("F_%08X:;\n", k.head);
        if (k.total == 0) {
            EXPECT_EQ(f.find("F_"), std::string::npos) << f;
            EXPECT_EQ(f.find("Q_"), std::string::npos) << f;
            continue;
        }
        const size_t at = f.find(head);
        ASSERT_NE(at, std::string::npos) << f;
        const size_t end = f.find("\n}", at) == std::string::npos ? f.size() : f.find("\n}", at);
        const std::string copy = f.substr(at, f.find("\nP_", at) == std::string::npos ? end - at : f.find("\nP_", at) - at);
        EXPECT_EQ(copy.find(mips2c::fmt("F_%08X:;\n    if (__builtin_expect((int64_t)cyc_left < %u, 0)) goto L_%08X;\n"
                                "    cyc_left -= %uu;\n",
                                k.head, k.total, k.head, k.total)),
                  0u)
            << copy;
        EXPECT_EQ(count(copy, "psx_gen_charge_block("), 0u) << copy;
        size_t from = 0;
        for (const std::string& exit : k.exits) {
            from = copy.find(exit, from);
            ASSERT_NE(from, std::string::npos) << exit << "\n" << copy;
            from += exit.size();
            // The block's own copy labels the place, after its block's charge.
            const std::string label = exit.substr(exit.find("Q_"), 10) + ":;\n";
            EXPECT_EQ(count(f, label), 1u) << label;
            EXPECT_LT(f.find(mips2c::fmt("L_%08X:;\n", k.head)), f.find(label));
        }
        EXPECT_EQ(count(copy, "goto Q_"), k.exits.size()) << copy;
        // The back edges, one in each copy; the block's own copy goes to the plain head nowhere.
        EXPECT_EQ(count(f, mips2c::fmt("goto F_%08X;", k.head)), 2u) << f;
        const size_t own = f.find(mips2c::fmt("L_%08X:;\n", k.head));
        EXPECT_EQ(count(f.substr(own, f.find("    return;\n", own) - own), mips2c::fmt("goto L_%08X;", k.head)), 0u) << f;
        std::string log;
        EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_prepaid"), c, false, &log)) << log << c;
    }
}

TEST(mips2c_examples, costs_in_ram_and_output_is_deterministic) {
    // The same loop from cached RAM: one cycle per instruction; a load's stall is charged where it reads.
    const std::string c = translate(raw_image(0x80010000, kChecksum), {0x80010000});
    EXPECT_NE(c.find("psx_cpu_charge(3u);"), std::string::npos);
    EXPECT_NE(c.find("psx_cpu_charge_held(5u, 3u);"), std::string::npos);
    EXPECT_NE(c.find("psx_cpu_charge(2u);"), std::string::npos);
    EXPECT_NE(c.find("void OpenBIOS_func_00010000_cont_80010020(CPUState* cpu)"), std::string::npos);
    EXPECT_EQ(c, translate(raw_image(0x80010000, kChecksum), {0x80010000}));
}

TEST(mips2c_examples, calls_split_functions_and_return_through_continuations) {
    // 0: JAL 0x20 / NOP / JR $ra / NOP ... 0x20: JR $ra / NOP.
    std::vector<uint32_t> w(10, 0);
    w[0] = 0x0C000000u | (0x80010020u >> 2 & 0x3FFFFFFu);
    w[2] = 0x03E00008;
    w[8] = 0x03E00008;
    const std::string c = translate(raw_image(0x80010000, w), {0x80010000});
    EXPECT_NE(c.find("void OpenBIOS_func_00010020(CPUState* cpu) {"), std::string::npos);
    EXPECT_NE(c.find("void OpenBIOS_func_00010000_cont_80010008(CPUState* cpu) {"), std::string::npos);
    const std::string f = entry_body(c, "OpenBIOS_func_00010000");
    EXPECT_NE(f.find("cpu->gpr[31] = 0x80010008u;"), std::string::npos);
    EXPECT_NE(f.find("psx_check_interrupts_at(cpu, 0x80010020u);\n    cpu->pc = 0x80010020u;"), std::string::npos);
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_call"), c, false, &log)) << log << c;
}

// Direct calls in both forms: the JAL whose return address is in the entry point being emitted hands the call to
// the runtime and comes back in line at that address (in the locals form from the plain and the hooked copy alike);
// every entry point takes the dispatcher's token, and the unit compiles warning-free.
TEST(mips2c_examples, direct_calls_come_back_in_line_in_both_forms) {
    // 0: LW $v0,0($a0) / JAL 0x20 / NOP / JR $ra / NOP ... 0x20: JR $ra / NOP.
    std::vector<uint32_t> w(10, 0);
    w[0] = 0x8C820000u;
    w[1] = 0x0C000000u | (0x80010020u >> 2 & 0x3FFFFFFu);
    w[3] = 0x03E00008;
    w[8] = 0x03E00008;
    for (const bool locals : {false, true}) {
        const std::string c = mips2c::translate(raw_image(0x80010000, w), game_options(0x80010000, locals));
        const std::string f = entry_body(c, "game_func_00010000");
        EXPECT_NE(f.find("PsxDirectToken tok = psx_direct_take();"), std::string::npos) << locals;
        EXPECT_EQ(count(f, "psx_dispatch_direct(cpu, &tok, 0x8001000Cu, game_func_00010000_cont_8001000C)"),
                  locals ? 2u : 1u)
            << f;
        // The callee is a body behind its entry, which takes the token and g_psx_gen_carry for it and hands on what
        // the body handed back; a C call enters the body with the token one level deeper and, in the locals form, the
        // carry as its arguments. Every way out of the body hands back its value.
        const std::string entry = entry_body(c, "game_func_00010020");
        EXPECT_NE(entry.find(locals ? "    const uint32_t carried = psx_gen_carry_enter(&known, &left, &lim, &grant);\n"
                                      "    const PsxGenBack back = game_body_00010020(cpu, psx_direct_take(), known, lim, "
                                      "grant);\n    if (carried) psx_gen_back_carry(back);"
                                    : "{\n    (void)game_body_00010020(cpu, psx_direct_take(), 0u, 0u, 0u);"),
                  std::string::npos)
            << entry;
        EXPECT_NE(c.find("PsxGenBack game_body_00010020(CPUState* cpu, PsxDirectToken tok, uint32_t known_in, uint64_t "
                         "lim_in, uint64_t grant_in) {\n    g_psx_cyc_bb_defer += 1;\n"
                         "    g_psx_last_fn_entry = 0x00010020u;\n    (void)tok;\n"),
                  std::string::npos)
            << c;
        const size_t body_at = c.find("PsxGenBack game_body_00010020(CPUState* cpu, PsxDirectToken tok, uint32_t "
                                      "known_in, uint64_t lim_in, uint64_t grant_in) {");
        ASSERT_NE(body_at, std::string::npos) << c;
        const std::string callee = c.substr(body_at, c.find("\n}\n", body_at) - body_at);
        EXPECT_EQ(callee.find("return;"), std::string::npos) << callee;
        EXPECT_NE(callee.find(locals ? "    PsxGenBack back = {0u, 0u};\n"
                                     : "    PsxGenBack back = {0u, grant_in};\n    (void)known_in;\n    (void)lim_in;\n"),
                  std::string::npos)
            << callee;
        if (locals) {
            EXPECT_NE(callee.find("uint64_t cyc_left = lim_in - psx_cycle_count, lim = lim_in, grant = grant_in"),
                      std::string::npos)
                << callee;
            EXPECT_NE(callee.find("    uint32_t carried = known_in != 0u;\n"), std::string::npos) << callee;
            EXPECT_NE(callee.find("end:\n    if (carried) back = psx_gen_back_hand(known, lim, &grant);\n"),
                      std::string::npos)
                << callee;
        }
        // Where the dispatcher's passes would do no more, the callee is called by C: its code and the caller's
        // clean, and back in line only at the return address. The plain copy in the locals form asks through its
        // known bits, which may stand for the callee's code, on the caller's page.
        EXPECT_EQ(count(f, "psx_gen_direct_quiet() && psx_gen_text_clean(0x00010020u, 0x00010028u)) {"), 1u) << f;
        EXPECT_EQ(count(f, "tok.depth < PSX_GEN_DIRECT_CALL_DEPTH && psx_gen_direct_callable(known, 0x00010020u, "
                           "0x00010028u, 0x00010000u, 0x00010014u)) {"),
                  locals ? 1u : 0u)
            << f;
        EXPECT_EQ(count(f, "            const PsxGenBack handed = game_body_00010020(cpu, (PsxDirectToken){tok.backend, "
                           "tok.ret, tok.depth + 1u}, known, lim, grant);\n"),
                  locals ? 1u : 0u)
            << f;
        EXPECT_EQ(count(f, "            (void)game_body_00010020(cpu, (PsxDirectToken){tok.backend, tok.ret, tok.depth + "
                           "1u}, 0u, 0u, 0u);\n"),
                  1u)
            << f;
        EXPECT_EQ(count(f, "psx_gen_back_take(handed, &known, &cyc_left, &lim, &grant);"), locals ? 1u : 0u) << f;
        EXPECT_EQ(count(f, "psx_gen_carry_arm("), 0u) << f;
        // The plain copy in the locals form asks again only where a runtime call may have changed the answers.
        EXPECT_EQ(count(f, "if (cpu->pc == 0x8001000Cu && tok.ret != 0x8001000Cu && psx_gen_direct_quiet() && "
                           "psx_gen_text_clean(0x00010000u, 0x00010014u)) {"),
                  1u)
            << f;
        EXPECT_EQ(count(f, "if (cpu->pc == 0x8001000Cu && tok.ret != 0x8001000Cu && "
                           "psx_gen_direct_back_clean(&known, &carried, 0x00010000u, 0x00010014u)) {"),
                  locals ? 1u : 0u)
            << f;
        std::string log;
        EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_direct"), c, false, &log)) << log << c;
    }
    // Code under 64 KiB may be the kernel's, which the BIOS backend's table answers for: only the runtime's call.
    std::vector<uint32_t> low = w;
    low[1] = 0x0C000000u | (0x80008020u >> 2 & 0x3FFFFFFu);
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {0x80008000};
    opt.direct_calls = true;
    const std::string c = mips2c::translate(raw_image(0x80008000, low), opt);
    EXPECT_NE(c.find("psx_dispatch_direct(cpu, &tok, 0x8000800Cu"), std::string::npos) << c;
    EXPECT_EQ(c.find("game_func_00008020(cpu);"), std::string::npos) << c;
    EXPECT_EQ(c.find("game_body_00008020"), std::string::npos) << c;
}

// A BIOS call wrapper (li rX, vector / jr rX / li t1, n) hands its jump to psx_dispatch_kernel_call in both forms
// when the register was loaded with the A0, B0 or C0 vector by the word before the jump; any other register jump
// leaves for the dispatcher as before.
TEST(mips2c_examples, bios_call_wrappers_enter_the_kernel_in_both_forms) {
    struct Case {
        uint32_t load;  // the word before JR $t2
        bool kernel_call;
    };
    const Case cases[] = {
        {0x240A00A0u, true},   // addiu $t2, $zero, 0xA0
        {0x340A00B0u, true},   // ori $t2, $zero, 0xB0
        {0x240A00C0u, true},   // addiu $t2, $zero, 0xC0
        {0x240A00A4u, false},  // not a vector
        {0x240B00A0u, false},  // another register
        {0x244A00A0u, false},  // addiu $t2, $v0, 0xA0: not from zero
    };
    for (const Case& k : cases) {
        // 0: <load> / JR $t2 / LI $t1, 0x2B.
        const std::vector<uint32_t> w = {k.load, 0x01400008u, 0x2409002Bu, 0};
        for (const bool locals : {false, true}) {
            const std::string c = mips2c::translate(raw_image(0x80010000, w), game_options(0x80010000, locals));
            const std::string f = entry_body(c, "game_func_00010000");
            EXPECT_EQ(count(f, "psx_dispatch_kernel_call(cpu, &tok);"), k.kernel_call ? (locals ? 2u : 1u) : 0u)
                << std::hex << k.load << "\n" << f;
            EXPECT_EQ(f.find("PsxDirectToken tok = psx_direct_take();") != std::string::npos, k.kernel_call) << f;
            std::string log;
            if (k.kernel_call) {
                EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_kcall"), c, false, &log)) << log << c;
            }
        }
    }
    // Without direct calls the jump leaves for the dispatcher.
    const std::string c = mips2c::translate(raw_image(0x80010000, {0x240A00A0u, 0x01400008u, 0x2409002Bu, 0}),
                                            game_options(0x80010000, false, false));
    EXPECT_EQ(c.find("psx_dispatch_kernel_call"), std::string::npos) << c;
}

// Under a size bound the bodies come in both forms: one in the record form keeps no carry, whatever the body emitted
// before it took, so it and its entry of the plain name give the caller's grant back unused.
TEST(mips2c_examples, record_form_body_after_a_locals_body_takes_no_carry) {
    // 0: LW $v0,0($a0) / JAL 0x20 / NOP / JAL 0x40 / NOP / JR $ra / NOP ... 0x20: JR $ra / NOP ...
    // 0x40: eight ADDIU $v0,$v0,1 / JR $ra / NOP.
    std::vector<uint32_t> w(26, 0);
    w[0] = 0x8C820000u;
    w[1] = 0x0C000000u | (0x80010020u >> 2 & 0x3FFFFFFu);
    w[3] = 0x0C000000u | (0x80010040u >> 2 & 0x3FFFFFFu);
    w[5] = 0x03E00008;
    w[8] = 0x03E00008;
    for (size_t i = 16; i < 24; ++i) w[i] = 0x24420001u;
    w[24] = 0x03E00008;
    mips2c::Options opt = game_options(0x80010000, false);
    opt.locals_up_to = 8;
    const std::string c = mips2c::translate(raw_image(0x80010000, w), opt);
    const auto body_of = [&](const char* name) {
        const size_t at = c.find(std::string("PsxGenBack ") + name + "(CPUState* cpu, PsxDirectToken tok, uint32_t "
                                 "known_in, uint64_t lim_in, uint64_t grant_in) {");
        return at == std::string::npos ? std::string() : c.substr(at, c.find("\n}\n", at) - at);
    };
    // The short callee, in locals, takes the carry; the long one after it, in the record form, takes none.
    EXPECT_NE(body_of("game_body_00010020").find("    uint32_t carried = known_in != 0u;\n"), std::string::npos) << c;
    const std::string record = body_of("game_body_00010040");
    EXPECT_NE(record.find("    PsxGenBack back = {0u, grant_in};\n    (void)known_in;\n    (void)lim_in;\n"),
              std::string::npos)
        << c;
    EXPECT_EQ(record.find("psx_gen_back_hand"), std::string::npos) << record;
    const std::string entry = entry_body(c, "game_func_00010040");
    EXPECT_NE(entry.find("{\n    (void)game_body_00010040(cpu, psx_direct_take(), 0u, 0u, 0u);"), std::string::npos) << c;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_bound_bodies"), c, false, &log)) << log << c;
}

// A body that calls itself (two JALs of its own entry) makes the calls in line in the locals form: the inner level
// runs in the same locals from the body's start, past the resume selector, and its way back picks the call site it
// returns to; the record form keeps the C call, carrying nothing. Both forms compile warning-free.
TEST(mips2c_examples, a_body_calls_itself_in_line_in_the_locals_form) {
    // 0: ADDIU $sp,-16 / SW $ra,12($sp) / BEQ $a0,$zero,0x24 / ADDIU $a0,-1 / JAL 0 / NOP / JAL 0 / NOP /
    // ADDIU $v0,1 / 0x24: LW $ra,12($sp) / JR $ra / ADDIU $sp,16. With a load in the branch's slot instead, the
    // load register the blocks after it take is the caller's again on the way back, and a fresh level's is none.
    const std::vector<uint32_t> plain = {0x27BDFFF0u, 0xAFBF000Cu, 0x10800006u, 0x2484FFFFu,
                                         0x0C004000u, 0u,          0x0C004000u, 0u,
                                         0x24420001u, 0x8FBF000Cu, 0x03E00008u, 0x27BD0010u};
    std::vector<uint32_t> slot_load = plain;
    slot_load[3] = 0x8FA40000u;  // LW $a0,0($sp)
    const char* const c_call = "game_body_00010000(cpu, (PsxDirectToken){tok.backend, tok.ret, tok.depth + 1u}, ";
    struct Case {
        bool locals, load;
        size_t in_line, c_calls;  // calls made in line, C calls of the body
    };
    for (const Case& k : {Case{false, false, 0u, 2u}, Case{true, false, 2u, 0u}, Case{true, true, 2u, 0u}}) {
        SCOPED_TRACE(testing::Message() << "locals " << k.locals << " slot load " << k.load);
        const std::string c =
            mips2c::translate(raw_image(0x80010000, k.load ? slot_load : plain), game_options(0x80010000, k.locals));
        const size_t at = c.find("PsxGenBack game_body_00010000(CPUState* cpu, PsxDirectToken tok, uint32_t known_in, "
                                 "uint64_t lim_in, uint64_t grant_in) {");
        ASSERT_NE(at, std::string::npos) << c;
        const std::string f = c.substr(at, c.find("\n}\n", at) - at);
        EXPECT_EQ(count(f, "goto S_80010000;"), k.in_line) << f;
        EXPECT_EQ(count(f, c_call), k.c_calls) << f;
        EXPECT_EQ(count(f, std::string(c_call) + "0u, 0u, 0u);"), k.c_calls) << f;
        if (!k.locals) {
            EXPECT_EQ(f.find("self_"), std::string::npos) << f;
        } else {
            // The start follows the resume selector; each site comes back at its own return address.
            EXPECT_LT(f.find("        default: break;\n        }\n    }\n    }\nS_80010000:;\n"), f.find("goto S_"))
                << f;
            EXPECT_NE(f.find("self_stack[self_sp].site = 1u;"), std::string::npos) << f;
            EXPECT_NE(f.find("    case 0u:\n        if (cpu->pc == 0x80010018u && tok.ret != 0x80010018u && "),
                      std::string::npos)
                << f;
            EXPECT_NE(f.find("    default:\n        if (cpu->pc == 0x80010020u && tok.ret != 0x80010020u && "),
                      std::string::npos)
                << f;
            // The inner level's end keeps the registers in their locals; a return elsewhere reads them back first.
            EXPECT_NE(f.find("    if (self_sp != 0u) {\n        if (carried) back = psx_gen_back_hand(known, lim, &grant);\n"
                             "        g_guest_store_count += nst; nst = 0u; psx_gen_grant_write_back(grant); "
                             "psx_cycle_count = lim - cyc_left;\n"),
                      std::string::npos)
                << f;
            EXPECT_NE(f.find("R_80010000:;\n    r2 = cpu->gpr[2];"), std::string::npos) << f;
            EXPECT_EQ(count(f, "self_stack[self_sp].ldr_in = ldr_in; ldr_in = 32u;"), k.load ? 2u : 0u) << f;
            EXPECT_EQ(count(f, "ldr_in = self_stack[self_sp].ldr_in;"), k.load ? 1u : 0u) << f;
            EXPECT_EQ(count(f, "return back;"), count(f, "goto R_80010000;")) << f;
        }
        std::string log;
        EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_self_call"), c, false, &log)) << log << c;
    }
}

// A call through a register (JALR) whose return address is in the entry point being emitted: the function the
// runtime finds for the target, if any, is called by C and the code comes back in line at the return address, in
// both forms; anything else leaves for the dispatcher. Not in code under 64 KiB.
TEST(mips2c_examples, register_calls_come_back_in_line_in_both_forms) {
    // base: LW $v0,0($a0) / JALR $v0 / NOP / JR $ra / NOP ... base + 0x20: JR $ra / NOP.
    std::vector<uint32_t> w(10, 0);
    w[0] = 0x8C820000u;
    w[1] = 0x0040F809u;
    w[3] = 0x03E00008;
    w[8] = 0x03E00008;
    // Once per copy of the block: the lookup and its tests (in the plain copy of the locals form through its known
    // bits), the call, the way back only at the return address.
    const char* const lookup = "if (tok.backend != 0 && target != tok.ret && tok.depth < PSX_GEN_DIRECT_CALL_DEPTH && "
                               "(callee = psx_game_direct_at(target)) != NULL && ";
    const std::string asked =
        std::string(lookup) + "psx_gen_direct_quiet() && psx_gen_text_clean(callee->lo, callee->hi)) {";
    const std::string known =
        std::string(lookup) + "psx_gen_direct_callable(known, callee->lo, callee->hi, 0x00010000u, 0x00010014u)) {";
    const char* const per_copy[] = {lookup, "            callee->fn(cpu);\n"};
    // The way back: the hooked copy asks every time, the plain copy in the locals form only after a runtime call.
    const char* const back_asked = "if (cpu->pc == 0x8001000Cu && tok.ret != 0x8001000Cu && psx_gen_direct_quiet() && "
                                   "psx_gen_text_clean(0x00010000u, 0x00010014u)) {";
    const char* const back_known = "if (cpu->pc == 0x8001000Cu && tok.ret != 0x8001000Cu && "
                                   "psx_gen_direct_back_clean(&known, &carried, 0x00010000u, 0x00010014u)) {";
    mips2c::Options opt;
    opt.prefix = "game";
    opt.direct_calls = true;
    for (const uint32_t base : {0x80010000u, 0x80008000u})
        for (const bool locals : {false, true}) {
            SCOPED_TRACE(testing::Message() << std::hex << base << " locals " << locals);
            opt.seeds = {base, base + 0x20};
            opt.registers_in_locals = locals;
            const std::string c = mips2c::translate(raw_image(base, w), opt);
            if (base < 0x80010000u) {
                EXPECT_EQ(c.find("psx_game_direct_at"), std::string::npos) << c;
                EXPECT_NE(c.find("    cpu->pc = target;\n    goto end;\n"), std::string::npos) << c;
                continue;
            }
            const std::string f = entry_body(c, "game_func_00010000");
            EXPECT_NE(f.find("PsxDirectToken tok = psx_direct_take();"), std::string::npos);
            for (const char* line : per_copy) EXPECT_EQ(count(f, line), locals ? 2u : 1u) << line << "\n" << f;
            EXPECT_EQ(count(f, asked), 1u) << f;
            EXPECT_EQ(count(f, known), locals ? 1u : 0u) << f;
            EXPECT_EQ(count(f, back_asked), 1u) << f;
            EXPECT_EQ(count(f, back_known), locals ? 1u : 0u) << f;
            std::string log;
            EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_register_call"), c, false, &log)) << log << c;
        }
}

// A caller at base (JAL base + 0x10 / NOP / JR $ra / NOP) in front of the checksum loop at base + 0x10.
std::vector<uint32_t> caller_and_checksum(uint32_t base) {
    std::vector<uint32_t> w = {0x0C000000u | ((base + 0x10u) >> 2 & 0x3FFFFFFu), 0, 0x03E00008, 0};
    w.insert(w.end(), kChecksum.begin(), kChecksum.end());
    return w;
}

TEST(mips2c_dispatch, game_table_is_sorted_by_physical_key_and_compiles) {
    // The caller and the checksum loop at 0x80010000: the table holds both functions and every continuation,
    // ascending.
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {0x80010000};
    const mips2c::Image img = raw_image(0x80010000, caller_and_checksum(0x80010000));
    const std::string d = mips2c::translate_dispatch(img, opt);
    const char* const order[] = {"{0x00010000u, game_func_00010000},",
                                 "{0x00010008u, game_func_00010000_cont_80010008},",
                                 "{0x00010010u, game_func_00010010},",
                                 "{0x0001001Cu, game_func_00010010_cont_8001001C},",
                                 "{0x00010030u, game_func_00010010_cont_80010030},"};
    size_t at = 0;
    for (const char* entry : order) {
        const size_t found = d.find(entry);
        ASSERT_NE(found, std::string::npos) << entry << "\n" << d;
        EXPECT_GT(found, at) << entry;
        at = found;
    }
    EXPECT_NE(d.find("const uint32_t game_game_dispatch_table_count = 5u;"), std::string::npos) << d;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_dispatch"), mips2c::translate(img, opt) + d, false, &log))
        << log;
}

// With direct calls the dispatch unit also registers the functions a caller may call by C through a register, by run
// address with their code's span: not a replaced function (whose replacement the dispatcher calls), nor code under
// 64 KiB.
TEST(mips2c_dispatch, functions_called_by_c_through_registers_are_registered) {
    const std::vector<uint32_t> w = caller_and_checksum(0x80010000);
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {0x80010000};
    opt.direct_calls = true;
    const std::string d = mips2c::translate_dispatch(raw_image(0x80010000, w), opt);
    EXPECT_NE(d.find("static const PsxGameDirect game_game_direct[] = {\n"
                     "    {0x80010000u, 0x00010000u, 0x00010010u, game_func_00010000},\n"
                     "    {0x80010010u, 0x00010010u, 0x00010038u, game_func_00010010},\n};\n"),
              std::string::npos)
        << d;
    EXPECT_NE(d.find("    psx_game_direct_register(game_game_dispatch_table, game_game_direct, 2u);\n"),
              std::string::npos)
        << d;
    opt.replaced = {0x80010010};
    const std::string replaced = mips2c::translate_dispatch(raw_image(0x80010000, w), opt);
    EXPECT_NE(replaced.find("static const PsxGameDirect game_game_direct[] = {\n"
                            "    {0x80010000u, 0x00010000u, 0x00010010u, game_func_00010000},\n};\n"),
              std::string::npos)
        << replaced;
    opt.replaced.clear();
    opt.seeds = {0x80008000};
    const std::string low = mips2c::translate_dispatch(raw_image(0x80008000, caller_and_checksum(0x80008000)), opt);
    EXPECT_EQ(low.find("psx_game_direct"), std::string::npos) << low;
}

// A switch as the compiler emits it: SLTIU bound, scaled index added to the table address, LW, JR. Cases 0..2 return
// 10, 11 and 12; the table of three code addresses follows the code, then a pointer to a word that does not decode.
std::vector<uint32_t> switch_words(bool bounded) {
    return {bounded ? 0x2C820003u : 0u,  // sltiu v0, a0, 3
            0x1040000A, 0x00041080,      // beqz v0, 0x30 / sll v0, a0, 2
            0x3C038001, 0x24630040,      // v1 = 0x80010040
            0x00431021, 0x8C420000, 0,   // addu v0, v0, v1 / lw v0, 0(v0)
            0x00400008, 0,               // jr v0
            0x03E00008, 0x2402000A,      // 0x28: case 0
            0x03E00008, 0x2402000B,      // 0x30: case 1 and the default
            0x03E00008, 0x2402000C,      // 0x38: case 2
            0x80010028, 0x80010030, 0x80010038, 0x80010050,
            0xFC000000};
}

TEST(mips2c_jump_tables, recognised_table_continues_in_the_function) {
    struct Case {
        bool bounded, data_pointers;
        bool resolved;  // the JR compares with the table's targets
        bool conts;     // the case code is translated
    } cases[] = {{true, false, true, true}, {false, false, false, false}, {false, true, false, true}};
    for (const Case& c : cases) {
        mips2c::Options opt;
        opt.prefix = "game";
        opt.seeds = {0x80010000};
        opt.data_pointers = c.data_pointers;
        const std::string unit = mips2c::translate(raw_image(0x80010000, switch_words(c.bounded)), opt);
        EXPECT_EQ(unit, mips2c::translate(raw_image(0x80010000, switch_words(c.bounded)), opt));  // deterministic
        const std::string f = entry_body(unit, "game_func_00010000");
        SCOPED_TRACE(testing::Message() << "bounded " << c.bounded << " data pointers " << c.data_pointers);
        EXPECT_EQ(f.find("    switch (target) {\n    case 0x80010028u: goto L_80010028;\n"
                         "    case 0x80010030u: goto L_80010030;\n    case 0x80010038u: goto L_80010038;\n"
                         "    default: break;\n    }\n    cpu->pc = target;"),
                  c.resolved ? f.find("    switch (target)") : std::string::npos)
            << f;
        // Case 0 lies inside the function's span and becomes a block of it; the last case, past the function's
        // last known word, may as well start a function of its own: either way it is translated.
        EXPECT_EQ(unit.find("void game_func_00010000_cont_80010028(CPUState* cpu) {") != std::string::npos, c.conts);
        EXPECT_EQ(unit.find("/* 80010038: 03E00008 */") != std::string::npos, c.conts);
        // The pointer to the undecodable word was tried and dropped without failing the run.
        EXPECT_EQ(unit.find("game_func_00010050"), std::string::npos);
        std::string log;
        EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_switch"), unit, false, &log)) << log;
    }
}

// The function holding an unrecognised table is itself reached only through a pointer (after the table, at 0x54; the
// seed at 0x58 returns): the case it branches to and the one inside its span then are blocks of it, and its JR goes
// to them in line. The last case, past its code, stays a function of its own.
TEST(mips2c_jump_tables, cases_of_a_function_found_as_data_stay_in_it) {
    std::vector<uint32_t> w = switch_words(false);
    w.insert(w.end(), {0x80010000u, 0x03E00008u, 0u});
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {0x80010058};
    opt.data_pointers = true;
    const std::string unit = mips2c::translate(raw_image(0x80010000, w), opt);
    const std::string f = entry_body(unit, "game_func_00010000");
    ASSERT_FALSE(f.empty()) << unit;
    EXPECT_EQ(unit.find("void game_func_00010028(CPUState* cpu) {"), std::string::npos) << unit;
    EXPECT_EQ(unit.find("void game_func_00010030(CPUState* cpu) {"), std::string::npos) << unit;
    EXPECT_NE(unit.find("void game_func_00010038(CPUState* cpu) {"), std::string::npos) << unit;
    EXPECT_NE(f.find("    switch (target) {\n    case 0x80010028u: goto L_80010028;\n"
                     "    case 0x80010030u: goto L_80010030;\n    default: break;\n    }\n    cpu->pc = target;"),
              std::string::npos)
        << f;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_switch_found"), unit, false, &log)) << log;
}

// A handler whose address the code builds with LUI/ADDIU and hands over (to the kernel, say) is never called
// directly; with data pointers on it still becomes an entry point.
TEST(mips2c_jump_tables, handler_addresses_built_in_registers_become_entries) {
    const std::vector<uint32_t> w = {0x3C048001, 0x03E00008, 0x24840010, 0,  // a0 = 0x80010010; return
                                     0x03E00008, 0x24020001};                // 0x10: the handler
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {0x80010000};
    for (bool on : {false, true}) {
        opt.data_pointers = on;
        const std::string unit = mips2c::translate(raw_image(0x80010000, w), opt);
        EXPECT_EQ(unit.find("void game_func_00010010(CPUState* cpu) {") != std::string::npos, on) << unit;
    }
}

// Geometry-engine moves, a command, LWC2 and SWC2 become the runtime's GTE operations with the interpreter's waits.
TEST(mips2c_gte, instructions_call_the_engine_and_compile) {
    const std::vector<uint32_t> w = {0x48023800, 0x4843F800, 0x48840000, 0x48C52800, 0x4A180001,
                                     0xC8810004, 0xE8820008, 0x03E00008, 0};
    const std::string c = translate(raw_image(0x80010000, w), {0x80010000}, "game");
    const char* const expected[] = {
        "cpu->gte_busy_until += 8u;\n    psx_gte_read(cpu, 2u);\n    cpu->gte_busy_until -= 8u;\n"
        "    cpu->gpr[2] = gte_read_data(cpu, 7);",
        "cpu->gte_busy_until += 7u;\n    psx_gte_read(cpu, 3u);\n    cpu->gte_busy_until -= 7u;\n"
        "    cpu->gpr[3] = gte_read_ctrl(cpu, 31);",
        "psx_gte_stall(cpu);\n    cpu->gte_busy_until -= 6u;\n    gte_write_data(cpu, 0, cpu->gpr[4]);",
        "psx_gte_stall(cpu);\n    cpu->gte_busy_until -= 5u;\n    gte_write_ctrl(cpu, 5, cpu->gpr[5]);",
        "cpu->gte_busy_until += 4u;\n    gte_execute(cpu, 0x0180001u);\n    cpu->gte_busy_until -= 4u;",
        "psx_gte_stall(cpu);\n    cpu->gte_busy_until -= 3u;\n    uint32_t v = psx_cyc_lwc2_read(cpu, ea);\n"
        "    gte_write_data(cpu, 1, v);\n"
        "    PSX_PGXP_COP2(cpu, 0xC8810004u, v, ea);",
        "g_debug_last_store_pc = 0x80010018u;\n    uint32_t v = gte_read_data(cpu, 2);\n    cpu->write_word(ea, v);\n"
        "    gte_precision_store_word(ea, 2u);\n    PSX_PGXP_COP2(cpu, 0xE8820008u, v, ea);",
        "psx_cpu_charge_held(9u, 3u);",  // LWC2 pays its wait states itself: no load surcharge
    };
    for (const char* e : expected) EXPECT_NE(c.find(e), std::string::npos) << e << "\n" << c;
    EXPECT_EQ(count(c, "psx_unaligned_access(cpu, ea"), 2u);  // LWC2 and SWC2 test alignment
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_gte"), c, false, &log)) << log;
}

// In the locals form a register move of a block's plain copy runs on the locals while the engine is idle at the local
// clock, and against the record (the wait, the load fields, the registers saved and read back) otherwise; the hooked
// copy keeps the record form. Words: mfc2 v0,$7 / cfc2 v1,$31 / mtc2 a0,$0 / ctc2 a1,$5 / cop2 RTPS / jr ra / nop.
// After an engine instruction run against the record, a wait left to absorb is stepped over the words up to the
// block's next instruction that moves the engine or the multiply/divide unit, that one included, or to the block's
// end. Words from 0x80010000: MFC2 $2, $7 / ADDIU / ADDIU / MTC2 $4, $0 / ADDIU / MFLO $3 / ADDIU / JR $ra / NOP.
// Short overlaps are stepped by the header's copy of the steps; a longer one (MFC2 $2, $7 / thirteen ADDIU / MTC2 $4,
// $0 / JR $ra / NOP) calls the runtime's.
TEST(mips2c_gte, a_wait_left_to_absorb_is_stepped_to_the_next_engine_or_unit_word) {
    const auto table = [](std::vector<uint32_t> words) {  // decoded as the runtime's steps read them
        std::string t;
        for (uint32_t x : words) {
            char b[32];
            std::snprintf(b, sizeof b, "%s0x%016llXull", t.empty() ? "" : ", ",
                          (unsigned long long)psx_gte_overlap_step(x));
            t += b;
        }
        return "{" + t + "};\n";
    };
    const uint32_t a = 0x24A50001, b = 0x24C60001, d = 0x24E70001;
    std::vector<uint32_t> long_overlap;
    for (int i = 0; i < 13; ++i) long_overlap.push_back(i % 2 ? a : d);
    long_overlap.push_back(0x48840000);
    std::vector<uint32_t> long_words = {0x48023800};
    long_words.insert(long_words.end(), long_overlap.begin(), long_overlap.end());
    long_words.insert(long_words.end(), {0x03E00008, 0});
    struct Program {
        std::vector<uint32_t> words;
        std::vector<std::string> record;  // each step's table and call in the record form
        std::string local;                // the plain copy's inline move stepping onto its local clock
    };
    const Program programs[] = {
        {{0x48023800, a, b, 0x48840000, d, 0x00001812, d, 0x03E00008, 0},
         {table({a, b, 0x48840000u}) + "        psx_gen_gte_overlap(cpu, 0x80010004u, overlap, 3u);",
          table({d, 0x00001812u}) + "        psx_gen_gte_overlap(cpu, 0x80010010u, overlap, 2u);"},
         "cyc_left += psx_gen_gte_overlap_steps(cpu, 0x80010010u, overlap, 2u);"},
        {long_words,
         {table(long_overlap) + "        psx_gte_overlap_decoded(cpu, 0x80010004u, overlap, 14u);"},
         "cyc_left += psx_gte_overlap_steps_decoded(cpu, 0x80010004u, overlap, 14u);"},
    };
    for (const Program& p : programs)
        for (const bool locals : {false, true}) {
            const std::string c = translate(raw_image(0x80010000, p.words), {0x80010000}, "game", locals);
            for (const std::string& e : p.record) EXPECT_EQ(count(c, e), locals ? 2u : 1u) << e << "\n" << c;
            EXPECT_EQ(count(c, p.local), locals ? 1u : 0u) << p.local << "\n" << c;
        }
}

// A move to a vertex register (VXY0-VZ2) is made in line in the locals form; a move to any other register, and every
// move on the record, calls the engine.
TEST(mips2c_gte, vertex_moves_in_the_locals_form_are_made_in_line) {
    for (const uint32_t rd : {0u, 1u, 4u, 5u, 6u, 7u, 15u, 30u}) {
        const std::vector<uint32_t> w = {0x48840000u | rd << 11, 0x03E00008, 0};
        const std::string c = translate(raw_image(0x80010000, w), {0x80010000}, "game", true);
        const std::string f = entry_body(c, "game_func_00010000");
        ASSERT_FALSE(f.empty()) << c;
        const bool vertex = rd <= 5u;
        EXPECT_EQ(count(f, mips2c::fmt("gte_write_vertex(cpu, %uu, r4);", rd)), vertex ? 1u : 0u) << rd << "\n" << f;
        EXPECT_EQ(count(f, mips2c::fmt("gte_write_data(cpu, %u, r4);", rd)), vertex ? 0u : 1u) << rd << "\n" << f;
        EXPECT_EQ(count(f, mips2c::fmt("gte_write_data(cpu, %u, cpu->gpr[4]);", rd)), 2u) << rd << "\n" << f;
    }
}

// An MFC2 of a data register that reads straight from its word is read in line in the locals form; SXYP, IRGB, ORGB
// and LZCR, and every read on the record, call the engine.
TEST(mips2c_gte, plain_register_reads_in_the_locals_form_are_made_in_line) {
    for (const uint32_t rd : {0u, 1u, 7u, 8u, 12u, 15u, 19u, 24u, 28u, 29u, 30u, 31u}) {
        const std::vector<uint32_t> w = {0x48040000u | rd << 11, 0x03E00008, 0};
        const std::string c = translate(raw_image(0x80010000, w), {0x80010000}, "game", true);
        const std::string f = entry_body(c, "game_func_00010000");
        ASSERT_FALSE(f.empty()) << c;
        const bool plain = rd != 15u && rd != 28u && rd != 29u && rd != 31u;
        EXPECT_EQ(count(f, mips2c::fmt("r4 = gte_read_data_plain(cpu, %uu);", rd)), plain ? 1u : 0u) << rd << "\n" << f;
        EXPECT_EQ(count(f, mips2c::fmt("r4 = gte_read_data(cpu, %u);", rd)), plain ? 0u : 1u) << rd << "\n" << f;
        EXPECT_EQ(count(f, mips2c::fmt("cpu->gpr[4] = gte_read_data(cpu, %u);", rd)), 2u) << rd << "\n" << f;
    }
}

TEST(mips2c_gte, register_moves_in_the_locals_form_skip_the_record_while_the_engine_is_idle_or_its_wait_is_inline) {
    const std::vector<uint32_t> w = {0x48023800, 0x4843F800, 0x48840000, 0x48C52800, 0x4A180001, 0x03E00008, 0};
    const std::string c = translate(raw_image(0x80010000, w), {0x80010000}, "game", true);
    const std::string f = entry_body(c, "game_func_00010000");
    ASSERT_FALSE(f.empty()) << c;
    // The engine's end is on the interpreter's clock: each move (and the command) compares it with the block's clock
    // less the cycles charged for the instructions after it, and a wait moves the local clock on to it.
    for (const uint32_t rest : {6u, 5u, 4u, 3u, 2u})
        EXPECT_EQ(count(f, mips2c::fmt("    const uint64_t gte_at = lim - cyc_left - %uu;\n    uint64_t gte_now = gte_at;\n"
                               "    if (__builtin_expect(psx_gen_gte_wait_known(cpu, &known, &gte_now, %uu), 1)) {\n"
                               "    cyc_left -= gte_now - gte_at;\n",
                               rest, rest)),
                  1u)
            << rest << "\n" << f;
    const char* const inline_moves[] = {
        ("if (__builtin_expect(gte_now != gte_at || !psx_gen_timing_at_rest(cpu), 0)) {\n        psx_gen_step_fold(cpu);\n"
         "        cpu->load_delay_reg = 2u;\n        cpu->load_delay_absorb = (uint32_t)(gte_now - gte_at);"),
        "r2 = gte_read_data_plain(cpu, 7u);\n    } else {",
        "r3 = gte_read_ctrl(cpu, 31);\n    } else {",
        "gte_write_vertex(cpu, 0u, r4);\n    if (__builtin_expect(!psx_gen_timing_at_rest(cpu), 0)) {",
        "gte_write_ctrl(cpu, 5, r5);\n    if (__builtin_expect(!psx_gen_timing_at_rest(cpu), 0)) {",
    };
    for (const char* m : inline_moves) EXPECT_EQ(count(f, m), 1u) << m << "\n" << f;
    // The waits: once in each plain copy's fallback, once more in the hooked copy.
    EXPECT_EQ(count(f, "psx_gte_read(cpu, 2u);\n    cpu->gte_busy_until -= 6u;\n    cpu->gpr[2] = gte_read_data(cpu, 7);"),
              2u) << f;
    EXPECT_EQ(count(f, "psx_gte_stall(cpu);\n    cpu->gte_busy_until -= 4u;\n    gte_write_data(cpu, 0, cpu->gpr[4]);"),
              2u) << f;
    EXPECT_EQ(count(f, "gte_execute(cpu, 0x0180001u);"), 2u) << f;
    EXPECT_EQ(count(f, "cpu->gpr[31] = r31;\n    gte_execute_at(cpu, 0x0180001u, gte_now);"), 1u) << f;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_gte_locals"), c, false, &log)) << log << c;
}

// The locals form asks the instruction-cache model what the interpreter asks it: the tag of the block's first word
// and of every word that begins a line (the delay slot's among them) is compared inline, and only a miss calls the
// model, with the registers and the clock in the record. Words from 0x80010008: ADDIU / ADDIU (a line's first) /
// ADDIU / BNE (back to 0x8001000C) / ADDIU (the slot) / JR $ra / NOP (the slot, a line's first).
TEST(mips2c_examples, locals_form_compares_the_cache_tags_of_block_and_line_starts) {
    const std::vector<uint32_t> w = {0x24630001, 0x24840001, 0x24A50001, 0x1466FFFD, 0x24C60001, 0x03E00008, 0};
    mips2c::Options opt;
    opt.prefix = "game";
    opt.seeds = {0x80010008};
    opt.registers_in_locals = true;
    opt.icache_fetches = true;
    const std::string c = mips2c::translate(raw_image(0x80010008, w), opt);
    const std::string f = entry_body(c, "game_func_00010008");
    ASSERT_FALSE(f.empty()) << c;
    // Block starts 0x80010008, 0x8001000C (the loop) and 0x8001001C (after the slot); words that begin a line
    // 0x80010010 and 0x80010020, none of the others.
    for (uint32_t a : {0x80010008u, 0x8001000Cu, 0x80010010u, 0x8001001Cu, 0x80010020u}) {
        EXPECT_EQ(count(f, mips2c::fmt("if (__builtin_expect(g_psx_icache_tv[0x%03Xu] != 0x%08Xu, 0)) {", (a >> 2) & 0x3FFu,
                                       a)),
                  1u)
            << std::hex << a << "\n" << f;
        EXPECT_EQ(count(f, mips2c::fmt("psx_cycle_count = lim - cyc_left;\n        psx_icache_fetch(cpu, 0x%08Xu);", a)), 1u)
            << std::hex << a << "\n" << f;
    }
    for (uint32_t a : {0x80010014u, 0x80010018u})
        EXPECT_EQ(f.find(mips2c::fmt("psx_icache_fetch(cpu, 0x%08Xu);", a)), std::string::npos) << std::hex << a;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_icache_locals"), c, false, &log)) << log << c;
}

// Coprocessor words the translator emits nothing for go to the runtime's executor, which may raise an exception
// that ends the function; in a delay slot the call names the transfer. Geometry-engine words test SR's CU2 bit
// first. Words: cop1 / swc3 $1, 0(a0) / jr ra / lwc1 $0, 0(zero) (the slot), then mfc2 v0, $1 / jr ra / nop.
TEST(mips2c_coprocessor_words, go_to_the_executor_with_their_delay_slot_branch) {
    const std::string c = translate(
        raw_image(0x80010000, {0x44000000, 0xEC810000, 0x03E00008, 0xC4000000, 0x48020800, 0x03E00008, 0}),
        {0x80010000, 0x80010010});
    const std::string f = entry_body(c, "OpenBIOS_func_00010000");
    ASSERT_FALSE(f.empty()) << c;
    EXPECT_NE(f.find("psx_exec_word(cpu, 0x80010000u, 0x44000000u, 0x00000000u)"), std::string::npos) << f;
    EXPECT_NE(f.find("psx_exec_word(cpu, 0x80010004u, 0xEC810000u, 0x00000000u)"), std::string::npos) << f;
    EXPECT_NE(f.find("psx_exec_word(cpu, 0x8001000Cu, 0xC4000000u, 0x80010008u)"), std::string::npos) << f;
    EXPECT_EQ(count(f, "!= 0) goto end;"), 3u) << f;
    const std::string g = entry_body(c, "OpenBIOS_func_00010010");
    ASSERT_FALSE(g.empty()) << c;
    EXPECT_LT(g.find("if (__builtin_expect(!(cpu->cop0[12] & 0x40000000u), 0)) {\n"
                     "        psx_exec_word(cpu, 0x80010010u, 0x48020800u, 0x00000000u);"),
              g.find("gte_read_data(cpu, 1)"))
        << g;
    std::string log;
    EXPECT_TRUE(compile(vexlan_test::temp_dir("mips2c_cop_words"), c, false, &log)) << log << c;
}

TEST(mips2c_bad_input, names_file_and_offset) {
    auto message = [](auto fn) {
        try {
            fn();
        } catch (const mips2c::Error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // An undecodable word (primary opcode 3Fh) at offset 4.
    EXPECT_EQ(message([] { translate(raw_image(0x80010000, {0, 0xFC000000}, "bad.bin"), {0x80010000}); }),
              "bad.bin: offset 0x4: word 0xFC000000 at 0x80010004 does not decode");
    EXPECT_NE(message([] { translate(raw_image(0x80010000, {0}, "a.bin"), {0x80020000}); }).find("a.bin: entry 0x80020000 is outside"),
              std::string::npos);
    uint32_t entry;
    std::vector<uint8_t> exe(0x900, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    exe[0x1C] = 0x00;
    exe[0x1D] = 0x02;  // 0x200 bytes of text declared, 0x100 present
    EXPECT_NE(message([&] { mips2c::load_psx_exe("t.exe", exe, &entry); }).find("t.exe: offset 0x900: truncated"),
              std::string::npos);
    EXPECT_NE(message([&] { mips2c::load_psx_exe("s.exe", std::vector<uint8_t>(16), &entry); }).find("s.exe: offset 0x10"),
              std::string::npos);
    // Asked to, the translator makes the function a stub that reports the dispatch instead, in resume-key form.
    mips2c::Image rom = raw_image(0x80004800, {0xFC000000}, "k.bin");
    rom.key_base = 0xBFC227D4;
    mips2c::Options opt;
    opt.seeds = {0x80004800};
    opt.stub_untranslatable = true;
    const std::string c = mips2c::translate(rom, opt);
    EXPECT_EQ(entry_body(c, "OpenBIOS_func_00004800"),
              "void OpenBIOS_func_00004800(CPUState* cpu) {\n    psx_unknown_dispatch(cpu, 0xBFC227D4u, 0x00004800u);");
    // The command-line tool exits non-zero with the same message.
    const auto dir = vexlan_test::temp_dir("mips2c_bad");
    vexlan_test::write_file(dir / "t.exe", exe);
    const std::string tool = std::string(VEXLAN_BINARY_DIR) + "/tools/mips2c";
    EXPECT_NE(run(tool + " --exe " + (dir / "t.exe").string() + " -o " + (dir / "o.c").string() + " 2>" +
                  (dir / "err").string()),
              0);
    std::ifstream in(dir / "err");
    const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(err.find("t.exe: offset 0x900: truncated"), std::string::npos) << err;
}

// ---- recorded single-step cases ----

// The native side of a case run: the runtime operations generated code calls, with the traps recorded, and the
// case's memory (bytes its bus records read, a fixed pattern elsewhere, writes logged).
const char* const kHarness = R"(
#include <stdio.h>
#include "runtime/exec/psx_gen_helpers.h"
#include "runtime/bus/interrupts.h"
uint64_t psx_cycle_count, psx_next_service_cycle = ~0ull;
uint32_t g_psx_cyc_batch, g_psx_cyc_batch_limit, *g_psx_cyc_local_acc;
int32_t g_psx_cyc_bb_defer, psx_in_device_service, g_event_step_conservative, g_ls_replay_active;
uint32_t g_psx_gcs_recip_q16 = PSX_GCS_ONE, g_psx_gcs_frac;
uint8_t* g_psx_ram;
uint32_t g_psx_ram_mask = 0x1FFFFFu;
int32_t g_ls_mode, g_ds_recording, g_ram_read_watch_active, g_dma_exec_depth;
uint32_t g_psx_gen_gate; /* every flag behind it stays clear here */
PsxGenCarry g_psx_gen_carry; /* no translated function calls another by C here */
uint32_t g_psx_last_fn_entry, g_debug_last_store_pc;
void psx_advance_cycles_slow(uint32_t n) { psx_cycle_count += n; }
uint64_t g_psx_irq_inline_checks; /* no grant: every check reaches the function below */
uint32_t i_stat, i_mask;
int32_t g_psx_savestate_pending, g_idle_skip_enabled, g_psx_guest_time_frozen;
int32_t psx_rfe_mark_escape(void) { return 0; }
uint32_t psx_mult_latency_s(uint32_t x) { (void)x; return 7u; }
uint32_t psx_mult_latency_u(uint32_t x) { (void)x; return 7u; }
#ifndef HARNESS_OWN_CLOCK
void psx_devices_service_to_now(void) {}
void psx_devices_service_until(uint64_t limit) { (void)limit; }
void (psx_check_interrupts_at)(CPUState* cpu, uint32_t resume) { (void)cpu; (void)resume; }
void psx_muldiv_set(CPUState* cpu, uint32_t latency) { (void)cpu; (void)latency; }
void psx_muldiv_stall(CPUState* cpu) { (void)cpu; }
#endif
/* The bus state the direct RAM stores of the locals form consult; the record's callbacks below are not the bus's, so
 * every store takes its callback with the registers saved around it. */
uint64_t g_guest_store_count;
int32_t g_psx_track_last_store, g_host_store_depth, g_psx_render_pass_active, g_psx_ram_store_observed;
uint32_t* g_psx_bus_sr;
void (*g_overlay_flush_pending_cycles)(void);
uint32_t g_dirty_ram_store_pages[DIRTY_RAM_BITMAP_WORDS], g_dirty_ram_exec_page_bitmap[DIRTY_RAM_BITMAP_WORDS];
uint8_t g_dirty_ram_store_slow[DIRTY_RAM_PAGES];
uint32_t g_psx_kernel_bless_verdicts = 1u; /* a direct store on a kernel page always makes the note */
#ifndef HARNESS_OWN_BUS
void psx_write_word(uint32_t a, uint32_t v) { (void)a; (void)v; }
void psx_write_half(uint32_t a, uint32_t v) { (void)a; (void)v; }
void psx_write_byte(uint32_t a, uint32_t v) { (void)a; (void)v; }
void psx_kernel_bless_note_store(uint32_t p) { (void)p; }
#endif
/* The bus's read of a load that missed RAM, without its device timing: the two cycles past its block's that an
 * inline ROM read charges. */
uint32_t psx_gen_slow_read(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context) {
    (void)context;
    psx_cpu_charge(2u);
    return s == 4u ? cpu->read_word(a) : s == 2u ? (uint16_t)cpu->read_half(a) : (uint8_t)cpu->read_byte(a);
}
/* A load that missed RAM, priced as the plain slow read; no cache line is ever cached here, and none misses. */
uint32_t psx_gen_device_read(CPUState* cpu, uint32_t a, uint32_t word, uint32_t pc, uint32_t before, uint32_t ahead,
                             uint32_t hold, const PsxDeviceSteps* steps) {
    const uint32_t op = word >> 26, s = op == 32u || op == 36u ? 1u : op == 33u || op == 37u ? 2u : 4u;
    (void)pc;
    (void)steps;
    (void)before;
    (void)ahead;
    (void)hold;
    return psx_gen_slow_read(cpu, a, s, 0u);
}
uint32_t g_psx_icache_tv[PSX_ICACHE_WORDS];
int psx_icache_misses(uint32_t a) { (void)a; return 0; }
void psx_icache_refill_stepped(uint32_t a) { (void)a; }
void psx_devices_note_next_load(const CPUState* cpu, uint32_t pc, uint64_t clock, uint64_t until) {
    (void)cpu;
    (void)pc;
    (void)clock;
    (void)until;
}
/* The device read here makes no steps, so none goes past its block. */
uint32_t g_psx_device_steps_pc;
void psx_device_steps_elsewhere(CPUState* cpu, const PsxDeviceSteps* other) {
    (void)cpu;
    (void)other;
}
void psx_device_steps_into(CPUState* cpu, uint32_t pc, uint32_t target) {
    (void)cpu;
    (void)pc;
    (void)target;
}
uint32_t g_psx_device_steps_on;
void psx_device_steps_on(CPUState* cpu, const PsxDeviceStepsOn* on) {
    (void)cpu;
    (void)on;
}
void psx_device_steps_on_into(CPUState* cpu, uint32_t pc, uint32_t target) {
    (void)cpu;
    (void)pc;
    (void)target;
}
uint32_t g_psx_device_steps_unit;
void psx_device_steps_take_at_unit(CPUState* cpu, uint32_t charged) {
    (void)cpu;
    (void)charged;
}
uint32_t psx_device_steps_after_unit(CPUState* cpu, const PsxDeviceSteps* steps, uint32_t ahead) {
    (void)cpu;
    (void)steps;
    (void)ahead;
    return 0u;
}
/* The forms told how far the block's clock runs ahead at the access take it as it stands. */
uint32_t psx_gen_slow_read_at(CPUState* cpu, uint32_t a, uint32_t s, uint32_t context, uint32_t ahead, uint32_t hold) {
    (void)ahead;
    (void)hold;
    return psx_gen_slow_read(cpu, a, s, context);
}
void psx_gen_fault_back(uint32_t ahead) { (void)ahead; }
void psx_gen_slow_write_at(CPUState* cpu, uint32_t a, uint32_t v, uint32_t s, uint32_t ahead, uint32_t hold) {
    (void)ahead;
    (void)hold;
    if (s == 4u) cpu->write_word(a, v);
    else if (s == 2u) cpu->write_half(a, v);
    else cpu->write_byte(a, v);
}
int32_t g_pgxp_active;
/* The precision hooks a case reached, counted and folded into a hash with their arguments. */
static uint32_t pgxp_calls, pgxp_hash;
static void pgxp_note(uint32_t kind, uint32_t w, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    const uint32_t v[] = {kind, w, a, b, c, d};
    for (int i = 0; i < 6; i++) pgxp_hash = (pgxp_hash ^ v[i]) * 16777619u;
    pgxp_calls++;
}
uint32_t psx_pgxp_load(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) { (void)cpu; pgxp_note(1, w, a, v, 0, 0); return v; }
void psx_pgxp_store(CPUState* cpu, uint32_t w, uint32_t a, int32_t v) { (void)cpu; pgxp_note(2, w, a, (uint32_t)v, 0, 0); }
void psx_pgxp_alu(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) { (void)cpu; pgxp_note(3, w, r, a, b, 0); }
/* The family hooks note what the generic one does. */
#define ALU_FAMILY(f) \
    void psx_pgxp_alu_##f(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) { \
        psx_pgxp_alu(cpu, w, r, a, b); \
    }
ALU_FAMILY(lui) ALU_FAMILY(addimm) ALU_FAMILY(logicimm) ALU_FAMILY(shift) ALU_FAMILY(add)
ALU_FAMILY(or) ALU_FAMILY(logic) ALU_FAMILY(movefrom) ALU_FAMILY(moveto) ALU_FAMILY(other)
void psx_pgxp_muldiv(CPUState* cpu, uint32_t w, uint32_t hi, int32_t lo, int32_t a, int32_t b) {
    (void)cpu; pgxp_note(4, w, hi, (uint32_t)lo, (uint32_t)a, (uint32_t)b);
}
void psx_pgxp_cop2(CPUState* cpu, uint32_t w, uint32_t v, uint32_t a) { (void)cpu; pgxp_note(5, w, v, a, 0, 0); }
static uint32_t overflows, unaligned, ua_addr, ua_pc;
void psx_arith_overflow(CPUState* cpu) { (void)cpu; overflows++; }
void psx_unaligned_access(CPUState* cpu, uint32_t a, uint32_t pc) { (void)cpu; unaligned++; ua_addr = a; ua_pc = pc; }
/* The cases' memory answers at every address. */
int32_t psx_data_bus_error(CPUState* cpu, uint32_t a, uint32_t pc) { (void)cpu; (void)a; (void)pc; return 0; }
static void enter_exception(CPUState* cpu, uint32_t epc, uint32_t code) {
    uint32_t sr = cpu->cop0[12];
    cpu->cop0[14] = epc;
    cpu->cop0[13] = (cpu->cop0[13] & ~0x7Cu) | (code << 2);
    cpu->cop0[12] = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
    cpu->pc = (sr & PSX_SR_BEV) ? 0xBFC00180u : 0x80000080u;
}
int32_t psx_syscall(CPUState* cpu, uint32_t v0) { (void)v0; enter_exception(cpu, cpu->pc, 8u); return 1; }
void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) { (void)code; enter_exception(cpu, pc, 9u); }

typedef struct { uint32_t gpr[32], hi, lo, epc, cause, n_mem, mem_at; void (*fn)(CPUState*); } CaseIn;
static const uint32_t* mem_addr;
static const uint8_t* mem_val;
static uint32_t mem_n, w_addr[64], w_size[64], w_val[64], n_w;
static uint8_t byte_at(uint32_t a) {
    for (uint32_t i = n_w; i-- > 0;)
        if (a - w_addr[i] < w_size[i]) return (uint8_t)(w_val[i] >> (8u * (a - w_addr[i])));
    for (uint32_t i = 0; i < mem_n; i++)
        if (mem_addr[i] == a) return mem_val[i];
    return (uint8_t)((a * 0x9E3779B1u) >> 24);
}
static uint32_t rd(uint32_t a, uint32_t size) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < size; i++) v |= (uint32_t)byte_at(a + i) << (8u * i);
    return v;
}
static void wr(uint32_t a, uint32_t v, uint32_t size) {
    if (n_w < 64) { w_addr[n_w] = a; w_size[n_w] = size; w_val[n_w] = v; n_w++; }
}
static uint32_t rw(uint32_t a) { return rd(a, 4); }
static uint32_t rh(uint32_t a) { return rd(a, 2); }
static uint32_t rb(uint32_t a) { return rd(a, 1); }
static void ww(uint32_t a, uint32_t v) { wr(a, v, 4); }
static void wh(uint32_t a, uint32_t v) { wr(a, v, 2); }
static void wb(uint32_t a, uint32_t v) { wr(a, v, 1); }
static void run_cases(const CaseIn* cases, uint32_t n, const uint32_t* addrs, const uint8_t* vals) {
    for (uint32_t c = 0; c < n; c++) {
        CPUState cpu;
        memset(&cpu, 0, sizeof cpu);
        memcpy(cpu.gpr, cases[c].gpr, sizeof cpu.gpr);
        cpu.hi = cases[c].hi; cpu.lo = cases[c].lo; cpu.cop0[14] = cases[c].epc; cpu.cop0[13] = cases[c].cause;
        cpu.load_delay_reg = 32;
        cpu.read_word = rw; cpu.read_half = rh; cpu.read_byte = rb;
        cpu.write_word = ww; cpu.write_half = wh; cpu.write_byte = wb;
        mem_addr = addrs + cases[c].mem_at; mem_val = vals + cases[c].mem_at; mem_n = cases[c].n_mem;
        n_w = 0; overflows = unaligned = ua_addr = ua_pc = 0;
        pgxp_calls = pgxp_hash = 0;
        cases[c].fn(&cpu);
        printf("%u", c);
        for (int i = 0; i < 32; i++) printf(" %u", cpu.gpr[i]);
        printf(" %u %u %u %u %u %u %u %u %u %u %d %u %u %u", cpu.hi, cpu.lo, cpu.pc, cpu.cop0[14], cpu.cop0[13],
               overflows, unaligned, ua_addr, ua_pc, n_w, g_psx_cyc_bb_defer, (unsigned)psx_cycle_count, pgxp_calls,
               pgxp_hash);
        for (uint32_t i = 0; i < n_w; i++) printf(" %u %u %u", w_addr[i], w_size[i], w_val[i]);
        printf("\n");
        g_psx_cyc_bb_defer = 0;
        psx_cycle_count = 0;
    }
}
)";

struct Result {
    uint32_t r[32], hi, lo, pc, epc, cause, overflows, unaligned, ua_addr, ua_pc, n_w;
    int32_t defer;
    uint32_t cycles, pgxp_calls, pgxp_hash;
    std::vector<vexlan_test::BusRecord> writes;
};

bool is_exception_pc(uint32_t pc) { return pc == 0x80000080u || pc == 0xBFC00180u; }

// Registers an instruction reads or writes, for the load-delay hazard.
uint32_t touched(uint32_t w) {
    uint32_t m = mips_register_mask(w);
    if (mips_op(w) == MIPS_OP_SPECIAL && mips_funct(w) == MIPS_FN_SYSCALL) m |= 1u << 2;
    return m;
}

// Builds and runs a unit that prints one line per run; the lines come back in order.
::testing::AssertionResult compile_and_run(const std::string& name, const std::string& unit,
                                           std::initializer_list<std::string*> lines) {
    const auto dir = vexlan_test::temp_dir(name);
    std::string log;
    if (!compile(dir, unit, true, &log)) return ::testing::AssertionFailure() << log.substr(0, 4000);
    if (run((dir / "unit").string() + " >" + (dir / "out.txt").string()) != 0)
        return ::testing::AssertionFailure() << name << ": the unit failed";
    std::ifstream out(dir / "out.txt");
    for (std::string* line : lines)
        if (!std::getline(out, *line)) return ::testing::AssertionFailure() << name << ": a line is missing";
    return ::testing::AssertionSuccess();
}

// With a size bound the record form's translation keeps the registers of the functions of at most that many
// instructions in locals and leaves the longer ones alone; every function gives the record form's registers, memory
// and cycles either way.
TEST(mips2c_examples, locals_bound_picks_the_form_per_function) {
    // kReturnWord (4 instructions) at 0x80010000, kChecksum (10) after it.
    std::vector<uint32_t> words = kReturnWord;
    words.insert(words.end(), kChecksum.begin(), kChecksum.end());
    const auto unit_for = [&](size_t bound) {
        mips2c::Options opt;
        opt.prefix = "bnd";
        opt.seeds = {0x80010000, 0x80010010};
        opt.locals_up_to = bound;
        return mips2c::translate(raw_image(0x80010000, words), opt);
    };
    const std::string driver = R"(
int main(void) {
    static const CaseIn cases[] = {
        {{[4] = 0x80001000u, [31] = 0x80002000u}, 0, 0, 0, 0, 0, 0, bnd_func_00010000},
        {{[4] = 0x80001000u, [31] = 0x80002000u}, 0, 0, 0, 0, 0, 0, bnd_func_00010010},
    };
    run_cases(cases, 2, 0, 0);
    return 0;
}
)";
    struct Case {
        size_t bound;
        bool short_in_locals, long_in_locals;
    } cases[] = {{0, false, false}, {3, false, false}, {4, true, false}, {9, true, false}, {10, true, true}};
    std::string record_short, record_long;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        const std::string code = unit_for(c.bound);
        EXPECT_EQ(entry_body(code, "bnd_func_00010000").find("known = 0u") != std::string::npos, c.short_in_locals)
            << code;
        EXPECT_EQ(entry_body(code, "bnd_func_00010010").find("known = 0u") != std::string::npos, c.long_in_locals)
            << code;
        std::string short_line, long_line;
        ASSERT_TRUE(compile_and_run("mips2c_locals_bound", std::string(kHarness) + code + driver,
                                    {&short_line, &long_line}));
        if (c.bound == 0) {
            record_short = short_line, record_long = long_line;
            continue;
        }
        EXPECT_EQ(short_line, record_short);
        EXPECT_EQ(long_line, record_long);
    }
}

// The checksum loop in the locals form, run with precision off, switched on by a runtime call half-way, and on: the
// hooked copies (registers saved on entry, read back at every exit) give the plain copies' registers and memory,
// and only they reach the hooks.
TEST(mips2c_examples, hooked_copies_give_the_plain_copies_results) {
    const std::string unit =
        std::string(kHarness) + translate(raw_image(0xBFC0039C, kChecksum), {0xBFC0039C}, "OpenBIOS", true) + R"(
#include <stdlib.h>
static uint32_t reads;
static int switching;
static uint32_t rb_counted(uint32_t a) {
    if (++reads == 64u && switching) g_pgxp_active = 1;
    if (reads > 1000u) exit(3); /* a loop that never ends is a failure, not a hang */
    return rb(a);
}
static void run(int switch_on) {
    CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.gpr[4] = 0x80001000u;
    cpu.gpr[31] = 0x80002000u;
    cpu.load_delay_reg = 32;
    cpu.read_word = rw; cpu.read_half = rh; cpu.read_byte = rb_counted;
    reads = 0;
    switching = switch_on;
    cpu.write_word = ww; cpu.write_half = wh; cpu.write_byte = wb;
    n_w = 0; pgxp_calls = 0;
    OpenBIOS_func_1FC0039C(&cpu);
    printf("%u %u %u %u %u", cpu.gpr[2], cpu.gpr[3], cpu.gpr[6], cpu.gpr[8], cpu.pc);
    for (uint32_t i = 0; i < n_w; i++) printf(" %u %u %u", w_addr[i], w_size[i], w_val[i]);
    printf(" hooks %u\n", pgxp_calls);
    g_psx_cyc_bb_defer = 0;
}
int main(void) {
    (void)run_cases;
    g_psx_irq_inline_checks = ~0ull; /* the plain copies leave without a runtime call, their registers unsaved */
    run(0);
    run(1);
    run(0);
    return 0;
}
)";
    std::string off, switched, on;
    ASSERT_TRUE(compile_and_run("mips2c_hooked_copies", unit, {&off, &switched, &on}));
    const size_t h_off = off.rfind(" hooks "), h_switched = switched.rfind(" hooks "), h_on = on.rfind(" hooks ");
    ASSERT_NE(h_off, std::string::npos);
    ASSERT_NE(h_switched, std::string::npos);
    ASSERT_NE(h_on, std::string::npos);
    EXPECT_EQ(off.substr(0, h_off), switched.substr(0, h_switched));
    EXPECT_EQ(off.substr(0, h_off), on.substr(0, h_on));
    EXPECT_EQ(off.substr(h_off), " hooks 0");
    // Three ALU hooks, then four per round (ADDU, LBU, ADDIU, XOR) for 127 rounds, then the store; switched on in
    // round 64, from round 65 on.
    EXPECT_EQ(switched.substr(h_switched), " hooks " + std::to_string(4 * 63 + 1));
    EXPECT_EQ(on.substr(h_on), " hooks " + std::to_string(3 + 4 * 127 + 1));
}

// A loop of a hooked block and a block without hooks, run with precision off and on, with no runtime call on the way:
// only the charge's full path tests the switch, so while it is on no block (the hook-less one included) may leave the
// limit that lets the next charge skip the test, and every round reaches its hook.
TEST(mips2c_examples, precision_on_reaches_every_hook_of_a_loop_without_runtime_calls) {
    // 0x80010000: ADDIU $v1,$v1,1 / J 0x8001000C / NOP / BNE $v1,$a2,0x80010000 / NOP / JR $ra / NOP.
    const std::vector<uint32_t> words = {0x24630001, 0x08004003, 0x00000000, 0x1466FFFC,
                                         0x00000000, 0x03E00008, 0x00000000};
    const std::string unit = std::string(kHarness) +
                             translate(raw_image(0x80010000, words), {0x80010000}, "loc", true) + R"(
static void run(int on) {
    CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.gpr[6] = 50u;
    cpu.gpr[31] = 0x80002000u;
    cpu.load_delay_reg = 32;
    g_pgxp_active = on;
    pgxp_calls = 0;
    psx_cycle_count = 0u;
    loc_func_00010000(&cpu);
    printf("%u %u %llu hooks %u\n", cpu.gpr[3], cpu.pc, (unsigned long long)psx_cycle_count, pgxp_calls);
    g_psx_cyc_bb_defer = 0;
}
int main(void) {
    (void)run_cases;
    g_psx_irq_inline_checks = ~0ull; /* every check inline */
    run(0);
    run(1);
    return 0;
}
)";
    std::string off, on;
    ASSERT_TRUE(compile_and_run("mips2c_hookless_block", unit, {&off, &on}));
    EXPECT_EQ(off, "50 2147491840 252 hooks 0");
    EXPECT_EQ(on, "50 2147491840 252 hooks 50");
}

// A loop whose clock keeps moving under it: device walks every 50 cycles that charge cycles of their own, a HI/LO
// wait in every round (inline, or through the runtime when it reaches the deadline) and an idle-check grant the
// runtime renews every few checks. The locals form, which keeps the clock and the grant in locals, ends with the
// record form's clock, walks, checks and grant, and every walk and runtime check finds the clock the record form
// shows it.
TEST(mips2c_examples, locals_keep_the_clock_of_the_record_form) {
    struct Loop {
        const char* what;
        std::vector<uint32_t> words;
        uint32_t round_cycles;  // a round's cycles, the wait included
        bool wait_known;        // the read of HI or LO takes the latency its block's multiply or divide left
        bool scaled = false;    // guest clock at half speed: the runtime sets the unit, with the scaled latency
        uint32_t waits = 1;     // reads of HI or LO that test the unit (a read after another in its block does not)
    } loops[] = {
        // MULT $a0,$a0 / ADDIU $v1,$v1,1 / MFLO $v0 / ADDU $a1,$a1,$v0 / BNE $v1,$a2,0x80010000 / ADDIU $a0,$a0,1 /
        // JR $ra / NOP: the deadline falls mostly in the wait, which the instruction between shortens.
        {"wait", {0x00840018, 0x24630001, 0x00001012, 0x00A22821, 0x1466FFFB, 0x24840001, 0x03E00008, 0x00000000},
         11u, true},
        // The same loop with the guest clock scaled: the multiply goes through the runtime, and the read waits what
        // the runtime set, not the unscaled latency.
        {"wait_scaled", {0x00840018, 0x24630001, 0x00001012, 0x00A22821, 0x1466FFFB, 0x24840001, 0x03E00008, 0x00000000},
         0u, true, true},
        // DIVU $a0,$a2 / ADDIU $v1,$v1,1 / MFHI $v0 / MFLO $a1 / BNE $v1,$a2,0x80010000 / ADDIU $a0,$a0,1 / JR $ra /
        // NOP: the first read waits what is left of the divide's 37 cycles, the second finds the unit done.
        {"divide", {0x0086001B, 0x24630001, 0x00001010, 0x00002812, 0x1466FFFB, 0x24840001, 0x03E00008, 0x00000000},
         41u, true},
        // MULT $a0,$a0 / ADDIU $a0,$a0,1 / ADDIU $v1,$v1,1 / BNE $v1,$a2,0x80010000 / MFLO $v0 / JR $ra / NOP: the
        // read in the delay slot waits as the runtime does, what is left after the three instructions between.
        {"slot", {0x00840018, 0x24840001, 0x24630001, 0x1466FFFC, 0x00001012, 0x03E00008, 0x00000000}, 8u,
         false},
        // ADDIU $v1,$v1,1 / ADDU $a1,$a1,$v1 / BNE $v1,$a2,0x80010000 / ADDIU $a0,$a0,1 / JR $ra / NOP: the deadline
        // falls in a block's charge.
        {"charge", {0x24630001, 0x00A32821, 0x1466FFFD, 0x24840001, 0x03E00008, 0x00000000}, 4u, false, false, 0},
        // LBU $v0,0($a0) / ADDIU $v1,$v1,1 / ADDU $a1,$a1,$v0 / BNE $v1,$a2,0x80010000 / ADDIU $a0,$a0,1 / JR $ra /
        // NOP: the block's first word reads RAM; the deadline falls in the block's charge or in the load's stall.
        {"load_stall", {0x90820000, 0x24630001, 0x00A22821, 0x1466FFFC, 0x24840001, 0x03E00008, 0x00000000},
         5u + PSX_RAM_LOAD_STALL, false, false, 0},
    };
    for (const Loop& loop : loops) {
    SCOPED_TRACE(loop.what);
    const mips2c::Image img = raw_image(0x80010000, loop.words);
    const std::string loc = translate(img, {0x80010000}, "loc", true);
    EXPECT_EQ(loc.find("psx_gen_muldiv_wait(cpu, mwait);") != std::string::npos, loop.wait_known);
    EXPECT_EQ(count(loc, "psx_gen_muldiv_stall_known(cpu, &known, &now)"), loop.waits) << loc;
    const std::string unit = "#define HARNESS_OWN_CLOCK 1\n#define SCALED " + std::to_string(int(loop.scaled)) +
                             "\n" + std::string(kHarness) + translate(img, {0x80010000}, "rec", false) + loc +
                             R"(
static uint32_t walks, slow_checks;
static uint8_t ram[0x200000];
static uint64_t seen; /* the clock every walk and runtime check found, folded */
static void note_clock(void) { seen = seen * 1000003u + psx_cycle_count; }
void psx_devices_service_until(uint64_t limit) {
    (void)limit;
    psx_devices_service_to_now();
}
void psx_devices_service_to_now(void) {
    note_clock();
    if (psx_in_device_service) return;
    walks++;
    psx_cycle_count += 3u; /* a device charging during the walk */
    psx_next_service_cycle = psx_cycle_count + 50u;
    if (walks % 3u == 0u) g_psx_irq_inline_checks = 0u; /* as the runtime revokes the grant */
}
void (psx_check_interrupts_at)(CPUState* cpu, uint32_t resume) {
    (void)cpu; (void)resume;
    note_clock();
    slow_checks++;
    psx_cycle_count += 2u; /* the runtime's check may take time of its own */
    g_psx_irq_inline_checks = 4u;
}
void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    cpu->muldiv_busy_until = psx_cycle_count + (g_psx_gcs_recip_q16 == PSX_GCS_ONE ? latency : 2u * latency);
}
void psx_muldiv_stall(CPUState* cpu) {
    uint64_t now = psx_cycle_count, busy = cpu->muldiv_busy_until;
    if (now >= busy) return;
    if (busy == now + 1u) {
        cpu->muldiv_busy_until = now;
        return;
    }
    psx_cycle_count = busy;
    if (psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}
static void run(void (*fn)(CPUState*)) {
    CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    g_psx_gcs_recip_q16 = SCALED ? PSX_GCS_ONE / 2u : PSX_GCS_ONE;
    g_psx_gen_gate = SCALED ? PSX_GEN_GATE_CHARGE : 0u; /* as the runtime marks a scaled clock */
    cpu.gpr[4] = 1u;
    cpu.gpr[6] = 200u;
    cpu.gpr[31] = 0x80002000u;
    cpu.load_delay_reg = 32;
    for (uint32_t i = 0; i < 256u; i++) ram[i] = (uint8_t)(i * 37u);
    g_psx_ram = ram;
    psx_cycle_count = 0u;
    psx_next_service_cycle = 50u;
    g_psx_irq_inline_checks = 4u;
    walks = slow_checks = 0u;
    seen = 0u;
    fn(&cpu);
    printf("%llu %u %u %llu %u %u %u %u %u %llx\n", (unsigned long long)psx_cycle_count, walks, slow_checks,
           (unsigned long long)g_psx_irq_inline_checks, cpu.gpr[2], cpu.gpr[3], cpu.gpr[4], cpu.gpr[5], cpu.pc,
           (unsigned long long)seen);
    g_psx_cyc_bb_defer = 0;
}
int main(void) {
    (void)run_cases;
    run(rec_func_00010000);
    run(loc_func_00010000);
    return 0;
}
)";
    std::string record, locals;
    ASSERT_TRUE(compile_and_run(std::string("mips2c_locals_clock_") + loop.what, unit, {&record, &locals}));
    EXPECT_EQ(locals, record);
    if (loop.scaled) continue;
    // 200 rounds, plus 3 cycles per walk and 2 per runtime check; walks and renewed grants both happened. A round
    // waits for the unit what the interpreter waits: the latency less the instructions from the set to the read.
    unsigned long long cycles = 0;
    unsigned walks = 0, slow_checks = 0;
    ASSERT_EQ(std::sscanf(record.c_str(), "%llu %u %u", &cycles, &walks, &slow_checks), 3) << record;
    EXPECT_GT(walks, 10u);
    EXPECT_GT(slow_checks, 10u);
    EXPECT_EQ(cycles, 200u * loop.round_cycles + 2u + 3u * walks + 2u * slow_checks) << record;
    }
}

// A store loop in both forms against the bus's own callbacks: the locals form lands the stores to a plain page
// directly and counts them in a local, the stores to a page the bus watches go through the callback. Every runtime
// call (the watched store's callback, the interrupt checks the grant does not cover) and the end see the record
// form's store count, and RAM ends the same.
// The locals form, and the record form with its own direct stores (the built-in BIOS's), against the record form
// that calls back for every store: the same store count, RAM and registers, the callbacks only where a page's mark
// asks for them. On a dirty kernel page the store lands directly after the kernel-bless note the bus would make.
TEST(mips2c_examples, direct_stores_keep_the_store_count_of_the_record_form) {
    // 0x80010000: SW $a1,0($a0) / SB $a1,0x1000($a0) / ADDIU $a0,$a0,4 / ADDIU $a2,$a2,-1 / BNE $a2,$zero,0x80010000 /
    // ADDIU $a1,$a1,3 / JR $ra / NOP.
    const std::vector<uint32_t> words = {0xAC850000, 0xA0851000, 0x24840004, 0x24C6FFFF,
                                         0x14C0FFFB, 0x24A50003, 0x03E00008, 0x00000000};
    const mips2c::Image img = raw_image(0x80010000, words);
    mips2c::Options direct;
    direct.prefix = "dir";
    direct.seeds = {0x80010000};
    direct.direct_stores = true;
    const std::string dir = mips2c::translate(img, direct);
    EXPECT_EQ(count(dir, "if (!psx_gen_store_now(cpu, ea, "), 2u) << "the SW and the SB";
    EXPECT_EQ(count(translate(img, {0x80010000}, "rec", false), "psx_gen_store_now"), 0u);
    const std::string unit = "#define HARNESS_OWN_CLOCK 1\n#define HARNESS_OWN_BUS 1\n" + std::string(kHarness) +
                             translate(img, {0x80010000}, "rec", false) +
                             translate(img, {0x80010000}, "loc", true) + dir +
                             R"(
static uint8_t ram[0x200000];
static uint32_t word_calls, checks, notes;
void psx_kernel_bless_note_store(uint32_t p) { notes += p >> 12 == 0x101u; }
static void land(uint32_t a, uint32_t v, uint32_t n) {
    g_guest_store_count++;
    for (uint32_t i = 0; i < n; i++) ram[(a + i) & 0x1FFFFFu] = (uint8_t)(v >> (8u * i));
}
void psx_write_word(uint32_t a, uint32_t v) { land(a, v, 4u); word_calls++; }
void psx_write_half(uint32_t a, uint32_t v) { land(a, v, 2u); }
void psx_write_byte(uint32_t a, uint32_t v) { land(a, v, 1u); printf(" b%llu", (unsigned long long)g_guest_store_count); }
void psx_devices_service_to_now(void) {}
void psx_devices_service_until(uint64_t limit) { (void)limit; }
void (psx_check_interrupts_at)(CPUState* cpu, uint32_t resume) {
    (void)cpu; (void)resume;
    printf(" c%llu", (unsigned long long)g_guest_store_count);
    g_psx_irq_inline_checks = (++checks % 3u) * 2u; /* sometimes no grant, sometimes a few checks inline */
}
void psx_muldiv_set(CPUState* cpu, uint32_t latency) { (void)cpu; (void)latency; }
void psx_muldiv_stall(CPUState* cpu) { (void)cpu; }
static void run(void (*fn)(CPUState*)) {
    CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    memset(ram, 0, sizeof ram);
    cpu.gpr[4] = 0x80100000u;
    cpu.gpr[5] = 7u;
    cpu.gpr[6] = 40u;
    cpu.gpr[31] = 0x80002000u;
    cpu.load_delay_reg = 32;
    cpu.write_word = psx_write_word; cpu.write_half = psx_write_half; cpu.write_byte = psx_write_byte;
    g_guest_store_count = 1000u;
    g_psx_irq_inline_checks = 0u;
    word_calls = checks = 0u;
    fn(&cpu);
    uint32_t hash = 0u;
    for (uint32_t i = 0; i < sizeof ram; i++) hash = (hash ^ ram[i]) * 16777619u;
    printf(" end %llu %08X %u %u\n", (unsigned long long)g_guest_store_count, hash, cpu.gpr[4], cpu.pc);
    printf("%u %u\n", word_calls, notes);
    g_psx_cyc_bb_defer = 0;
}
int main(void) {
    (void)run_cases;
    g_psx_ram = ram;
    g_dirty_ram_store_slow[0x101] = DIRTY_RAM_STORE_BUS; /* the byte stores' page */
    run(rec_func_00010000);
    run(loc_func_00010000);
    run(dir_func_00010000);
    g_dirty_ram_store_slow[0x101] = DIRTY_RAM_STORE_KERNEL;
    notes = 0u;
    run(loc_func_00010000);
    notes = 0u;
    run(dir_func_00010000);
    return 0;
}
)";
    std::string record, record_words, locals, locals_words, direct_run, direct_words, lk, lk_words, dk, dk_words;
    ASSERT_TRUE(compile_and_run("mips2c_direct_stores", unit,
                                {&record, &record_words, &locals, &locals_words, &direct_run, &direct_words, &lk,
                                 &lk_words, &dk, &dk_words}));
    EXPECT_EQ(locals, record);
    EXPECT_EQ(direct_run, record);
    EXPECT_NE(record.find(" end 1080 "), std::string::npos) << record;
    EXPECT_EQ(record_words, "40 0");
    EXPECT_EQ(locals_words, "0 0") << "the word stores landed directly";
    EXPECT_EQ(direct_words, "0 0");
    // The byte stores land directly on the kernel-marked page: no byte callback, each one noted.
    EXPECT_EQ(dk, lk);
    EXPECT_EQ(dk.find(" b"), std::string::npos) << dk;
    EXPECT_EQ(dk.substr(dk.find(" end ")), record.substr(record.find(" end "))) << "the same count, RAM and registers";
    EXPECT_EQ(lk_words, "0 40");
    EXPECT_EQ(dk_words, "0 40");
}

// Unaligned stores (SWL, SWR) in the locals form against the record form: on a plain page the aligned word is read
// and written back directly, counted as the bus counts it; on a page the bus watches, through the callback. The same
// store count, RAM and registers either way.
TEST(mips2c_examples, unaligned_stores_land_directly_as_the_record_form_makes_them) {
    // 0x80010000: SWL $a1,2($a0) / SWR $a1,5($a0) / ADDIU $a0,$a0,8 / ADDIU $a2,$a2,-1 / BNE $a2,$zero,0x80010000 /
    // ADDIU $a1,$a1,0x1357 / JR $ra / NOP.
    const std::vector<uint32_t> words = {0xA8850002, 0xB8850005, 0x24840008, 0x24C6FFFF,
                                         0x14C0FFFB, 0x24A51357, 0x03E00008, 0x00000000};
    const mips2c::Image img = raw_image(0x80010000, words);
    const std::string unit = "#define HARNESS_OWN_BUS 1\n" + std::string(kHarness) +
                             translate(img, {0x80010000}, "rec", false) +
                             translate(img, {0x80010000}, "loc", true) +
                             R"(
static uint8_t ram[0x200000];
static uint32_t word_calls;
void psx_kernel_bless_note_store(uint32_t p) { (void)p; }
void psx_write_word(uint32_t a, uint32_t v) {
    g_guest_store_count++;
    word_calls++;
    for (uint32_t i = 0; i < 4u; i++) ram[(a + i) & 0x1FFFFFu] = (uint8_t)(v >> (8u * i));
}
void psx_write_half(uint32_t a, uint32_t v) { (void)a; (void)v; }
void psx_write_byte(uint32_t a, uint32_t v) { (void)a; (void)v; }
static void run(void (*fn)(CPUState*)) {
    CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    static const uint32_t regs[][2] = {{4, 0x80100000u}, {5, 0xA1B2C3D4u}, {6, 40u}, {31, 0x80002000u}};
    for (uint32_t i = 0; i < sizeof ram; i++) ram[i] = (uint8_t)(i * 7u + 1u);
    for (uint32_t i = 0; i < 4u; i++) cpu.gpr[regs[i][0]] = regs[i][1];
    cpu.load_delay_reg = 32;
    cpu.write_word = psx_write_word; cpu.write_half = psx_write_half; cpu.write_byte = psx_write_byte;
    cpu.read_word = NULL; /* plain RAM reads are direct in both forms */
    g_guest_store_count = 1000u;
    word_calls = 0u;
    fn(&cpu);
    uint32_t hash = 0u;
    for (uint32_t i = 0; i < sizeof ram; i++) hash = (hash ^ ram[i]) * 16777619u;
    printf("%llu %08X %u %u %u\n", (unsigned long long)g_guest_store_count, hash, cpu.gpr[4], cpu.gpr[5], cpu.pc);
    printf("%u\n", word_calls);
    g_psx_cyc_bb_defer = 0;
}
int main(void) {
    (void)run_cases;
    g_psx_ram = ram;
    g_psx_irq_inline_checks = 1000u;
    run(rec_func_00010000);
    run(loc_func_00010000);
    g_dirty_ram_store_slow[0x100] = DIRTY_RAM_STORE_BUS;
    run(loc_func_00010000);
    return 0;
}
)";
    std::string record, record_words, locals, locals_words, watched, watched_words;
    ASSERT_TRUE(compile_and_run("mips2c_unaligned_stores", unit,
                                {&record, &record_words, &locals, &locals_words, &watched, &watched_words}));
    EXPECT_EQ(locals, record);
    EXPECT_EQ(watched, record);
    EXPECT_EQ(record.rfind("1080 ", 0), 0u) << record;
    EXPECT_EQ(record_words, "80");
    EXPECT_EQ(locals_words, "0") << "the stores landed directly";
    EXPECT_EQ(watched_words, "80");
}

// Reads the ROM takes, made by code translated with rom_reads, come from the ROM image without the read callback, in
// every width and segment, and give the registers, RAM and clock of the record and locals forms; reads outside the
// ROM's 512 KiB, and every read while the gate's load bit is set, still take the callback.
TEST(mips2c_examples, rom_reads_skip_the_callback_and_keep_the_results) {
    // 0x80010000: LW $t0,0($a0) / LBU $t1,1($a0) / LHU $t2,2($a0) / LW $t3,0($a3) / ADDU $t0,$t0,$t1 /
    // ADDU $t0,$t0,$t2 / ADDU $t0,$t0,$t3 / SW $t0,0($a1) / ADDIU $a0,$a0,4 / ADDIU $a2,$a2,-1 /
    // BNE $a2,$zero,0x80010000 / ADDIU $a1,$a1,4 / JR $ra / NOP.
    const std::vector<uint32_t> words = {0x8C880000, 0x90890001, 0x948A0002, 0x8CEB0000, 0x01094021,
                                         0x010A4021, 0x010B4021, 0xACA80000, 0x24840004, 0x24C6FFFF,
                                         0x14C0FFF5, 0x24A50004, 0x03E00008, 0x00000000};
    const mips2c::Image img = raw_image(0x80010000, words);
    mips2c::Options rom_reads;
    rom_reads.prefix = "rom";
    rom_reads.seeds = {0x80010000};
    rom_reads.registers_in_locals = true;
    rom_reads.rom_reads = true;
    const std::string rom = mips2c::translate(img, rom_reads);
    EXPECT_EQ(count(rom, "psx_gen_rom_offset("), 4u) << "every load";
    EXPECT_EQ(count(translate(img, {0x80010000}, "loc", true), "psx_gen_rom_offset("), 0u);
    const std::string unit = std::string(kHarness) + translate(img, {0x80010000}, "rec", false) +
                             translate(img, {0x80010000}, "loc", true) + rom + R"(
static uint8_t ram[0x200000], rom_image[0x80000];
const uint8_t* const g_psx_rom = rom_image;
static uint32_t rom_calls, other_calls;
static uint32_t bus(uint32_t a, uint32_t size) {
    uint32_t p = a & 0x1FFFFFFFu, v = 0u;
    for (uint32_t i = 0; i < size; i++) {
        uint32_t b = (p + i) * 0x9E3779B1u >> 24;
        if (p - 0x1FC00000u < 0x80000u) b = rom_image[p - 0x1FC00000u + i];
        else if ((a & 0x1F800000u) == 0u) b = ram[(p + i) & 0x1FFFFFu];
        v |= b << (8u * i);
    }
    if (p - 0x1FC00000u < 0x80000u) rom_calls++; else other_calls++;
    return v;
}
static uint32_t bus_word(uint32_t a) { return bus(a, 4u); }
static uint32_t bus_half(uint32_t a) { return bus(a, 2u); }
static uint32_t bus_byte(uint32_t a) { return bus(a, 1u); }
static void store_word(uint32_t a, uint32_t v) { memcpy(ram + (a & 0x1FFFFCu), &v, 4); }
static void run(void (*fn)(CPUState*), uint32_t from, uint32_t other, uint32_t n) {
    CPUState cpu;
    memset(&cpu, 0, sizeof cpu);
    memset(ram, 0, sizeof ram);
    cpu.gpr[4] = from; cpu.gpr[5] = 0x80100000u; cpu.gpr[6] = n; cpu.gpr[7] = other; cpu.gpr[31] = 0x80002000u;
    cpu.load_delay_reg = 32;
    cpu.read_word = bus_word; cpu.read_half = bus_half; cpu.read_byte = bus_byte; cpu.write_word = store_word;
    rom_calls = other_calls = 0u;
    psx_cycle_count = 0u;
    fn(&cpu);
    uint32_t hash = 0u;
    for (uint32_t i = 0; i < 32; i++) hash = (hash ^ cpu.gpr[i]) * 16777619u;
    for (uint32_t i = 0; i < sizeof ram; i++) hash = (hash ^ ram[i]) * 16777619u;
    printf("%08X %llu %u|%u %u\n", hash, (unsigned long long)psx_cycle_count, cpu.pc, rom_calls, other_calls);
    g_psx_cyc_bb_defer = 0;
}
int main(void) {
    (void)run_cases;
    for (uint32_t i = 0; i < sizeof rom_image; i++) rom_image[i] = (uint8_t)(i * 13u + (i >> 8));
    g_psx_ram = ram;
    static const uint32_t runs[][3] = {{0xBFC00100u, 0x1F800010u, 8u}, {0x9FC7FFF0u, 0xBFC80000u, 4u},
                                       {0x1FC40000u, 0x80000040u, 3u}};
    for (int r = 0; r < 4; r++) {
        const uint32_t* v = runs[r < 3 ? r : 0];
        g_psx_gen_gate = r == 3 ? PSX_GEN_GATE_LOAD : 0u; /* last: a flag behind the load bit is set */
        run(rec_func_00010000, v[0], v[1], v[2]);
        run(loc_func_00010000, v[0], v[1], v[2]);
        run(rom_func_00010000, v[0], v[1], v[2]);
    }
    return 0;
}
)";
    std::string lines[12];
    ASSERT_TRUE(compile_and_run("mips2c_rom_reads", unit,
                                {&lines[0], &lines[1], &lines[2], &lines[3], &lines[4], &lines[5], &lines[6],
                                 &lines[7], &lines[8], &lines[9], &lines[10], &lines[11]}));
    // Per run: the read callback's ROM and other reads in the record form, and the ROM ones left with rom_reads.
    const char* const record_calls[4] = {"24 8", "12 4", "9 0", "24 8"};
    const char* const rom_calls[4] = {"0 8", "0 4", "0 0", "24 8"};
    for (int r = 0; r < 4; r++) {
        SCOPED_TRACE(r);
        const std::string& record = lines[3 * r];
        const size_t bar = record.find('|');
        ASSERT_NE(bar, std::string::npos) << record;
        EXPECT_EQ(record.substr(bar + 1), record_calls[r]);
        EXPECT_EQ(lines[3 * r + 1], record) << "the locals form calls back as the record form does";
        EXPECT_EQ(lines[3 * r + 2].substr(0, bar), record.substr(0, bar)) << "registers, RAM and clock";
        EXPECT_EQ(lines[3 * r + 2].substr(bar + 1), rom_calls[r]);
    }
}

// A memoised function in both forms: a fresh entry asks the recorder first and, when it replayed, returns without
// running a single instruction; a resume after the inner call does not ask again; the return reports the registers
// the caller sees (the delay slot's result included, the locals written back). One that leaves by a tail jump
// reports no return: it leaves pc at the target, and the dispatcher ends the recording at the caller's return address.
TEST(mips2c_data_shards, entry_asks_the_recorder_and_the_return_reports_to_it) {
    // 0x80010000: ADDIU $sp,-8 / SW $ra,0($sp) / JAL 0x80010020 / NOP / LW $ra,0($sp) / ADDIU $sp,8 / JR $ra /
    // ADDIU $v0,$v0,1.  0x80010020: LW $v0,0($a0) / JR $ra / NOP.  0x8001002C: J 0x80010020 / ADDIU $v0,$v0,2.
    const std::vector<uint32_t> words = {0x27BDFFF8, 0xAFBF0000, 0x0C004008, 0x00000000, 0x8FBF0000, 0x27BD0008,
                                         0x03E00008, 0x24420001, 0x8C820000, 0x03E00008, 0x00000000, 0x08004008,
                                         0x24420002};
    const char* const driver = R"(
static uint32_t enters, rets, last_key, ret_v0, ret_sp, ret_ra, replay;
int32_t psx_datashard_enter(CPUState* cpu, uint32_t key) {
    enters++;
    last_key = key;
    if (!replay) return 0;
    cpu->gpr[2] = 77u;
    cpu->pc = cpu->gpr[31];
    return 1;
}
void psx_datashard_ret(CPUState* cpu) { rets++; ret_v0 = cpu->gpr[2]; ret_sp = cpu->gpr[29]; ret_ra = cpu->gpr[31]; }
static uint32_t stack[4];
static uint32_t rw_stack(uint32_t a) { return a - 0x801FFEF8u < 16u ? stack[(a - 0x801FFEF8u) / 4u] : rw(a); }
static void ww_stack(uint32_t a, uint32_t v) { if (a - 0x801FFEF8u < 16u) stack[(a - 0x801FFEF8u) / 4u] = v; else ww(a, v); }
static CPUState cpu;
static void report(const char* step) {
    printf("%s enters=%u rets=%u key=%08X pc=%08X v0=%u sp=%08X ret_v0=%u ret_sp=%08X ret_ra=%08X writes=%u defer=%d\n",
           step, enters, rets, last_key, cpu.pc, cpu.gpr[2], cpu.gpr[29], ret_v0, ret_sp, ret_ra, n_w,
           g_psx_cyc_bb_defer);
    enters = rets = 0;
    n_w = 0;
}
int main(void) {
    (void)run_cases;
    g_psx_irq_inline_checks = ~0ull;
    cpu.load_delay_reg = 32;
    cpu.read_word = rw_stack; cpu.read_half = rh; cpu.read_byte = rb;
    cpu.write_word = ww_stack; cpu.write_half = wh; cpu.write_byte = wb;
    cpu.gpr[4] = 0x80001000u;
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[31] = 0x80002000u;
    OpenBIOS_func_00010000(&cpu);
    report("call");
    OpenBIOS_func_00010020(&cpu);
    report("inner");
    OpenBIOS_func_00010000_cont_80010010(&cpu);
    report("resume");
    replay = 1;
    cpu.gpr[2] = 0u;
    OpenBIOS_func_00010000(&cpu);
    report("replay");
    replay = 0;
    cpu.gpr[2] = 0u;
    OpenBIOS_func_0001002C(&cpu);
    report("tail");
    return 0;
}
)";
    uint32_t loaded = 0;  // the word the harness's memory pattern holds at 0x80001000
    for (uint32_t i = 0; i < 4; i++) loaded |= ((((0x80001000u + i) * 0x9E3779B1u) >> 24) & 0xFFu) << (8 * i);
    for (const bool locals : {false, true}) {
        SCOPED_TRACE(locals ? "locals form" : "record form");
        mips2c::Options opt;
        opt.seeds = {0x80010000, 0x8001002C};
        opt.data_shards = {0x80010000, 0x8001002C};
        opt.registers_in_locals = locals;
        const std::string c = mips2c::translate(raw_image(0x80010000, words), opt);
        // Only the listed function is memoised.
        EXPECT_EQ(count(entry_body(c, "OpenBIOS_func_00010020"), "psx_datashard"), 0u) << c;
        const std::string unit = std::string(kHarness) + c + driver;
        const auto dir = vexlan_test::temp_dir(locals ? "mips2c_ds_locals" : "mips2c_ds_record");
        std::string log;
        ASSERT_TRUE(compile(dir, unit, true, &log)) << log.substr(0, 4000) << c;
        ASSERT_EQ(run((dir / "unit").string() + " >" + (dir / "out.txt").string()), 0);
        std::ifstream out(dir / "out.txt");
        const std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        const std::string expected =
            "call enters=1 rets=0 key=80010000 pc=80010020 v0=0 sp=801FFEF8 ret_v0=0 ret_sp=00000000 "
            "ret_ra=00000000 writes=0 defer=0\n" +
            mips2c::fmt("inner enters=0 rets=0 key=80010000 pc=80010010 v0=%u sp=801FFEF8 ret_v0=0 ret_sp=00000000 "
                        "ret_ra=00000000 writes=0 defer=0\n",
                        loaded) +
            mips2c::fmt("resume enters=0 rets=1 key=80010000 pc=80002000 v0=%u sp=801FFF00 ret_v0=%u ret_sp=801FFF00 "
                        "ret_ra=80002000 writes=0 defer=0\n",
                        loaded + 1, loaded + 1) +
            mips2c::fmt("replay enters=1 rets=0 key=80010000 pc=80002000 v0=77 sp=801FFF00 ret_v0=%u "
                        "ret_sp=801FFF00 ret_ra=80002000 writes=0 defer=0\n",
                        loaded + 1) +
            mips2c::fmt("tail enters=1 rets=0 key=8001002C pc=80010020 v0=2 sp=801FFF00 ret_v0=%u "
                        "ret_sp=801FFF00 ret_ra=80002000 writes=0 defer=0\n",
                        loaded + 1);
        EXPECT_EQ(text, expected) << c;
    }
}

// Background-streaming sites: each configured instruction's value passes through its widescreen hook (the start
// column hands its ANDI's operand and mask, the cap replaces the comparison, in a delay slot too), the staging call
// comes before its instruction; without sites the code is the game's own. Sites on instructions that give no value
// to widen are refused with the file and address.
TEST(mips2c_ws_sites, background_streaming_values_pass_through_the_hooks) {
    // 0x80010000: ADDIU $t6,$zero,1 / ADDIU $t0,$zero,21 / ANDI $t1,$a0,0x3F / ADDU $t2,$a1,$zero /
    // ADDIU $t3,$a2,16 / SLTI $t4,$a3,1000 / JR $ra / SLT $t5,$a3,$t0.
    const std::vector<uint32_t> words = {0x240E0001, 0x24080015, 0x3089003F, 0x00A05021,
                                         0x24CB0010, 0x28EC03E8, 0x03E00008, 0x00E8682A};
    const std::map<uint32_t, mips2c::WsSite> sites = {
        {0x80010000, mips2c::WsSite::stage_init}, {0x80010004, mips2c::WsSite::count},
        {0x80010008, mips2c::WsSite::startcol},   {0x8001000C, mips2c::WsSite::startx},
        {0x80010010, mips2c::WsSite::stream_right}, {0x80010014, mips2c::WsSite::cap},
        {0x8001001C, mips2c::WsSite::cap}};
    const char* const driver = R"(
static uint32_t stages, t6_at_stage;
static CPUState cpu;
void psx_ws_tulb_bg_stage_init(void) { stages++; t6_at_stage = cpu.gpr[14]; }
int32_t psx_ws_bg2d_cols(int32_t n) { return n + 8; }
int32_t psx_ws_bg2d_startcol(int32_t col, int32_t mask) { return (col - 4) & mask; }
int32_t psx_ws_bg2d_startx(int32_t x) { return x - 64; }
int32_t psx_ws_bg2d_stream_left(int32_t x) { return x - 1000; }
int32_t psx_ws_bg2d_stream_right(int32_t x) { return x + 48; }
int32_t psx_ws_bg2d_undercap(int32_t count, int32_t cap) { return count < cap * 100; }
int32_t psx_ws_tulb_bg_bufbase(int32_t x) { return x; }
int main(void) {
    (void)run_cases;
    g_psx_irq_inline_checks = ~0ull;
    cpu.load_delay_reg = 32;
    cpu.read_word = rw; cpu.read_half = rh; cpu.read_byte = rb;
    cpu.write_word = ww; cpu.write_half = wh; cpu.write_byte = wb;
    cpu.gpr[4] = 0x45u; cpu.gpr[5] = 500u; cpu.gpr[6] = 100u; cpu.gpr[7] = 1050u;
    cpu.gpr[14] = 7u; cpu.gpr[31] = 0x80002000u;
    OpenBIOS_func_00010000(&cpu);
    printf("t0=%u t1=%u t2=%u t3=%u t4=%u t5=%u t6=%u stages=%u t6_at_stage=%u pc=%08X\n", cpu.gpr[8], cpu.gpr[9],
           cpu.gpr[10], cpu.gpr[11], cpu.gpr[12], cpu.gpr[13], cpu.gpr[14], stages, t6_at_stage, cpu.pc);
    return 0;
}
)";
    struct Case {
        const char* what;
        bool with_sites, locals;
        const char* expected;
    } cases[] = {
        {"sites, record form", true, false,
         "t0=29 t1=1 t2=436 t3=164 t4=1 t5=1 t6=1 stages=1 t6_at_stage=7 pc=80002000\n"},
        {"sites, locals form", true, true,
         "t0=29 t1=1 t2=436 t3=164 t4=1 t5=1 t6=1 stages=1 t6_at_stage=7 pc=80002000\n"},
        {"no sites", false, true, "t0=21 t1=5 t2=500 t3=116 t4=0 t5=0 t6=1 stages=0 t6_at_stage=0 pc=80002000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mips2c::Options opt;
        opt.seeds = {0x80010000};
        opt.registers_in_locals = c.locals;
        if (c.with_sites) opt.ws_sites = sites;
        const std::string code = mips2c::translate(raw_image(0x80010000, words), opt);
        const std::string unit = std::string(kHarness) + code + driver;
        const auto dir = vexlan_test::temp_dir("mips2c_ws_sites");
        std::string log;
        ASSERT_TRUE(compile(dir, unit, true, &log)) << log.substr(0, 4000) << code;
        ASSERT_EQ(run((dir / "unit").string() + " >" + (dir / "out.txt").string()), 0);
        std::ifstream out(dir / "out.txt");
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>()), c.expected)
            << code;
    }
    struct Refused {
        uint32_t at;
        mips2c::WsSite site;
        const char* message;
    } refused[] = {
        {0x80010004, mips2c::WsSite::cap,
         "w.bin: widescreen cap site 0x80010004: word 0x24080015 is not SLT, SLTU, SLTI or SLTIU"},
        {0x80010014, mips2c::WsSite::count, "w.bin: widescreen site 0x80010014: word 0x28EC03E8 gives no value to widen"},
        {0x80010018, mips2c::WsSite::startx, "w.bin: widescreen site 0x80010018: word 0x03E00008 gives no value to widen"},
    };
    for (const Refused& r : refused) {
        mips2c::Options opt;
        opt.seeds = {0x80010000};
        opt.ws_sites = {{r.at, r.site}};
        std::string message = "no error";
        try {
            mips2c::translate(raw_image(0x80010000, words, "w.bin"), opt);
        } catch (const mips2c::Error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, r.message);
    }
    mips2c::WsSite parsed;
    EXPECT_TRUE(mips2c::ws_site_from_key("init_func", &parsed));
    EXPECT_EQ(parsed, mips2c::WsSite::stage_init);
    EXPECT_FALSE(mips2c::ws_site_from_key("count", &parsed));
}

class mips2c_r3000 : public ::testing::TestWithParam<const char*> {};

TEST_P(mips2c_r3000, file) {
    const auto path = vexlan_test::testdata_dir() / "r3000" / (std::string(GetParam()) + ".json.bin");
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::vector<vexlan_test::Case> cases = vexlan_test::parse_cases(path);
    ASSERT_FALSE(cases.empty());

    // Cases with a pending load that the instruction touches are the load-delay hazard, which translated code
    // does not model; every other pending load simply lands first.
    // Each case runs in both forms of generated code: registers in the record, and registers in locals (the
    // second half of the table); the table runs with precision off, then on.
    std::vector<size_t> run_idx;
    int hazards = 0;
    std::string unit = kHarness, table = "static const CaseIn kCases[] = {\n", locals_table, addrs, vals;
    uint32_t mem_at = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const vexlan_test::Case& c = cases[i];
        if (c.initial.ld_reg > 0 && (touched(c.opcode) >> c.initial.ld_reg & 1u)) {
            ++hazards;
            continue;
        }
        const std::string prefix = "c" + std::to_string(i);
        unit += translate(raw_image(c.address, {c.opcode}), {c.address}, prefix) + "\n";
        unit += translate(raw_image(c.address, {c.opcode}), {c.address}, "l" + std::to_string(i), true) + "\n";
        uint32_t r[32];
        std::memcpy(r, c.initial.r, sizeof r);
        r[0] = 0;
        if (c.initial.ld_reg > 0) r[c.initial.ld_reg] = c.initial.ld_value;
        std::map<uint32_t, uint8_t> mem;
        for (const auto& b : c.bus)
            if (b.actions != 2)
                for (uint32_t k = 0; k < b.size; ++k) mem[(uint32_t)b.address + k] = (uint8_t)(b.value >> (8 * k));
        table += "    {{";
        for (int k = 0; k < 32; ++k) table += std::to_string(r[k]) + "u,";
        char fn[64];
        std::snprintf(fn, sizeof fn, "_func_%08X", c.address & 0x1FFFFFFFu);
        const std::string row_head = table.substr(table.rfind("    {{"));
        const std::string row_tail = "}, " + std::to_string(c.initial.hi) + "u, " + std::to_string(c.initial.lo) +
                                     "u, " + std::to_string(c.initial.epc) + "u, " +
                                     std::to_string(c.initial.cause) + "u, " + std::to_string(mem.size()) + "u, " +
                                     std::to_string(mem_at) + "u, ";
        table += row_tail + prefix + fn + "},\n";
        locals_table += row_head + row_tail + "l" + std::to_string(i) + fn + "},\n";
        for (const auto& [a, v] : mem) {
            addrs += std::to_string(a) + "u,";
            vals += std::to_string(v) + ",";
        }
        mem_at += (uint32_t)mem.size();
        run_idx.push_back(i);
    }
    ASSERT_FALSE(run_idx.empty());
    unit += table + locals_table + "};\nstatic const uint32_t kAddrs[] = {" + addrs +
            "0u};\nstatic const uint8_t kVals[] = {" + vals + "0};\nint main(void) {\n    run_cases(kCases, " +
            std::to_string(2 * run_idx.size()) + "u, kAddrs, kVals);\n    g_pgxp_active = 1;\n    run_cases(kCases, " +
            std::to_string(2 * run_idx.size()) + "u, kAddrs, kVals);\n    return 0;\n}\n";
    const auto dir = vexlan_test::temp_dir(std::string("mips2c_r3000_") + GetParam());
    std::string log;
    // Six hundred one-instruction functions: the optimiser would take five times as long as the compile and adds
    // nothing the small units above do not check at -O1.
    ASSERT_TRUE(compile(dir, unit, true, &log, "-O0")) << log.substr(0, 4000);
    ASSERT_EQ(run((dir / "unit").string() + " >" + (dir / "out.txt").string()), 0);

    std::ifstream out(dir / "out.txt");
    int passed = 0, overflow_traps = 0, address_traps = 0, in_slot_pc = 0;
    uint64_t hooks_reached = 0;
    std::vector<std::pair<uint32_t, uint32_t>> record_hooks(run_idx.size());  // calls and hash, precision on
    std::vector<std::string> failures;
    std::string line;
    const size_t runs = 4 * run_idx.size();
    for (size_t n = 0; std::getline(out, line); ++n) {
        ASSERT_LT(n, runs);
        std::istringstream in(line);
        size_t idx;
        Result res;
        in >> idx;
        for (uint32_t& v : res.r) in >> v;
        in >> res.hi >> res.lo >> res.pc >> res.epc >> res.cause >> res.overflows >> res.unaligned >> res.ua_addr >>
            res.ua_pc >> res.n_w >> res.defer >> res.cycles >> res.pgxp_calls >> res.pgxp_hash;
        for (uint32_t k = 0; k < res.n_w; ++k) {
            vexlan_test::BusRecord b{};
            uint32_t a, s, v;
            in >> a >> s >> v;
            b.address = a;
            b.size = s;
            b.value = v;
            res.writes.push_back(b);
        }
        const bool locals = idx >= run_idx.size(), precision = n >= 2 * run_idx.size();
        const vexlan_test::Case& c = cases[run_idx[idx % run_idx.size()]];
        const vexlan_test::State& fin = c.final_state;
        const uint32_t w = c.opcode, x = c.address, op = mips_op(w);
        const bool in_slot = c.initial.br_pending != 0;
        const bool exception = is_exception_pc(fin.pc) && fin.epc != c.initial.epc;
        const uint32_t code = (fin.cause >> 2) & 31;

        uint32_t exp_r[32];
        std::memcpy(exp_r, fin.r, sizeof exp_r);
        exp_r[0] = 0;
        if (mips_is_load_op(op) && fin.ld_reg > 0) exp_r[fin.ld_reg] = fin.ld_value;  // the load lands at once
        uint32_t exp_pc = in_slot ? x + 4 : fin.pc, exp_epc = fin.epc, exp_cause = fin.cause, cause_mask = ~0u;
        uint32_t exp_overflows = 0, exp_unaligned = 0;
        in_slot_pc += in_slot;
        if (exception && code == 12) {
            // Translated ADD/ADDI/SUB reach the overflow trap and leave the destination and pc alone.
            exp_overflows = 1;
            exp_pc = 0;
            exp_epc = c.initial.epc;
            exp_cause = c.initial.cause;
            ++overflow_traps;
        } else if (exception && (code == 4 || code == 5)) {
            exp_unaligned = 1;
            exp_pc = 0;
            exp_epc = c.initial.epc;
            exp_cause = c.initial.cause;
            ++address_traps;
            const uint32_t ea = c.initial.r[mips_rs(w)] + mips_simm(w);
            if (res.ua_addr != ea || res.ua_pc != x) failures.push_back(c.name + ": unaligned access reported wrongly");
        } else if (exception) {
            cause_mask = 0x0FFFFFFFu;  // BD and the coprocessor field are the trap routine's business
            exp_pc = fin.pc;
            if (in_slot) exp_epc = x;
        }
        std::string why;
        auto check = [&](const std::string& field, uint32_t ours, uint32_t want) {
            if (ours != want) {
                char buf[96];
                std::snprintf(buf, sizeof buf, " %s=%08X (want %08X)", field.c_str(), ours, want);
                why += buf;
            }
        };
        for (int k = 0; k < 32; ++k) check("r" + std::to_string(k), res.r[k], exp_r[k]);
        check("hi", res.hi, fin.hi);
        check("lo", res.lo, fin.lo);
        check("pc", res.pc, exp_pc);
        check("epc", res.epc, exp_epc);
        check("cause", res.cause & cause_mask, exp_cause & cause_mask);
        check("overflow", res.overflows, exp_overflows);
        check("unaligned", res.unaligned, exp_unaligned);
        check("defer", (uint32_t)res.defer, 0);
        // A load's read charges past its block's cycle; one that traps on its address reads nothing.
        check("cycles", res.cycles, ((x >> 29) == 5 ? 5u : 1u) + (mips_is_load_op(op) && !exp_unaligned ? 2u : 0u));
        // With precision off no hook is reached; with it on, the locals form reaches the record form's hooks.
        auto& reference = record_hooks[idx % run_idx.size()];
        if (!precision) {
            check("hooks", res.pgxp_calls, 0);
        } else if (!locals) {
            reference = {res.pgxp_calls, res.pgxp_hash};
            hooks_reached += res.pgxp_calls;
        } else {
            check("hooks", res.pgxp_calls, reference.first);
            check("hook-arguments", res.pgxp_hash, reference.second);
        }
        // Memory: every byte the record wrote holds its value; any other byte written is unchanged.
        std::map<uint32_t, uint8_t> want, before;
        for (const auto& b : c.bus)
            for (uint32_t k = 0; k < b.size; ++k)
                (b.actions == 2 ? want : before)[(uint32_t)b.address + k] = (uint8_t)(b.value >> (8 * k));
        auto pattern = [&](uint32_t a) {
            auto it = before.find(a);
            return it != before.end() ? it->second : (uint8_t)((a * 0x9E3779B1u) >> 24);
        };
        std::map<uint32_t, uint8_t> ours;
        for (const auto& b : res.writes)
            for (uint32_t k = 0; k < b.size; ++k) ours[(uint32_t)b.address + k] = (uint8_t)(b.value >> (8 * k));
        for (const auto& [a, v] : want)
            if (!ours.count(a) || ours[a] != v) why += " memory@" + std::to_string(a);
        for (const auto& [a, v] : ours)
            if (!want.count(a) && v != pattern(a)) why += " stray-write@" + std::to_string(a);
        if (why.empty()) ++passed;
        else failures.push_back(c.name + (locals ? " (registers in locals" : " (registers in the record") +
                                (precision ? ", precision on):" : "):") + why);
    }
    // Every instruction with a result feeds the shadows (BREAK and SYSCALL have none).
    const std::string file = GetParam();
    if (file != "BREAK" && file != "SYSCALL") { EXPECT_GT(hooks_reached, 0u) << "no hook reached with precision on"; }
    std::printf("mips2c r3000 %-8s %d/%zu pass; %d load-delay hazards excluded; %d overflow traps, %d address traps; "
                "%d in a delay slot (successor is the branch's)\n",
                GetParam(), passed, runs, hazards, overflow_traps, address_traps, in_slot_pc);
    for (size_t i = 0; i < failures.size() && i < 10; ++i) ADD_FAILURE() << failures[i];
    EXPECT_EQ((size_t)passed, runs);
}

// Every non-branch instruction file.
const char* const kFiles[] = {"ADD",  "ADDI", "ADDIU", "ADDU", "AND",  "ANDI", "BREAK", "DIV",  "DIVU", "LB",
                              "LBU",  "LH",   "LHU",   "LUI",  "LW",   "LWL",  "LWR",   "MFHI", "MFLO", "MTHI",
                              "MTLO", "MULT", "MULTU", "NOR",  "OR",   "ORI",  "SB",    "SHL",  "SLL",  "SLLV",
                              "SLT",  "SLTI", "SLTIU", "SLTU", "SRA",  "SRAV", "SRL",   "SRLV", "SUB",  "SUBU",
                              "SW",   "SWL",  "SWR",   "SYSCALL", "XOR", "XORI"};

INSTANTIATE_TEST_SUITE_P(all, mips2c_r3000, ::testing::ValuesIn(kFiles),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

// The guest-function override table: registration limits, guards, call-original without recursion, package removal.
#include "runtime/exec/func_override.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bus_fixture.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dispatch.h"
#include "runtime/psx_cycles.h"

namespace {

// The replaced guest function lives at 0x10000 in a synthetic backend; it counts its runs and returns to ra.
constexpr uint32_t kFn = 0x10000u;
int g_guest_runs;
int g_override_runs;

void guest_fn(CPUState* cpu) {
    g_guest_runs++;
    cpu->pc = cpu->gpr[31];
}
const PsxDispatchEntry kTable[] = {{kFn, guest_fn}};
const PsxBiosImage kImage = {0x800, 0x2000, 0x10000, 0, 0, 0x80000, 0, 0, "", "SYNTH", 0};
extern const PsxBiosBackend kBackend;
void backend_dispatch(CPUState* cpu, uint32_t pc) { psx_table_dispatch(&kBackend, cpu, pc, 0); }
void backend_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_table_dispatch(&kBackend, cpu, pc, ret); }
const PsxBiosBackend kBackend = {&kImage, backend_dispatch, backend_call, nullptr, 0, nullptr, 0, kTable, 1, 0, 0, 0};

struct func_override : ::testing::Test {
    CPUState cpu{};
    void SetUp() override {
        vexlan_test::boot_bus();
        ASSERT_EQ(psx_bios_activate(&kBackend), 1);
        psx_cycles_reset_for_boot();
        g_guest_runs = 0;
        g_override_runs = 0;
        cpu.gpr[29] = 0x801FFF00u;
        cpu.load_delay_reg = 32;
    }
    void TearDown() override {
        func_override_reset_package_armed();
        func_override_install();
    }
    // Dispatches the function at pc as a call from a caller at 0 (the dispatch ends when pc becomes 0).
    void call(uint32_t pc) {
        cpu.gpr[31] = 0;
        psx_table_dispatch(&kBackend, &cpu, pc, 0);
    }
};

int handled(CPUState*) {
    g_override_runs++;
    return 1;
}
int declined(CPUState*) {
    g_override_runs++;
    return 0;
}

TEST_F(func_override, registration_limits) {
    const uint32_t guard[5] = {1, 2, 3, 4, 5};
    struct Case {
        int result;
        int got;
    };
    const Case cases[] = {
        {2, func_override_add("zero", 0xA0000000u, handled, 0)},  // physical part 0
        {2, func_override_add("nocb", 0x00012000u, nullptr, 0)},
        {2, func_override_add("cost", 0x00012004u, handled, -2)},
        {2, func_override_add_guarded("g0", 0x00012008u, handled, guard, 0, 0)},
        {2, func_override_add_guarded("g5", 0x0001200Cu, handled, guard, 5, 0)},
        {2, func_override_add_package_scoped("w", 0x00012010u, handled, nullptr, 0, 0, nullptr, nullptr)},
        {0, func_override_add_package("first", 0x00012340u, handled, nullptr, 0, -1)},
        {3, func_override_add_package("again", 0x80012340u, handled, nullptr, 0, 0)},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].result) << i;

    int added = 0, result = 0;
    for (uint32_t a = 0x00013000u; result == 0; a += 4) {
        result = func_override_add_package(nullptr, a, handled, nullptr, 0, 0);
        if (result == 0) ++added;
    }
    EXPECT_EQ(result, 1) << "the 129th entry";
    EXPECT_EQ(func_override_count(), 128u);
    EXPECT_EQ(func_override_reset_package_armed(), uint32_t(added) + 1u);
}

TEST_F(func_override, names_are_cut_and_copied_into_small_buffers) {
    const std::string long_name(80, 'n');
    ASSERT_EQ(func_override_add_package(long_name.c_str(), 0x00014000u, handled, nullptr, 0, 7), 0);
    const uint32_t index = func_override_count() - 1;
    char name[64];
    uint32_t address = 0;
    int32_t cost = 0;
    ASSERT_EQ(func_override_get_ex(index, name, sizeof name, &address, nullptr, nullptr, nullptr, &cost), 1);
    EXPECT_EQ(std::string(name), long_name.substr(0, 63));
    EXPECT_EQ(address, 0x14000u);
    EXPECT_EQ(cost, 7);
    char small[5];
    ASSERT_EQ(func_override_get(index, small, sizeof small, nullptr, nullptr), 1);
    EXPECT_STREQ(small, "nnnn");
    EXPECT_EQ(func_override_get(func_override_count(), name, sizeof name, nullptr, nullptr), 0);
}

TEST_F(func_override, guard_mismatch_is_counted_and_the_guest_function_runs) {
    psx_host_write_word(0x80010000u, 0x27BDFFE8u);
    psx_host_write_word(0x80010004u, 0xAFBF0010u);
    const uint32_t guard[2] = {0x27BDFFE8u, 0xAFBF0010u};
    ASSERT_EQ(func_override_add_package("fn", 0x80010000u, handled, guard, 2, 100), 0);
    func_override_install();
    const uint64_t before = psx_get_cycle_count();
    call(0x80010000u);
    EXPECT_EQ(g_override_runs, 1);
    EXPECT_EQ(g_guest_runs, 0);
    EXPECT_EQ(psx_get_cycle_count() - before, 100u) << "the cost is charged unscaled";

    psx_host_write_word(0x80010004u, 0x00000000u);  // the code was overwritten
    call(0x80010000u);
    EXPECT_EQ(g_override_runs, 1);
    EXPECT_EQ(g_guest_runs, 1);
    uint64_t hits = 0, mismatches = 0;
    ASSERT_EQ(func_override_get_ex(func_override_count() - 1, nullptr, 0, nullptr, &hits, &mismatches, nullptr,
                                   nullptr), 1);
    EXPECT_EQ(hits, 1u);
    EXPECT_EQ(mismatches, 1u);
}

TEST_F(func_override, declined_override_lets_the_guest_function_run) {
    ASSERT_EQ(func_override_add_package("fn", kFn, declined, nullptr, 0, 100), 0);
    func_override_install();
    const uint64_t before = psx_get_cycle_count();
    call(0x80000000u | kFn);
    EXPECT_EQ(g_override_runs, 1);
    EXPECT_EQ(g_guest_runs, 1);
    EXPECT_EQ(psx_get_cycle_count(), before) << "no charge for a declined call";
}

int g_nested_depth;
int calls_original(CPUState* cpu) {
    g_override_runs++;
    EXPECT_EQ(func_override_active(), kFn);
    const uint32_t ra = cpu->gpr[31];
    func_override_call_original(cpu);
    EXPECT_EQ(cpu->gpr[31], ra);
    // A nested call of the same function is overridden again (once: the nested override stops there).
    if (g_nested_depth++ == 0) func_override_guest_call(cpu, 0x80000000u | kFn, 0x80020000u);
    EXPECT_EQ(cpu->gpr[31], ra);
    return 1;
}

TEST_F(func_override, call_original_runs_the_guest_function_once) {
    g_nested_depth = 0;
    ASSERT_EQ(func_override_add_package("fn", kFn, calls_original, nullptr, 0, 0), 0);
    func_override_install();
    call(0x80000000u | kFn);
    EXPECT_EQ(g_override_runs, 2) << "the outer override and the nested call";
    EXPECT_EQ(g_guest_runs, 2) << "each override ran the original once";
    EXPECT_EQ(func_override_active(), 0u);
    func_override_call_original(&cpu);  // outside any override: nothing
    EXPECT_EQ(g_guest_runs, 2);
}

int g_wrapped;
int wrapper(CPUState* cpu, FuncOverrideCallback callback, void* user) {
    g_wrapped += *static_cast<int*>(user);
    return callback(cpu);
}

TEST_F(func_override, package_removal_keeps_the_others_in_order) {
    int weight = 5;
    g_wrapped = 0;
    const uint32_t base = func_override_count();
    ASSERT_EQ(func_override_add("keep1", 0x00015000u, handled, 0), 0);
    ASSERT_EQ(func_override_add_package_scoped("pkg", 0x00015004u, handled, nullptr, 0, 0, wrapper, &weight), 0);
    ASSERT_EQ(func_override_add("keep2", 0x00015008u, handled, 0), 0);
    func_override_install();
    call(0x80015004u);
    EXPECT_EQ(g_wrapped, 5);
    EXPECT_EQ(g_override_runs, 1);
    EXPECT_EQ(func_override_reset_package_armed(), 1u);
    ASSERT_EQ(func_override_count(), base + 2);
    char name[16];
    func_override_get(base, name, sizeof name, nullptr, nullptr);
    EXPECT_STREQ(name, "keep1");
    func_override_get(base + 1, name, sizeof name, nullptr, nullptr);
    EXPECT_STREQ(name, "keep2");
    EXPECT_NE(g_psx_func_override_hook, nullptr);
}

}  // namespace

// Coprocessor instructions with the status register's CU bits set and clear, caught by a handler the program puts
// on the exception vector: which of them raise an exception, and that a disabled coprocessor raises coprocessor
// unusable. Prints a pass or fail row per case, in the console log's order, with its expectations.
#include "catcher.h"

u32 cpu_seen[4];
u32 cop0_valid(void);
void cop0_invalid(void);
void swc0_op(u32* at);
void cop1_valid(void);
u32 cop2_valid(void);
void cop2_invalid(void);
void swc2_op(u32* at);
void cop3_valid(void);
void swc3_op(u32* at);

static u32 s_word;

static void set_cop(int cop, int enabled) {
    const u32 bit = 0x10000000u << cop;
    write_sr(enabled ? read_sr() | bit : read_sr() & ~bit);
}

static void row(const char* name, int ok) { bios_printf("%s - %s\n", ok ? "pass" : "fail", name); }

typedef void (*Op)(void);

static void test(const char* name, int cop, int enabled, Op op, int expect_throw) {
    set_cop(cop, enabled);
    catcher_thrown();
    op();
    row(name, catcher_thrown() == expect_throw);
}

static void swc0_buffer(void) { swc0_op(&s_word); }
static void swc2_buffer(void) { swc2_op(&s_word); }
static void swc3_buffer(void) { swc3_op(&s_word); }
static void cop0_read(void) { cop0_valid(); }
static void cop2_read(void) { cop2_valid(); }

int main(void) {
    bios_printf("cpu/cop\n");
    catcher_install();

    test("testCop0Disabled", 0, 0, cop0_read, 0);  // kernel mode: COP0 is usable without its CU bit
    test("testCop0Enabled", 0, 1, cop0_read, 0);
    test("testCop0InvalidOpcode", 0, 1, cop0_invalid, 0);
    test("testSwc0Disabled", 0, 0, swc0_buffer, 1);
    test("testSwc0Enabled", 0, 1, swc0_buffer, 0);
    test("testCop1Disabled", 1, 0, cop1_valid, 1);
    test("testCop1Enabled", 1, 1, cop1_valid, 0);
    test("testCop2Disabled", 2, 0, cop2_read, 1);
    test("testCop2Enabled", 2, 1, cop2_read, 0);
    test("testCop2InvalidOpcode", 2, 1, cop2_invalid, 0);
    test("testSwc2Disabled", 2, 0, swc2_buffer, 1);
    test("testSwc2Enabled", 2, 1, swc2_buffer, 0);
    test("testCop3Disabled", 3, 0, cop3_valid, 1);
    test("testCop3Enabled", 3, 1, cop3_valid, 0);
    test("testSwc3Disabled", 3, 0, swc3_buffer, 1);
    test("testSwc3Enabled", 3, 1, swc3_buffer, 0);
    set_cop(3, 0);
    catcher_thrown();
    cop3_valid();
    row("testDisabledCoprocessorThrowsCoprocessorUnusable", catcher_thrown() && ((cpu_seen[1] >> 2) & 31u) == 11u);

    catcher_remove();
    bios_printf("Done.\n");
    return 0;
}

// Runs every GTE command once through real COP2 instructions and prints all 64 registers afterwards, one case per
// block: "case N\n" and 64 lines of 8 hex digits (data registers 0-31, then control registers 0-31).
#include "gte_cop2_cases.h"
#include "guest.h"

// Register numbers are part of the instruction, so each move is spelled out per register. The helpers stay out of
// line: inlined, their switches turn main into one function of some 40,000 translated lines.
#define REGS(X)                                                                                                      \
    X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) X(19)    \
    X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)

__attribute__((noinline)) static void write_data(u32 r, u32 v) {
    switch (r) {
#define W(n)                                                                                                         \
    case n: __asm__ volatile("mtc2 %0, $" #n "\n\tnop\n\tnop" ::"r"(v)); break;
        REGS(W)
#undef W
    }
}

__attribute__((noinline)) static void write_ctrl(u32 r, u32 v) {
    switch (r) {
#define W(n)                                                                                                         \
    case n: __asm__ volatile("ctc2 %0, $" #n "\n\tnop\n\tnop" ::"r"(v)); break;
        REGS(W)
#undef W
    }
}

__attribute__((noinline)) static u32 read_data(u32 r) {
    u32 v = 0;
    switch (r) {
#define R(n)                                                                                                         \
    case n: __asm__ volatile("mfc2 %0, $" #n "\n\tnop" : "=r"(v)); break;
        REGS(R)
#undef R
    }
    return v;
}

__attribute__((noinline)) static u32 read_ctrl(u32 r) {
    u32 v = 0;
    switch (r) {
#define R(n)                                                                                                         \
    case n: __asm__ volatile("cfc2 %0, $" #n "\n\tnop" : "=r"(v)); break;
        REGS(R)
#undef R
    }
    return v;
}

static const u32 commands[] = {
#define C(w) w,
    GTE_COP2_COMMANDS(C)
#undef C
};

__attribute__((noinline)) static void run(u32 command) {
    switch (command) {
#define C(w)                                                                                                         \
    case w: __asm__ volatile("nop\n\tnop\n\tcop2 " #w "\n\tnop\n\tnop"); break;
        GTE_COP2_COMMANDS(C)
#undef C
    }
}

int main(void) {
    u32 sr;
    __asm__ volatile("mfc0 %0, $12\n\tnop" : "=r"(sr));
    __asm__ volatile("mtc0 %0, $12\n\tnop" ::"r"(sr | 0x40000000u));  // COP2 usable
    for (u32 n = 0; n < GTE_COP2_CASE_COUNT; ++n) {
        for (u32 r = 0; r < 32; ++r) write_data(r, gte_cop2_input(n, r));
        for (u32 r = 0; r < 32; ++r) write_ctrl(r, gte_cop2_input(n, 32 + r));
        run(commands[n]);
        guest_puts("case ");
        guest_put_hex(n);
        guest_puts("\n");
        for (u32 r = 0; r < 32; ++r) {
            guest_put_hex(read_data(r));
            guest_puts("\n");
        }
        for (u32 r = 0; r < 32; ++r) {
            guest_put_hex(read_ctrl(r));
            guest_puts("\n");
        }
    }
    return 0;
}

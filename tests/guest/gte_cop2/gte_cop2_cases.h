/* COP2 sequences shared by the guest program gte_cop2 and the host test that checks its register dumps: the same
 * generator fills all 64 GTE registers for each case, so both sides start from identical register files.
 * Plain C: compiled by the guest cross compiler and by the host. */
#ifndef VEXLAN_TESTS_GUEST_GTE_COP2_CASES_H
#define VEXLAN_TESTS_GUEST_GTE_COP2_CASES_H

/* Command words (the COP2 immediate): every command once, with assorted sf/lm/mx/v/cv, and an undefined one. */
#define GTE_COP2_COMMANDS(X)                                                                                          \
    X(0x0180001) X(0x0080030) X(0x0000030) X(0x1400006) X(0x0170000C) X(0x0190010) X(0x0180011) X(0x04A6012)          \
    X(0x04DC012) X(0x0E80413) X(0x1280414) X(0x0F80416) X(0x108041B) X(0x138041C) X(0x0C8041E) X(0x0D80420)          \
    X(0x0A00428) X(0x0680029) X(0x0F8002A) X(0x158002D) X(0x168002E) X(0x190003D) X(0x1A8003E) X(0x118043F)          \
    X(0x0000040)

#define GTE_COP2_CASE_COUNT 25u

/* The register file of case n: register r (0-31 data, 32-63 control) before the command. Values mix small
 * plausible numbers with extremes so that saturation and flag paths are reached. */
static inline unsigned gte_cop2_input(unsigned n, unsigned r) {
    unsigned x = 0x9E3779B9u * (n + 1u) ^ 0x85EBCA6Bu * (r + 1u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    switch ((x >> 28) & 7u) {
    case 0: return 0x7FFF7FFFu;
    case 1: return x & 0x00000FFFu;
    case 2: return x & 0x0FFF0FFFu;
    case 3: return (x & 0x000003FFu) | 0xFFFF8000u;
    default: return x;
    }
}

#endif

/* A generated-code unit in miniature: includes the helper header as generated C does and exports thin wrappers so
 * the C++ test can drive the unit-local inline copies. Warnings are errors here, as in generated code builds. */
#pragma GCC diagnostic error "-Wall"
#pragma GCC diagnostic error "-Wextra"
#include "runtime/exec/psx_gen_helpers.h"

uint8_t gen_c_span_byte(CPUState* cpu, uint32_t address) { return psx_native_span_byte(cpu, address); }
uint16_t gen_c_span_half(CPUState* cpu, uint32_t address) { return psx_native_span_half(cpu, address); }
uint32_t gen_c_span_word(CPUState* cpu, uint32_t address) { return psx_native_span_word(cpu, address); }
void gen_c_cpu_charge(uint32_t cycles) { psx_cpu_charge(cycles); }
void gen_c_batch_flush(void) { psx_cyc_batch_flush(); }
void gen_c_bb_defer_end(void) { psx_cyc_bb_defer_end(); }
int gen_c_store_known(CPUState* cpu, uint32_t* known, uint32_t size, uint32_t address, uint32_t value,
                      uint32_t store_pc) {
    uint64_t stores = 0u; /* added to the bus's count as generated code does at its next save */
    int landed = size == 4 ? psx_gen_store_word(cpu, known, &stores, address, value, store_pc)
               : size == 2 ? psx_gen_store_half(cpu, known, &stores, address, value, store_pc)
                           : psx_gen_store_byte(cpu, known, &stores, address, value, store_pc);
    g_guest_store_count += stores;
    return landed;
}
int gen_c_store(CPUState* cpu, uint32_t size, uint32_t address, uint32_t value, uint32_t store_pc) {
    uint32_t known = 0u;
    return gen_c_store_known(cpu, &known, size, address, value, store_pc);
}
int64_t gen_c_span_offset_known(uint32_t* known, uint32_t address, uint32_t size) {
    return psx_gen_span_offset(known, address, size);
}
int64_t gen_c_ram_offset_known(uint32_t* known, uint32_t address) { return psx_gen_ram_offset(known, address); }
/* The ROM read as generated BIOS code makes it: the ROM image's bytes when the ROM takes it, else -1. */
int64_t gen_c_rom_read_known(uint32_t* known, uint32_t address, uint32_t size, uint32_t* value) {
    int64_t off = psx_gen_rom_offset(known, address);
    if (off >= 0)
        *value = size == 4 ? psx_gen_rom_word(off) : size == 2 ? psx_gen_rom_half(off) : psx_gen_rom_byte(off);
    return off;
}
uint32_t gen_c_charge_fast_known(uint32_t* known, uint32_t cycles) { return psx_gen_charge_fast(known, cycles); }
uint32_t gen_c_charge_block(uint32_t* known, uint64_t* left, uint64_t* limit, uint32_t cycles) {
    return psx_gen_charge_block(known, left, limit, cycles);
}
int gen_c_check_idle_known(const CPUState* cpu, uint32_t* known) { return psx_gen_check_idle(cpu, known); }
int gen_c_check_idle_local(const CPUState* cpu, uint32_t* known, uint64_t* grant) {
    return psx_gen_check_idle_local(cpu, known, grant);
}
void gen_c_grant_write_back(uint64_t grant) { psx_gen_grant_write_back(grant); }
int gen_c_pgxp_on(uint32_t* known) { return psx_gen_pgxp_on(known); }
int gen_c_muldiv_set_fast(CPUState* cpu, uint32_t latency) {
    return psx_gen_muldiv_set_fast(cpu, psx_cycle_count, latency);
}
int gen_c_muldiv_stall_fast(CPUState* cpu) {
    uint64_t clock = psx_cycle_count;
    int done = psx_gen_muldiv_stall_fast(cpu, &clock);
    psx_cycle_count = clock;
    return done;
}
int gen_c_muldiv_set_known(CPUState* cpu, uint32_t* known, uint32_t latency) {
    return psx_gen_muldiv_set_known(cpu, known, psx_cycle_count, latency);
}
int gen_c_muldiv_stall_known(CPUState* cpu, const uint32_t* known) {
    uint64_t clock = psx_cycle_count;
    int done = psx_gen_muldiv_stall_known(cpu, known, &clock);
    psx_cycle_count = clock;
    return done;
}
int gen_c_gte_wait(const CPUState* cpu, uint64_t* now, uint32_t ahead) { return psx_gen_gte_wait(cpu, now, ahead); }
int gen_c_gte_wait_known(const CPUState* cpu, uint32_t* known, uint64_t* now, uint32_t ahead) {
    return psx_gen_gte_wait_known(cpu, known, now, ahead);
}
int gen_c_direct_callable(uint32_t known, uint32_t lo, uint32_t hi, uint32_t own_lo, uint32_t own_hi) {
    return psx_gen_direct_callable(known, lo, hi, own_lo, own_hi);
}
int gen_c_direct_back_clean(uint32_t* known, uint32_t* carried, uint32_t own_lo, uint32_t own_hi) {
    return psx_gen_direct_back_clean(known, carried, own_lo, own_hi);
}
void gen_c_back_hand(uint32_t known, uint64_t limit, uint64_t* grant, uint64_t out[2]) {
    const PsxGenBack back = psx_gen_back_hand(known, limit, grant);
    out[0] = back.lim;
    out[1] = back.rest;
}
void gen_c_back_take(const uint64_t in[2], uint32_t* known, uint64_t* left, uint64_t* limit, uint64_t* grant) {
    const PsxGenBack back = {in[0], in[1]};
    psx_gen_back_take(back, known, left, limit, grant);
}
void gen_c_back_carry(const uint64_t in[2]) {
    const PsxGenBack back = {in[0], in[1]};
    psx_gen_back_carry(back);
}
long gen_c_stdc_version(void) { return __STDC_VERSION__; }

// Cost of the interrupt check that generated code passes at every block exit, on its fast paths.
#include <benchmark/benchmark.h>

#include "runtime/bus/interrupts.h"
#include "runtime/bus/memory.h"
#include "runtime/psx_cycles.h"
#include "runtime/timers.h"

namespace {

struct Machine {
    CPUState ctx{};
    Machine() {
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        i_stat = i_mask = 0;
        ctx.read_word = psx_read_word;
        ctx.write_word = psx_write_word;
        ctx.load_delay_reg = 32;
        ctx.cop0[12] = PSX_SR_IEC | PSX_SR_IM_HW;
        psx_advance_cycles(1);  // first commit walks the devices; the deadline then lies ahead
    }
};

// Nothing pending: the idle fast path.
void BM_check_interrupts_at_nothing_pending(benchmark::State& state) {
    Machine m;
    uint32_t resume = 0x80010000u;
    for (auto _ : state) {
        psx_check_interrupts_at(&m.ctx, resume);
        resume ^= 8;
    }
}
BENCHMARK(BM_check_interrupts_at_nothing_pending);

// A line pending with interrupts disabled in SR: the masked fast path.
void BM_check_interrupts_at_masked(benchmark::State& state) {
    Machine m;
    m.ctx.cop0[12] = PSX_SR_IM_HW;
    i_mask = 1;
    i_stat = 1;
    for (auto _ : state) psx_check_interrupts_at(&m.ctx, 0x80010000u);
    i_stat = i_mask = 0;
}
BENCHMARK(BM_check_interrupts_at_masked);

}  // namespace

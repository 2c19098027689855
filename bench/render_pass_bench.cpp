// One render transaction: checkpoint (2 MiB of RAM and the devices), the guest's render function re-run in the
// interpreter (200 flat triangles to GP0, about 1,200 instructions), the image kept, and the rollback. The goal is
// well under one frame (16.7 ms at 60 Hz).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_support.h"
#include "hw/gpu/gpu.h"
#include "render/render_pass.h"
#include "runtime/bus/memory.h"
#include "runtime/cpu/cpu_state.h"

namespace {

constexpr uint32_t kRender = 0x80030000u;
// 200 small triangles: a counted loop of four GP0 stores.
constexpr uint32_t kRenderCode[] = {
    0x3C081F80u, 0x35081810u,               // t0 = GP0
    0x240900C8u,                            // t1 = 200
    0x3C0A2000u, 0x354A00F8u,               // t2 = flat triangle, red
    0x3C0B0010u, 0x356B0010u,               // t3 = (16, 16)
    0x3C0C0010u, 0x358C0040u,               // t4 = (64, 16)
    0x3C0D0040u, 0x35AD0020u,               // t5 = (32, 64)
    0xAD0A0000u, 0xAD0B0000u, 0xAD0C0000u, 0xAD0D0000u,  // loop: the command and its three vertices
    0x2529FFFFu, 0x1520FFFAu, 0x00000000u,  // t1 -= 1; bne t1, zero, loop
    0x03E00008u, 0x00000000u,               // jr ra
};
constexpr uint32_t kStop = kRender + sizeof kRenderCode;

int rerun(CPUState* cpu, void*, uint32_t) {
    cpu->gpr[31] = kStop;
    return psx_mod_run_guest_span(cpu, kRender, kStop);
}

void BM_render_transaction(benchmark::State& state) {
    bench::boot_bus();
    gr_set_backend(0);
    gpu_init();
    render_pass_reset_session();
    for (uint32_t i = 0; i < sizeof kRenderCode / 4; ++i) psx_write_word(kRender + 4 * i, kRenderCode[i]);
    psx_write_word(0x1F801810u, 0xE3000000u);
    psx_write_word(0x1F801810u, 0xE4000000u | (239u << 10) | 319u);
    CPUState cpu{};
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    cpu.load_delay_reg = 32;
    cpu.read_fudge = 32;
    cpu.gpr[29] = 0x801FFF00u;
    const RenderPassRequest request{16u, 0x8000u, 0, 0, 320, 240};
    int64_t committed = 0;
    for (auto _ : state) committed += render_transaction(&cpu, &request, rerun, nullptr, RENDER_PASS_KIND_INBETWEEN);
    if (committed != state.iterations()) state.SkipWithError("a transaction did not commit");
    RenderPassStats stats;
    render_pass_get_stats(&stats);
    state.counters["pass_ms"] = stats.avg_pass_ms;
    state.counters["guest_cycles"] = static_cast<double>(stats.guest_cycles_last);
}
BENCHMARK(BM_render_transaction)->Unit(benchmark::kMillisecond);

}  // namespace

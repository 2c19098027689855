// Host time to boot the built-in BIOS, measured from bringing the machine up (the BIOS file read, the devices reset,
// the backend activated) to the dispatch of the shell's entry, and to the first guest TTY line (a program that prints
// one line and exits at once), side-loaded or booted from a disc image the benchmark builds (the drive at real
// speed). The TTY echo goes to /dev/null while the benchmark runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/ps1_exe_parser.h"
#include "tools/disc_image.h"
#include "hw/cdrom/cdrom.h"
#include "runtime/bios/bios_registry.h"
#include "runtime/exec/dispatch.h"
#include "runtime/scheduler.h"
#include "bench/bench_support.h"
#include "hw/machine_boot.h"

extern "C" void (*g_openbios_exit_hook)(CPUState* cpu, uint32_t status);

namespace {

CPUState g_cpu;

int leave_at_shell(CPUState*, uint32_t phys) {
    if (phys == psx_bios_image.shell_entry_phys) psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0);
    return 0;
}

void leave_at_exit(CPUState*, uint32_t) { psx_scheduler_escape(PSX_SCHED_ESCAPE_LEAVE, 0, 0); }

void boot_or_die() {
    std::string error = psx_run_boot(g_cpu, VEXLAN_DEFAULT_BIOS);
    if (!error.empty()) {
        std::fprintf(stderr, "boot_bench: %s\n", error.c_str());
        std::exit(1);
    }
}

void BM_boot_to_shell_entry(benchmark::State& state) {
    for (auto _ : state) {
        boot_or_die();
        g_psx_bios_hle_hook = leave_at_shell;
        psx_scheduler_run(&g_cpu);
        g_psx_bios_hle_hook = nullptr;
    }
}
BENCHMARK(BM_boot_to_shell_entry)->Unit(benchmark::kMillisecond);

void BM_boot_to_first_tty_line(benchmark::State& state) {
    std::string error;
    auto exe = Vexlan::PS1ExeParser::parse_file(VEXLAN_BOOT_HELLO, error);
    if (!exe) {
        state.SkipWithError((std::string(VEXLAN_BOOT_HELLO) + ": " + error).c_str());
        return;
    }
    bench::QuietStderr quiet;
    g_openbios_exit_hook = leave_at_exit;
    for (auto _ : state) {
        boot_or_die();
        psx_run_side_load(*exe);
        psx_scheduler_run(&g_cpu);
    }
    g_openbios_exit_hook = nullptr;
}
BENCHMARK(BM_boot_to_first_tty_line)->Unit(benchmark::kMillisecond);

void BM_cd_boot_to_first_tty_line(benchmark::State& state) {
    const std::vector<uint8_t> hello = bench::read_file(VEXLAN_BOOT_HELLO);
    if (hello.empty()) {
        state.SkipWithError(VEXLAN_BOOT_HELLO ": cannot be read");
        return;
    }
    const std::string cnf = "BOOT = cdrom:\\HELLO.EXE;1\r\n";
    const auto disc = bench::temp_dir("boot_bench") / "hello.iso";
    bench::write_file(disc, disc_image::build_iso({{"SYSTEM.CNF", {cnf.begin(), cnf.end()}},
                                                          {"HELLO.EXE", hello}},
                                                         "BOOTBENCH"));
    bench::QuietStderr quiet;
    g_openbios_exit_hook = leave_at_exit;
    for (auto _ : state) {
        boot_or_die();
        cdrom_init(disc.c_str());
        psx_scheduler_run(&g_cpu);
    }
    g_openbios_exit_hook = nullptr;
    std::filesystem::remove_all(disc.parent_path());
}
BENCHMARK(BM_cd_boot_to_first_tty_line)->Unit(benchmark::kMillisecond);

}  // namespace

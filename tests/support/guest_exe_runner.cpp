// Runs a small guest program in the interpreter.
#include "guest_exe_runner.h"

#include <cstring>
#include <sstream>

#include "bus_fixture.h"
#include "base/ps1_exe_parser.h"
#include "runtime/bus/memory.h"
#include "runtime/exec/dirty_ram_exec.h"
#include "runtime/exec/exec_services.h"

namespace vexlan_test {

GuestRun run_guest_exe(const std::filesystem::path& path) {
    GuestRun run;
    std::string error;
    auto exe = Vexlan::PS1ExeParser::parse_file(path, error);
    if (!exe) {
        run.error = path.string() + ": " + error;
        return run;
    }
    boot_bus();
    const uint32_t load = exe->header.load_address & g_psx_ram_mask;
    if (load + exe->payload.size() > g_psx_ram_size) {
        run.error = path.string() + ": payload does not fit in RAM";
        return run;
    }
    std::memcpy(g_psx_ram + load, exe->payload.data(), exe->payload.size());

    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    cpu.read_word = psx_read_word;
    cpu.write_word = psx_write_word;
    cpu.read_half = psx_read_half;
    cpu.write_half = psx_write_half;
    cpu.read_byte = psx_read_byte;
    cpu.write_byte = psx_write_byte;
    cpu.load_delay_reg = 32;
    cpu.read_fudge = 32;
    cpu.gpr[28] = exe->header.initial_gp;
    cpu.gpr[29] = exe->header.stack_base ? exe->header.stack_base + exe->header.stack_offset : 0x801FFF00u;
    uint32_t pc = exe->header.entry_pc;

    const int32_t saved_precise = g_precise_mode;
    g_precise_mode = 1;  // calls are followed inside the interpreter
    for (uint64_t steps = 0; steps < 50000000u; ++steps) {
        if ((pc & 0x1FFFFFFFu) == 0xA0u) {
            const uint32_t fn = cpu.gpr[9];
            if (fn == 0x06) {
                run.exit_code = static_cast<int>(cpu.gpr[4]);
                break;
            }
            if (fn != 0x3C) {
                run.error = "unexpected BIOS call A(" + std::to_string(fn) + ")";
                break;
            }
            run.tty += static_cast<char>(cpu.gpr[4]);
            pc = cpu.gpr[31];
            continue;
        }
        uint32_t next = pc + 4;
        const uint32_t w = psx_read_word(pc);
        const int32_t r = exec_one_fetched(&cpu, pc, w, &next);
        if (g_unsupported_seen) {
            std::ostringstream s;
            s << "unsupported instruction 0x" << std::hex << g_unsupported_insn << " at 0x" << g_unsupported_pc << " ("
              << (g_unsupported_reason ? g_unsupported_reason : "?") << ")";
            run.error = s.str();
            g_unsupported_seen = 0;
            break;
        }
        pc = r ? cpu.pc : next;
    }
    g_precise_mode = saved_precise;
    dirty_ram_ld_delay_discard();
    run.cpu = cpu;
    if (run.error.empty() && run.exit_code < 0) run.error = "the program did not exit";
    return run;
}

}  // namespace vexlan_test

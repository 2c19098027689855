// Runs of the guest programs that several differential tests compare (interp_fast_equivalence in tests/runtime,
// mips2c_diff and translated_game in tests/tools): each run happens once per build and is kept under
// <build>/tests/guest_runs for the other tests that ask for the same run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexlan_test {

struct GuestProgramRun {
    int status = -1;           // the runner's exit status; -1 when it did not exit normally
    std::string output;        // stdout and stderr together: TTY lines, statistics, the register dump
    std::vector<uint8_t> ram;  // the RAM at the end; empty when the runner wrote no dump
};

// Runs the guest program `program` (its name in guest_dir()) in `runner` (psx_run or a translated runner) for at most
// `max_frames` frames with --stats, --dump-regs and a RAM dump, the interpreter's exact path forced or not. A run is
// deterministic, so a kept result is answered while the command, the runner, the program's EXE, the BIOS image and
// the PSX_ environment are those it was made with; anything else runs again.
GuestProgramRun run_guest_program(const std::string& runner, const std::string& program, uint32_t max_frames,
                                  bool exact);

}  // namespace vexlan_test

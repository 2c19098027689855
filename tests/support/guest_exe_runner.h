// Runs a small guest program in the interpreter, for tests that watch what its instructions leave behind.
#pragma once
#include <filesystem>
#include <string>

#include "runtime/cpu/cpu_state.h"

namespace vexlan_test {

struct GuestRun {
    std::string tty;
    int exit_code = -1;
    std::string error;
    CPUState cpu{};  // the registers when the program exited
};

// Boots the bus, loads the PS-X EXE and runs it instruction by instruction until it exits; the BIOS A-vector calls it
// makes (putchar, exit) are served here.
GuestRun run_guest_exe(const std::filesystem::path& path);

}  // namespace vexlan_test

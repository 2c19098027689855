// Runs the headless runner as a child process for the tests of the built-in BIOS.
#pragma once
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace vexlan_test {

// env: "NAME=value ..." put before the command, or empty.
inline CommandResult run_psx_run(const std::string& args, const std::string& env = "") {
    return run_command(env + " " + std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run " + args + " 2>&1");
}

inline std::string guest_exe(const char* name) { return (guest_dir() / name).string(); }

// The two ways a guest program runs: interpreted by the headless runner, and as its translated executable (the
// runner with the program's code translated and linked in). Both take the runner's options and the program's EXE.
inline std::vector<std::string> guest_runners(const std::string& program) {
    return {std::string(VEXLAN_BINARY_DIR) + "/bios/psx_run",
            std::string(VEXLAN_BINARY_DIR) + "/tests/guest/translated/translated_" + program};
}

// The guest's console lines only, without the "tty: " prefix.
inline std::string tty_text(const std::string& output) {
    std::istringstream in(output);
    std::string line, text;
    while (std::getline(in, line))
        if (line.rfind("tty: ", 0) == 0) text += line.substr(5) + "\n";
    return text;
}

}  // namespace vexlan_test

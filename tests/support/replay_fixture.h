// Sessions that replay a stretch of a deterministic guest (save-state and rewind loads): the guest's "round" lines
// from the captured output, the check that exactly one stretch was replayed identically, and a session set up to
// run a guest program on the built-in BIOS from a test folder.
#pragma once
#include <string>
#include <vector>

#include "host/host_startup.h"

namespace vexlan_test {

// The lines "round N sum S t2 T" the busy_frames guest prints, without the TTY prefix.
std::vector<std::string> guest_round_lines(const std::string& output);

// "" when the lines are the rounds 0..rounds-1 with one stretch repeated right after itself, line for line
// (sums and timer values included); else what is wrong.
std::string replay_problem(const std::vector<std::string>& lines, size_t rounds);

// A session of the guest program tests/guest/<name>.exe with the executable's folder and writable state in dir.
HostStartupState guest_session(const std::string& dir, const char* guest_name);

// Runs the session headless in-process with standard output and error captured.
struct CapturedSession {
    int status = 0;
    std::string out, err;
};
CapturedSession run_headless_session(HostStartupState& st);

}  // namespace vexlan_test

// Where the running program's executable is, as the kernel reports it (/proc/self/exe, links resolved).
#pragma once
#include <string>

// The executable's absolute path; empty when it cannot be read.
std::string running_executable_path();
// The folder that holds it, without a trailing slash ("/" for the root); empty when the path cannot be read.
std::string running_executable_dir();

// Files the frontend rewrites are published whole: written beside the target, flushed, then renamed over it.
#pragma once
#include <string>

// true when the file now holds exactly text; on failure the old file is untouched and no temporary stays behind.
bool psx_atomic_write_file(const std::string& path, const std::string& text);

// The first directory, from start (its directory when start is a file) upward, that holds an entry named relative;
// empty when none does.
std::string find_upward(const std::string& start, const std::string& relative);
// The absolute path of an existing entry a configuration value names: a rooted value as it is; a relative one beside
// the executable, else in the first directory above it that holds it. Empty when not found.
std::string resolve_existing_runtime_path(const std::string& value, const std::string& exe_dir);

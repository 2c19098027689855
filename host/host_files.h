// Files the frontend rewrites are published whole: written beside the target, flushed, then renamed over it.
#pragma once
#include <string>

// true when the file now holds exactly text; on failure the old file is untouched and no temporary stays behind.
bool psx_atomic_write_file(const std::string& path, const std::string& text);

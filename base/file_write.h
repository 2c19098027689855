// Files published whole: written to a temporary beside the target, flushed to disk, then renamed over it, so a reader
// or a crash sees the old file or the new one and never a part of either.
#pragma once
#include <string>

// true when the file now holds exactly text; on failure the old file is untouched and no temporary stays behind.
// The temporary is <path>.<pid>.tmp; error (may be null) gets "destination has no filename", "temporary write failed"
// or the rename's system text.
bool psx_atomic_write_file(const std::string& path, const std::string& text, std::string* error = nullptr);

// Where the frontend finds its files: the executable directory, configuration paths, remembered disc and BIOS paths.
// Files it rewrites are published whole (base/file_write.h).
#pragma once
#include <string>

#include "base/file_write.h"


// The first directory, from start (its directory when start is a file) upward, that holds an entry named relative;
// empty when none does.
std::string find_upward(const std::string& start, const std::string& relative);
// The absolute path of an existing entry a configuration value names: a rooted value as it is; a relative one beside
// the executable, else in the first directory above it that holds it. Empty when not found.
std::string resolve_existing_runtime_path(const std::string& value, const std::string& exe_dir);

// The directory of the running program: the AppImage's folder when APPIMAGE is set, else the parent of argv0 made
// absolute; "." as the last resort.
std::string exe_dir_from_argv(const char* argv0);
// The file `name` in the executable directory.
std::string sidecar_cfg_path(const char* argv0, const std::string& name);
// path made absolute, a relative one taken from the executable directory; empty stays empty.
std::string anchor_on_exe_dir(const char* argv0, const std::string& path);
// A disc path read from disc.cfg or settings.toml: taken from base when relative, then the image to mount for it
// (a .bin with a usable .cue beside it becomes the .cue). Empty for an empty stored path.
std::string resolve_persisted_disc_path(const std::string& stored, const std::string& base);
// A remembered-path file (disc.cfg, bios.cfg) beside the executable: one path and a line feed. The reader takes the
// first line, anchored on the executable directory; empty when the file is missing or its first line is empty. The
// writer stores the path relative to the executable directory when it lies inside it, and publishes the file whole.
std::string read_cached_path(const char* argv0, const std::string& name);
void write_cached_path(const char* argv0, const std::string& name, const std::string& value);

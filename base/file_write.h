// Files published whole: written to a temporary beside the target, flushed to disk, renamed over it, and the folder
// flushed too, so a reader, a crash or a power cut sees the old file or the new one and never a part of either.
#pragma once
#include <cstddef>
#include <string>

// true when the file now holds exactly the bytes; on failure the old file is untouched and no temporary stays behind.
// A symbolic link is followed and its target rewritten (the link stays a link); a file that exists keeps its
// permission bits, a new one gets the process's default. The temporary is <target>.<pid>.<n>.tmp in the target's
// folder. error (may be null) gets "destination has no filename", "temporary write failed", the rename's system text
// or "folder sync failed: <system text>" (the new file is in place, but may not survive a power cut).
bool psx_atomic_write_bytes(const std::string& path, const void* data, std::size_t length,
                            std::string* error = nullptr);
bool psx_atomic_write_file(const std::string& path, const std::string& text, std::string* error = nullptr);

// A new file, published whole and never over an existing one: false with "file exists" when path is taken (that
// file is left as it was), otherwise as psx_atomic_write_bytes.
bool psx_create_file_whole(const std::string& path, const void* data, std::size_t length,
                           std::string* error = nullptr);

// The file a write to path lands in: path with every symbolic link on its last component followed (a dangling link
// gives the path it points at). Folders on the way are left as they are.
std::string psx_write_target(const std::string& path);

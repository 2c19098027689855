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

// As psx_atomic_write_bytes for a file only its owner may read (a sign-in secret): the temporary is created 0600 and
// the file ends 0600 whatever it was before.
bool psx_atomic_write_private(const std::string& path, const std::string& text, std::string* error = nullptr);

// Publishes a temporary that something else wrote (a decoder, a stream) over path the same way: flushed to disk,
// renamed, the folder flushed; temp must be in path's folder. On failure temp is removed and path left as it was.
bool psx_publish_temporary(const std::string& temp, const std::string& path, std::string* error = nullptr);

// A new file, published whole and never over an existing one: false with "file exists" when path is taken (that
// file is left as it was), otherwise as psx_atomic_write_bytes.
bool psx_create_file_whole(const std::string& path, const void* data, std::size_t length,
                           std::string* error = nullptr);

// The file a write to path lands in: path with every symbolic link on its last component followed (a dangling link
// gives the path it points at). Folders on the way are left as they are.
std::string psx_write_target(const std::string& path);

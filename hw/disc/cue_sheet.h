// Cue sheets: the text file that says which BIN files make up a disc image and where each track and index lies.
// The parser is lenient: it reads FILE, TRACK, INDEX, PREGAP and POSTGAP, ignores every other line and reports no
// syntax error; callers judge the result with usable() and the lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace VexlanV4 {

struct CueFileRef {
    std::string command;          // the line's command word, upper-cased: FILE, or CDTEXTFILE for a side file
    std::string name;             // as written in the sheet (quotes removed, case and backslashes kept)
    std::filesystem::path path;   // resolved on disk
    bool is_binary = false;       // type BINARY, any case
    bool exists = false;          // path exists and is not a directory at parse time
};

// Positions and lengths are in frames (2352-byte sectors) from the start of the track's file.
struct CueTrackRef {
    int32_t number = 0;
    bool is_audio = false;
    std::size_t file_index = 0;   // the FILE in force when INDEX 01 was read
    int32_t index1 = 0;
    int32_t index0 = 0;
    bool has_index0 = false;
    int32_t pregap = 0;           // sectors the file does not hold, inserted before INDEX 01
    int32_t postgap = 0;
    int32_t sector_size = 0;      // 2352 for audio; 2048/2336/2352 from the data type, 0 when unknown
};

struct CueSheet {
    bool ok = false;              // the sheet file could be opened
    std::vector<CueFileRef> files;       // FILE lines: the data of the tracks
    std::vector<CueFileRef> side_files;  // CDTEXTFILE and other *FILE lines: recorded, not part of the disc's data
    std::vector<CueTrackRef> tracks;

    // Opened, names at least one file, and every file is BINARY and exists.
    bool usable() const;
    bool has_non_binary_file() const;
    // File of the first data track whose file index is valid; 0 when there is none.
    std::size_t data_file_index() const;
};

CueSheet parse_cue_sheet(const std::filesystem::path& path);
// The path to use for a file named in a sheet: backslashes become slashes, relative names join the sheet's
// directory, and a missing file is looked up again by its last component ignoring ASCII case.
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& sheet_dir, const std::string& name);
// The extension (dot included) of the path's last component equals `extension` ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* extension);

}  // namespace VexlanV4

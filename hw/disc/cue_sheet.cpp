#include "hw/disc/cue_sheet.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

namespace VexlanV4 {
namespace {

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool equal_ci(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); i++) {
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    }
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The whitespace-delimited word starting at or after `from`; empty when there is none. `end` gets the position
// just past it.
std::string next_word(const std::string& text, std::size_t from, std::size_t* end) {
    std::size_t begin = from;
    while (begin < text.size() && is_blank(text[begin])) begin++;
    std::size_t stop = begin;
    while (stop < text.size() && !is_blank(text[stop])) stop++;
    if (end) *end = stop;
    return text.substr(begin, stop - begin);
}

// m:s:f in 75-frame seconds. Parts are not range-checked, but a sum beyond 32 bits saturates instead of wrapping.
int32_t msf_frames(int m, int s, int f) {
    int64_t frames = (int64_t(m) * 60 + s) * 75 + f;
    if (frames > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (frames < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(frames);
}

bool exists_not_directory(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec) return false;
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

// Splits on line feeds and carriage returns alike, so CRLF, LF and CR-only sheets all read line by line.
std::vector<std::string> read_lines(std::ifstream& in) {
    std::vector<std::string> lines;
    std::string line;
    char c;
    while (in.get(c)) {
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

bool CueSheet::usable() const {
    if (!ok || files.empty()) return false;
    for (const CueFileRef& file : files) {
        if (!file.is_binary || !file.exists) return false;
    }
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& file : files) {
        if (!file.is_binary) return true;
    }
    return false;
}

std::size_t CueSheet::data_file_index() const {
    for (const CueTrackRef& track : tracks) {
        if (!track.is_audio && track.file_index < files.size()) return track.file_index;
    }
    return 0;
}

std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& sheet_dir, const std::string& name) {
    std::string slashed = name;
    for (char& c : slashed) {
        if (c == '\\') c = '/';
    }
    std::filesystem::path relative(slashed);
    std::filesystem::path candidate = relative.has_root_directory() ? relative : sheet_dir / relative;
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && !ec) return candidate;

    std::filesystem::path parent = candidate.parent_path();
    ec.clear();
    if (!std::filesystem::is_directory(parent, ec) || ec) return candidate;
    std::string wanted = candidate.filename().string();
    std::filesystem::directory_iterator it(parent, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (equal_ci(it->path().filename().string(), wanted)) return it->path();
    }
    return candidate;
}

bool path_has_extension_ci(const std::filesystem::path& path, const char* extension) {
    return equal_ci(path.filename().extension().string(), extension);
}

CueSheet parse_cue_sheet(const std::filesystem::path& path) {
    CueSheet sheet;
    std::ifstream in(path, std::ios::binary);
    if (!in) return sheet;
    sheet.ok = true;
    const std::filesystem::path sheet_dir = path.parent_path();

    int32_t current_track = -1;  // a TRACK whose INDEX 01 has not been read yet
    int32_t pending_index0 = 0;
    bool has_pending_index0 = false;
    int32_t pending_pregap = 0;
    bool track_audio = false;
    int32_t track_sector_size = 0;
    int32_t postgap_target = -1;  // number of the last completed track while a POSTGAP may still apply

    auto reset_track_state = [&] {
        pending_index0 = 0;
        has_pending_index0 = false;
        pending_pregap = 0;
        postgap_target = -1;
    };

    for (const std::string& line : read_lines(in)) {
        std::string upper = line;
        for (char& c : upper) c = ascii_upper(c);

        // A file line is one whose command word is FILE or ends in it (CDTEXTFILE); a title or comment that merely
        // contains the letters ("Profile") must not end the current track. Only FILE lines hold track data: the
        // others (CD-TEXT) are recorded beside them and leave the tracks alone.
        std::size_t command_end = 0;
        std::string command = next_word(upper, 0, &command_end);
        if (command.size() >= 4 && command.compare(command.size() - 4, 4, "FILE") == 0) {
            std::size_t after = command_end;
            std::string name;
            std::size_t type_from = std::string::npos;
            std::size_t open_quote = line.find('"', after);
            if (open_quote != std::string::npos) {
                std::size_t close_quote = line.find('"', open_quote + 1);
                if (close_quote != std::string::npos && close_quote > open_quote + 1) {
                    name = line.substr(open_quote + 1, close_quote - open_quote - 1);
                    type_from = close_quote + 1;
                }
            } else {
                name = next_word(line, after, nullptr);
                if (!name.empty()) type_from = line.find(name, after) + name.size();
            }
            const bool data_file = command == "FILE";
            if (!name.empty()) {
                CueFileRef file;
                file.command = command;
                file.name = name;
                file.is_binary = equal_ci(next_word(line, type_from, nullptr), "BINARY");
                file.path = resolve_cue_relative_file(sheet_dir, name);
                file.exists = exists_not_directory(file.path);
                (data_file ? sheet.files : sheet.side_files).push_back(std::move(file));
            }
            if (data_file) {
                current_track = -1;
                reset_track_state();
            }
            continue;
        }

        int number = 0, m = 0, s = 0, f = 0;
        char type[32] = {};
        if (std::sscanf(upper.c_str(), " TRACK %d %31s", &number, type) == 2) {
            current_track = number;
            track_audio = std::strstr(type, "AUDIO") != nullptr;
            track_sector_size = 0;
            if (track_audio) {
                track_sector_size = 2352;
            } else if (const char* slash = std::strchr(type, '/')) {
                int size = std::atoi(slash + 1);
                if (size == 2048 || size == 2336 || size == 2352) track_sector_size = size;
            }
            reset_track_state();
        } else if (std::sscanf(upper.c_str(), " PREGAP %d:%d:%d", &m, &s, &f) == 3) {
            if (current_track > 0) pending_pregap = msf_frames(m, s, f);
        } else if (std::sscanf(upper.c_str(), " POSTGAP %d:%d:%d", &m, &s, &f) == 3) {
            if (postgap_target >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == postgap_target) {
                sheet.tracks.back().postgap = msf_frames(m, s, f);
            }
        } else if (std::sscanf(upper.c_str(), " INDEX %d %d:%d:%d", &number, &m, &s, &f) == 4) {
            if (current_track <= 0 || sheet.files.empty()) continue;
            if (number == 0) {
                pending_index0 = msf_frames(m, s, f);
                has_pending_index0 = true;
            } else if (number == 1) {
                CueTrackRef track;
                track.number = current_track;
                track.is_audio = track_audio;
                track.file_index = sheet.files.size() - 1;
                track.index1 = msf_frames(m, s, f);
                track.index0 = pending_index0;
                track.has_index0 = has_pending_index0;
                track.pregap = pending_pregap;
                track.sector_size = track_sector_size;
                sheet.tracks.push_back(track);
                postgap_target = current_track;
                current_track = -1;
            }
        }
    }
    return sheet;
}

}  // namespace VexlanV4

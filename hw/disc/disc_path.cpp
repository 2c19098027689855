#include "hw/disc/disc_path.h"

#include <system_error>
#include <vector>

#include "hw/disc/cue_sheet.h"

namespace VexlanV4 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

bool status_says_present(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

bool same_file_path(const fs::path& a, const fs::path& b) {
    if (status_says_present(a) && status_says_present(b)) {
        std::error_code ec;
        if (fs::equivalent(a, b, ec) && !ec) return true;
    }
    return a.lexically_normal() == b.lexically_normal();
}

fs::path absolute_or_self(const fs::path& path) {
    if (path.has_root_directory()) return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute;
}

bool is_image_extension(const fs::path& path) {
    for (const char* extension : kImageExtensions) {
        if (path_has_extension_ci(path, extension)) return true;
    }
    return false;
}

// Entries of the folder in listing order; a listing error ends the list.
std::vector<fs::path> folder_entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    if (!fs::is_directory(folder, ec) || ec) return entries;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(it->path());
    return entries;
}

fs::path find_sibling_image(const fs::path& sheet) {
    for (const char* extension : kImageExtensions) {
        fs::path candidate = sheet;
        candidate.replace_extension(extension);
        std::error_code ec;
        fs::file_status status = fs::status(candidate, ec);
        if (!ec && fs::exists(status) && !fs::is_directory(status)) return candidate;
    }
    const std::string stem = sheet.stem().string();
    for (const fs::path& entry : folder_entries(sheet.parent_path())) {
        if (entry.stem().string() == stem && is_image_extension(entry)) return entry;
    }
    return {};
}

bool sheet_lists(const CueSheet& sheet, const fs::path& image) {
    if (!sheet.usable()) return false;
    for (const CueFileRef& file : sheet.files) {
        if (same_file_path(file.path, image)) return true;
    }
    return false;
}

fs::path data_file_of(const CueSheet& sheet, const fs::path& fallback) {
    std::size_t index = sheet.data_file_index();
    return index < sheet.files.size() ? sheet.files[index].path : fallback;
}

std::string quoted(const fs::path& path) {
    std::string text(1, '"');
    text += path.filename().string();
    text += '"';
    return text;
}

}  // namespace

DiscPathResolution resolve_disc_path(const fs::path& chosen) {
    DiscPathResolution r;
    r.requested_path = absolute_or_self(chosen);
    r.mount_path = r.data_path = r.requested_path;
    if (r.requested_path.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
        CueSheet sheet = parse_cue_sheet(r.requested_path);
        if (sheet.usable()) {
            r.via_cue = true;
            r.data_path = data_file_of(sheet, r.requested_path);
            return r;
        }
        const CueFileRef* replacement = nullptr;
        std::size_t data_index = sheet.data_file_index();
        if (data_index < sheet.files.size() && sheet.files[data_index].is_binary && sheet.files[data_index].exists) {
            replacement = &sheet.files[data_index];
        }
        for (std::size_t i = 0; !replacement && i < sheet.files.size(); i++) {
            if (sheet.files[i].is_binary && sheet.files[i].exists) replacement = &sheet.files[i];
        }
        fs::path image = replacement ? replacement->path : find_sibling_image(r.requested_path);
        const std::string prefix = "The cue sheet " + quoted(r.requested_path);
        if (!image.empty()) {
            r.mount_path = r.data_path = absolute_or_self(image);
            r.image_fallback = true;
            r.message = prefix + " does not resolve to a usable BINARY payload; falling back to " +
                        quoted(r.mount_path) + ". CD audio tracks described by the cue will not be available.";
            return r;
        }
        if (!sheet.ok) {
            r.message = prefix + " could not be read.";
        } else if (sheet.has_non_binary_file()) {
            r.message = prefix + " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector "
                                 "geometry and cannot be mounted.";
        } else if (sheet.files.empty()) {
            r.message = prefix + " names no FILE.";
        } else {
            r.message = prefix + " references files that are not next to it: ";
            bool first = true;
            for (const CueFileRef& file : sheet.files) {
                if (file.exists) continue;
                r.message += (first ? "\"" : ", \"") + file.name + "\"";
                first = false;
            }
            r.message += ".";
        }
        return r;
    }

    if (!is_image_extension(r.requested_path)) return r;
    fs::path same_name = r.requested_path;
    same_name.replace_extension(".cue");
    fs::path found;
    if (status_says_present(same_name) && sheet_lists(parse_cue_sheet(same_name), r.requested_path)) {
        found = same_name;
    } else {
        for (const fs::path& entry : folder_entries(r.requested_path.parent_path())) {
            if (!path_has_extension_ci(entry, ".cue") || same_file_path(entry, same_name)) continue;
            if (sheet_lists(parse_cue_sheet(entry), r.requested_path)) {
                found = entry;
                break;
            }
        }
    }
    if (found.empty()) return r;
    CueSheet sheet = parse_cue_sheet(found);
    r.mount_path = absolute_or_self(found);
    r.data_path = data_file_of(sheet, r.requested_path);
    r.via_cue = r.cue_preferred = true;
    if (sheet.tracks.size() >= 2) {
        r.message = "Mounting " + quoted(r.mount_path) + " instead of " + quoted(r.requested_path) +
                    " so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    }
    return r;
}

}  // namespace VexlanV4

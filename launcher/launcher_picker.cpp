// The built-in file browser: a folder field, Up and Home, the listing of folders and matching files, the file field,
// and the confirm and Cancel buttons. Used when no desktop file dialog is at hand.
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_ui.h"
#include "launcher/launcher_ui_kit.h"

namespace fs = std::filesystem;

namespace {

struct BuiltinPickerState {
    bool is_open = false;
    int32_t kind = 0;
    char title[96] = "Select file";
    char folder_text[1024] = {};
    char file_text[1024] = {};
    char error_text[256] = {};
    bool confirm_overwrite = false;
    bool focus_file = false;
    std::vector<std::string> patterns;
    std::string filter_label;
    std::function<void(const char*)> on_pick;
};

BuiltinPickerState g_picker;

struct PickerEntry {
    fs::path path;
    bool is_folder;
};

std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only a leading '*' is special: "", "*" and "*.*" take every name, "*<end>" a name ending in <end>; any other pattern
// (and a '*' one whose ending does not fit) takes only the name spelled exactly so. Both sides are lower case.
bool pattern_match(const std::string& pattern, const std::string& name) {
    if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
    if (pattern[0] == '*') {
        const std::string ending = pattern.substr(1);
        if (name.size() >= ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    }
    return name == pattern;
}

std::vector<PickerEntry> list_folder(const fs::path& folder) {
    std::vector<PickerEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) {
        if (!g_picker.error_text[0]) safe_copy(g_picker.error_text, sizeof g_picker.error_text,
                                               "Unable to open this folder.");
        return entries;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        bool folder_entry = false;
        std::error_code status_ec;
        if (it->is_symlink(status_ec) || it->symlink_status(status_ec).type() == fs::file_type::unknown) {
            const fs::file_status st = fs::status(it->path(), status_ec);
            if (status_ec) continue;
            folder_entry = fs::is_directory(st);
        } else {
            folder_entry = it->is_directory(status_ec);
        }
        if (g_picker.kind == 2 && !folder_entry) continue;
        if (!folder_entry && !builtin_picker_matches(it->path().string())) continue;
        entries.push_back({it->path(), folder_entry});
    }
    std::sort(entries.begin(), entries.end(), [](const PickerEntry& a, const PickerEntry& b) {
        if (a.is_folder != b.is_folder) return a.is_folder;
        return lower(a.path.filename().string()) < lower(b.path.filename().string());
    });
    return entries;
}

void set_folder(const std::string& folder) {
    safe_copy(g_picker.folder_text, sizeof g_picker.folder_text, folder.c_str());
    g_picker.file_text[0] = 0;
    g_picker.error_text[0] = 0;
}

void confirm() {
    std::error_code ec;
    if (g_picker.kind == 2) {
        if (fs::is_directory(g_picker.folder_text, ec)) builtin_picker_finish(g_picker.folder_text);
        else safe_copy(g_picker.error_text, sizeof g_picker.error_text, "Open an existing folder first.");
        return;
    }
    if (g_picker.kind == 0) {
        const fs::path file = g_picker.file_text;
        if (g_picker.file_text[0] && fs::is_regular_file(file, ec) && builtin_picker_matches(file.string())) {
            builtin_picker_finish(g_picker.file_text);
        } else if (!g_picker.filter_label.empty()) {
            std::snprintf(g_picker.error_text, sizeof g_picker.error_text, "Select an existing file matching: %s",
                          g_picker.filter_label.c_str());
        } else {
            safe_copy(g_picker.error_text, sizeof g_picker.error_text, "Select an existing file of the right type.");
        }
        return;
    }
    fs::path target = g_picker.file_text;
    if (!g_picker.file_text[0] || target.filename().empty()) {
        safe_copy(g_picker.error_text, sizeof g_picker.error_text, "Type a file name to save as.");
        return;
    }
    if (!target.has_root_directory()) target = fs::path(g_picker.folder_text) / target;
    const fs::path parent = target.parent_path().empty() ? fs::path(g_picker.folder_text) : target.parent_path();
    if (!fs::is_directory(parent, ec)) {
        safe_copy(g_picker.error_text, sizeof g_picker.error_text, "That folder does not exist.");
        return;
    }
    const bool exists = fs::exists(target, ec);
    if (!exists || ec || g_picker.confirm_overwrite) {
        builtin_picker_finish(target.c_str());
        return;
    }
    g_picker.confirm_overwrite = true;
    safe_copy(g_picker.error_text, sizeof g_picker.error_text,
              "That file already exists. Press Overwrite to replace it.");
}

}  // namespace

void open_builtin_picker(LauncherModel* model, PickRequest request) {
    g_picker = BuiltinPickerState();
    g_picker.is_open = true;
    g_picker.kind = request.kind;
    g_picker.patterns = std::move(request.patterns);
    g_picker.filter_label = std::move(request.filter_label);
    g_picker.on_pick = std::move(request.on_pick);
    const char* fallback = request.kind == 2 ? "Select folder" : request.kind == 1 ? "Save file" : "Select file";
    safe_copy(g_picker.title, sizeof g_picker.title, request.title.empty() ? fallback : request.title.c_str());

    std::error_code ec;
    fs::path start;
    const char* appimage = std::getenv("KORVI_APPIMAGE_PATH");
    const char* home = std::getenv("HOME");
    if (!request.start_path.empty() &&
        (fs::is_regular_file(request.start_path, ec) || fs::is_directory(request.start_path, ec)))
        start = request.start_path;
    else if (model && model->rom_path[0] && fs::is_regular_file(model->rom_path, ec))
        start = model->rom_path;
    else if (appimage && fs::exists(fs::path(appimage).parent_path(), ec))
        start = fs::path(appimage).parent_path();
    else if (home && home[0])
        start = home;
    else
        start = fs::current_path(ec);
    if (fs::is_regular_file(start, ec)) {
        if (g_picker.kind != 2) safe_copy(g_picker.file_text, sizeof g_picker.file_text, start.c_str());
        start = start.parent_path();
    }
    if (start.empty() || !fs::is_directory(start, ec)) start = fs::current_path(ec);
    safe_copy(g_picker.folder_text, sizeof g_picker.folder_text, start.c_str());
    g_picker.focus_file = true;
}

namespace {
// Set once a desktop dialog failed to run; the built-in picker then still gets the request.
bool g_native_picker_failed;
}  // namespace

void ui_pick(LauncherModel* model, PickRequest request) {
    const char* builtin = std::getenv("KORVI_UI_BUILTIN_FILE_PICKER");
    if ((builtin && builtin[0] && std::strcmp(builtin, "0") != 0 && std::strcmp(builtin, "false") != 0 &&
         std::strcmp(builtin, "FALSE") != 0) ||
        !launcher_native_file_picker_available()) {
        open_builtin_picker(model, std::move(request));
        return;
    }
    std::vector<const char*> patterns;
    for (const std::string& p : request.patterns) patterns.push_back(p.c_str());
    const char* const* list = patterns.empty() ? nullptr : patterns.data();
    const int count = int(patterns.size());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* label = request.filter_label.empty() ? nullptr : request.filter_label.c_str();
    static char g_pick_buf[512];
    int result = -1;
    if (request.kind == 0) result = launcher_try_pick_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
    else if (request.kind == 1)
        result = launcher_try_pick_save_file(title, list, count, label, g_pick_buf, sizeof g_pick_buf);
    else if (request.kind == 2)
        result = launcher_try_pick_folder_in(title, request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                             g_pick_buf, sizeof g_pick_buf);
    if (result == 1 || result == 0) {
        if (request.on_pick) request.on_pick(result == 1 ? g_pick_buf : nullptr);
        return;
    }
    g_native_picker_failed = true;
    open_builtin_picker(model, std::move(request));
}

bool builtin_picker_is_open() { return g_picker.is_open; }

bool builtin_picker_matches(const std::string& path) {
    if (g_picker.patterns.empty()) return true;
    const std::string name = lower(fs::path(path).filename().string());
    for (const std::string& pattern : g_picker.patterns)
        if (pattern_match(lower(pattern), name)) return true;
    return false;
}

void builtin_picker_finish(const char* path) {
    std::function<void(const char*)> callback = std::move(g_picker.on_pick);
    const std::string chosen = path ? path : "";
    g_picker = BuiltinPickerState();
    if (callback) callback(path ? chosen.c_str() : nullptr);
}

BuiltinPickerView builtin_picker_view() {
    return {g_picker.folder_text, g_picker.file_text, g_picker.error_text, g_picker.title};
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme* th, bool in_popup) {
    ImGui::TextColored(to_imvec(th->accent), "%s", g_picker.title);
    ImGui::TextColored(to_imvec(th->text_muted), "Built-in browser (no desktop file-picker service required)");
    if (!g_picker.filter_label.empty())
        ImGui::TextColored(to_imvec(th->text_muted), "Showing: %s", g_picker.filter_label.c_str());
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    std::error_code ec;
    if (ImGui::InputText("##builtin_picker_directory", g_picker.folder_text, sizeof g_picker.folder_text,
                         ImGuiInputTextFlags_EnterReturnsTrue)) {
        if (fs::is_directory(g_picker.folder_text, ec)) g_picker.error_text[0] = 0;
        else safe_copy(g_picker.error_text, sizeof g_picker.error_text,
                       "That folder does not exist or cannot be opened.");
    }
    if (ImGui::Button("Up", ImVec2(82, 30))) {
        const std::string parent = fs::path(g_picker.folder_text).parent_path().string();
        if (!parent.empty()) set_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) {
        const char* home = std::getenv("HOME");
        if (home) set_folder(home);
    }

    const std::vector<PickerEntry> entries = list_folder(g_picker.folder_text);
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
    std::string clicked_folder;
    for (const PickerEntry& entry : entries) {
        const std::string full = entry.path.string();
        const std::string label = (entry.is_folder ? "[Folder] " : "") + entry.path.filename().string() + "##" + full;
        const bool selected = !entry.is_folder && full == g_picker.file_text;
        if (ImGui::Selectable(label.c_str(), selected)) {
            if (entry.is_folder) clicked_folder = full;
            else safe_copy(g_picker.file_text, sizeof g_picker.file_text, full.c_str());
            g_picker.error_text[0] = 0;
        }
    }
    ImGui::EndChild();
    if (!clicked_folder.empty()) set_folder(clicked_folder);

    if (g_picker.kind != 2) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(g_picker.kind == 1 ? "Save as" : "File");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(-1);
        if (g_picker.focus_file) {
            g_picker.focus_file = false;
            ImGui::SetKeyboardFocusHere();
        }
        if (ImGui::InputText("##builtin_picker_selected", g_picker.file_text, sizeof g_picker.file_text))
            g_picker.confirm_overwrite = false;
    }
    if (g_picker.error_text[0]) ImGui::TextColored(to_imvec(th->warn), "%s", g_picker.error_text);
    ImGui::Dummy(ImVec2(0, 6));
    const char* confirm_label = g_picker.kind == 2   ? "Use this folder"
                                : g_picker.kind == 0 ? "Use selected file"
                                : g_picker.confirm_overwrite ? "Overwrite"
                                                             : "Save here";
    const bool was_open = g_picker.is_open;
    if (ImGui::Button(confirm_label, ImVec2(180, 34))) confirm();
    launcher_ui_note_item("picker_confirm");
    ImGui::SameLine();
    if (ImGui::Button("Cancel", ImVec2(110, 34))) builtin_picker_finish(nullptr);
    launcher_ui_note_item("picker_cancel");
    if (in_popup && was_open && !g_picker.is_open) ImGui::CloseCurrentPopup();
}

PickRequest rom_pick_request(const LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* filter_label, bool embed_in_setup) {
    PickRequest request;
    request.kind = 0;
    request.embed_in_setup = embed_in_setup;
    request.title = title && title[0] ? title : "Select game file";
    for (int i = 0; patterns && i < count; i++)
        if (patterns[i]) request.patterns.push_back(patterns[i]);
    if (filter_label) request.filter_label = filter_label;
    // The picker starts at the game file already chosen, else at the disc hint; only an existing regular file counts.
    auto regular_file = [](const char* path) {
        std::error_code ec;
        return path && path[0] && fs::is_regular_file(fs::path(path), ec);
    };
    const char* hint = std::getenv("KORVI_DISC_HINT");
    if (model && regular_file(model->rom_path)) request.start_path = model->rom_path;
    else if (regular_file(hint)) request.start_path = hint;
    return request;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool embed_in_setup) {
    PickRequest request = rom_pick_request(model, title, patterns, count, filter_label, embed_in_setup);
    request.on_pick = [model](const char* path) {
        if (path) launcher_model_set_rom(model, path);
    };
    ui_pick(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* filter_label,
                  std::function<void(const char*)> on_pick) {
    PickRequest request;
    request.kind = 0;
    if (title) request.title = title;
    request.patterns = std::move(patterns);
    if (filter_label) request.filter_label = filter_label;
    request.on_pick = std::move(on_pick);
    ui_pick(model, std::move(request));
}

void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick) {
    PickRequest request;
    request.kind = 2;
    request.title = title ? title : "";
    request.on_pick = std::move(on_pick);
    ui_pick(model, std::move(request));
}

void lobby_pick_game_rom(LauncherModel* model) {
    static const char* const kDiscImages[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
    char title[64];
    std::snprintf(title, sizeof title, "Select %s", model && model->media_noun ? model->media_noun : "ROM");
    // The PlayStation profile lists its disc images; a console without a list offers every file.
    const bool discs = model && launcher_model_disc_based(model);
    request_rom_picker(model, title, discs ? kDiscImages : nullptr, discs ? int(std::size(kDiscImages)) : 0,
                       discs ? "Disc image (.cue .bin .img .iso .car .chd)" : nullptr, false);
}

std::string launcher_directory_path_url(const std::string& path) {
    const std::string text = fs::path(path).lexically_normal().string();
    std::string url = text.empty() ? "file:///" : text.rfind("//", 0) == 0 ? "file:" : text[0] == '/' ? "file://" : "file:///";
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const bool drive_colon = c == ':' && i == 1 && text.size() > 2 && text[2] == '/';
        if (std::isalnum(c) || std::strchr("-._~/", c) || drive_colon) {
            url += char(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

bool launcher_directory_url(const char* text, std::string* url, std::string* error) {
    url->clear();
    error->clear();
    if (!text || !text[0]) {
        *error = "No folder selected.";
        return false;
    }
    try {
        std::error_code ec;
        const fs::path absolute = fs::absolute(fs::path(text), ec);
        if (ec) {
            *error = ec.message();
            return false;
        }
        const fs::file_status status = fs::status(absolute, ec);
        if (!ec && fs::is_directory(status)) {
            *url = launcher_directory_path_url(absolute.string());
            return true;
        }
        *error = ec ? ec.message() : "The selected folder does not exist.";
        return false;
    } catch (const std::exception& e) {
        url->clear();
        *error = std::string("Invalid folder path: ") + e.what();
        return false;
    }
}

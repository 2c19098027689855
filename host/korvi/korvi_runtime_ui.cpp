#include "host/korvi/korvi_runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <algorithm>

namespace {

constexpr int kSavedFrames = 90, kStatusFrames = 180;
constexpr size_t kMaxDepth = 8, kFolderMax = 191;

struct PageRow {
    const KorviRuntimeUiItem* item;  // null: a folder row
    const char* folder;              // the folder's name, folder_len bytes inside the first item below it
    size_t folder_len;
};

const char* text_or_empty(const char* t) { return t ? t : ""; }

bool path_valid(const char* path) {
    if (!path || !path[0]) return true;
    const size_t n = std::strlen(path);
    return path[0] != '/' && path[n - 1] != '/' && !std::strstr(path, "//");
}

std::string section_of(const char* path) {
    if (!path || !path[0]) return "Settings";
    const char* slash = std::strchr(path, '/');
    return slash ? std::string(path, size_t(slash - path)) : std::string(path);
}

const char* full_path(const char* path) { return path && path[0] ? path : "Settings"; }

bool section_valid(const KorviRuntimeUi* ui) { return ui && ui->section < ui->section_count; }

// The current page's path ("Section" or "Section/Folder/..."), cut at 255 characters.
struct PagePath {
    char text[256];
    size_t len;
};
PagePath page_path(const KorviRuntimeUi* ui) {
    PagePath p;
    const int n = std::snprintf(p.text, sizeof p.text, "%s%s%s", ui->sections[ui->section],
                                ui->folder_path[0] ? "/" : "", ui->folder_path);
    p.len = n < 0 ? 0 : std::min(size_t(n), sizeof p.text - 1);
    return p;
}

// The name of the folder directly below the page that holds path; false when path is not below the page.
bool subfolder_of(const char* path, const PagePath& page, const char** name, size_t* len) {
    if (std::strncmp(path, page.text, page.len) != 0 || path[page.len] != '/' || !path[page.len + 1]) return false;
    *name = path + page.len + 1;
    const char* slash = std::strchr(*name, '/');
    *len = slash ? size_t(slash - *name) : std::strlen(*name);
    return true;
}

// Walks the rows of the current page in table order without allocating (the renderers walk them every frame):
// the items whose path is the page, and one folder row where a folder below the page first appears. visit(index,
// row) returns true to stop the walk; the result is the number of rows visited.
template <typename Visit>
size_t walk_page(const KorviRuntimeUi* ui, Visit visit) {
    if (!section_valid(ui)) return 0;
    const PagePath page = page_path(ui);
    size_t count = 0;
    for (size_t i = 0; i < ui->config.item_count; i++) {
        const KorviRuntimeUiItem* item = &ui->config.items[i];
        if (!path_valid(item->path)) continue;
        const char* path = full_path(item->path);
        PageRow row{item, nullptr, 0};
        if (std::strcmp(path, page.text) != 0) {
            if (!subfolder_of(path, page, &row.folder, &row.folder_len)) continue;
            bool seen = false;
            for (size_t j = 0; j < i && !seen; j++) {
                const char* other;
                size_t len;
                seen = path_valid(ui->config.items[j].path) &&
                       subfolder_of(full_path(ui->config.items[j].path), page, &other, &len) &&
                       len == row.folder_len && !std::strncmp(other, row.folder, len);
            }
            if (seen) continue;
            row.item = nullptr;
        }
        if (visit(count++, row)) return count;
    }
    return count;
}

size_t page_row_count(const KorviRuntimeUi* ui) {
    return walk_page(ui, [](size_t, const PageRow&) { return false; });
}

bool page_row(const KorviRuntimeUi* ui, size_t index, PageRow* out) {
    bool found = false;
    walk_page(ui, [&](size_t k, const PageRow& row) {
        if (k != index) return false;
        *out = row;
        return found = true;
    });
    return found;
}

bool item_enabled(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item) {
    return !ui->config.enabled || ui->config.enabled(ui->config.user, item);
}

void show_status(KorviRuntimeUi* ui, const char* text, int frames) {
    std::snprintf(ui->status, sizeof ui->status, "%s", text_or_empty(text));
    ui->status_frames = ui->status[0] ? frames : 0;
    ui->status_carry = 0.0f;
    ui->confirm_item = nullptr;
}

void select_first_row(KorviRuntimeUi* ui) {
    ui->row = 0;
    if (!(ui->config.skip_disabled & 1u) || !section_valid(ui)) return;
    walk_page(ui, [&](size_t k, const PageRow& row) {
        if (row.item && !item_enabled(ui, row.item)) return false;
        ui->row = k;
        return true;
    });
}

void clear_folders(KorviRuntimeUi* ui) {
    ui->folder_path[0] = 0;
    ui->folder_depth = 0;
}

void set_open(KorviRuntimeUi* ui, int open) {
    if (ui->open == open) return;
    ui->open = open;
    if (ui->config.open_changed) ui->config.open_changed(ui->config.user, open);
}

}  // namespace

extern "C" {

KorviRuntimeUi* korvi_runtime_ui_create(const KorviRuntimeUiConfig* config) {
    if (!config || !config->items || !config->item_count) return nullptr;
    auto* ui = static_cast<KorviRuntimeUi*>(std::calloc(1, sizeof(KorviRuntimeUi)));
    if (!ui) return nullptr;
    ui->config = *config;
    ui->backdrop_dim = 150.0f / 255.0f;
    ui->menu_opacity = 1.0f;
    ui->sections = static_cast<char**>(std::calloc(config->item_count, sizeof(char*)));
    if (!ui->sections) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < config->item_count; i++) {
        if (!path_valid(config->items[i].path)) continue;
        const std::string name = section_of(config->items[i].path);
        bool seen = false;
        for (size_t k = 0; k < ui->section_count; k++) seen |= name == ui->sections[k];
        if (seen) continue;
        char* copy = static_cast<char*>(std::malloc(name.size() + 1));
        if (!copy) continue;  // a name that cannot be allocated is skipped
        std::memcpy(copy, name.c_str(), name.size() + 1);
        ui->sections[ui->section_count++] = copy;
    }
    return ui;
}

void korvi_runtime_ui_destroy(KorviRuntimeUi* ui) {
    if (!ui) return;
    if (ui->open && ui->config.open_changed) ui->config.open_changed(ui->config.user, 0);
    for (size_t i = 0; i < ui->section_count; i++) std::free(ui->sections[i]);
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_choice_labels);
    std::free(ui->owned_choice_values);
    std::free(ui->confirm_texts);
    std::free(ui);
}

int korvi_runtime_ui_is_open(const KorviRuntimeUi* ui) { return ui && ui->open ? 1 : 0; }

void korvi_runtime_ui_open(KorviRuntimeUi* ui) {
    if (!ui) return;
    clear_folders(ui);
    ui->in_section = 0;
    ui->row = 0;
    set_open(ui, 1);
}

void korvi_runtime_ui_close(KorviRuntimeUi* ui) {
    if (!ui) return;
    ui->text_editing = 0;
    if (ui->confirm_item) {
        ui->confirm_item = nullptr;
        ui->status[0] = 0;
        ui->status_frames = 0;
    }
    if (!ui->open) return;
    ui->in_section = 0;
    clear_folders(ui);
    set_open(ui, 0);
}

int korvi_runtime_ui_open_section(KorviRuntimeUi* ui, const char* name) {
    if (!ui || !name) return 0;
    for (size_t i = 0; i < ui->section_count; i++)
        if (!std::strcmp(ui->sections[i], name)) {
            korvi_runtime_ui_open(ui);
            korvi_runtime_ui_enter_section(ui, i);
            return 1;
        }
    return 0;
}

void korvi_runtime_ui_enter_section(KorviRuntimeUi* ui, size_t index) {
    if (!ui || index >= ui->section_count) return;
    ui->section = index;
    ui->in_section = 1;
    clear_folders(ui);
    select_first_row(ui);
}

void korvi_runtime_ui_leave_section(KorviRuntimeUi* ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->row = 0;
    clear_folders(ui);
}

int korvi_runtime_ui_enter_folder(KorviRuntimeUi* ui, size_t row) {
    if (!ui || ui->folder_depth >= kMaxDepth) return 0;
    PageRow r;
    if (!page_row(ui, row, &r) || r.item) return 0;
    char path[sizeof ui->folder_path + 1];
    const int n = std::snprintf(path, sizeof path, "%s%s%.*s", ui->folder_path, ui->folder_path[0] ? "/" : "",
                                int(r.folder_len), r.folder);
    if (n < 0 || size_t(n) > kFolderMax) return 0;
    ui->folder_rows[ui->folder_depth++] = ui->row;
    std::memcpy(ui->folder_path, path, size_t(n) + 1);
    select_first_row(ui);
    return 1;
}

int korvi_runtime_ui_leave_folder(KorviRuntimeUi* ui) {
    if (!ui || !ui->folder_path[0]) return 0;
    char* slash = std::strrchr(ui->folder_path, '/');
    if (slash)
        *slash = 0;
    else
        ui->folder_path[0] = 0;
    if (ui->folder_depth > 0) {
        ui->row = ui->folder_rows[--ui->folder_depth];
    } else {
        ui->row = 0;
    }
    return 1;
}

void korvi_runtime_ui_page_title(const KorviRuntimeUi* ui, char* buffer, size_t size) {
    if (!buffer || !size) return;
    buffer[0] = 0;
    if (size <= 4 || !section_valid(ui)) return;
    const PagePath page = page_path(ui);
    size_t at = 0;
    for (size_t i = 0; i < page.len; i++) {
        const char* piece = page.text[i] == '/' ? " > " : &page.text[i];
        for (size_t k = 0; k < (page.text[i] == '/' ? 3u : 1u); k++) {
            if (size - at < 5) {  // copying stops with fewer than five bytes left
                buffer[at] = 0;
                return;
            }
            buffer[at++] = piece[k];
        }
    }
    buffer[at] = 0;
}

size_t korvi_runtime_ui_page_entry_count(const KorviRuntimeUi* ui) { return page_row_count(ui); }

const KorviRuntimeUiItem* korvi_runtime_ui_page_entry(const KorviRuntimeUi* ui, size_t index, char* name,
                                                      size_t size) {
    if (name && size) name[0] = 0;
    PageRow r;
    if (!page_row(ui, index, &r)) return nullptr;
    if (!r.item && name && size) std::snprintf(name, size, "%.*s", int(r.folder_len), r.folder);
    return r.item;
}

size_t korvi_runtime_ui_section_item_count(const KorviRuntimeUi* ui, size_t section) {
    size_t n = 0;
    while (korvi_runtime_ui_section_item(ui, section, n)) n++;
    return n;
}

const KorviRuntimeUiItem* korvi_runtime_ui_section_item(const KorviRuntimeUi* ui, size_t section, size_t n) {
    if (!ui || section >= ui->section_count) return nullptr;
    for (size_t i = 0; i < ui->config.item_count; i++) {
        const KorviRuntimeUiItem* item = &ui->config.items[i];
        if (path_valid(item->path) && !std::strcmp(full_path(item->path), ui->sections[section]) && n-- == 0)
            return item;
    }
    return nullptr;
}

int korvi_runtime_ui_item_enabled(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item) {
    return item_enabled(ui, item) ? 1 : 0;
}

int korvi_runtime_ui_current_value(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, int32_t* out) {
    if (!out || !ui->config.get) return 0;
    return ui->config.get(ui->config.user, item, out) ? 1 : 0;
}

void korvi_runtime_ui_current_text(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, char* buffer,
                                   size_t size) {
    if (!buffer || !size) return;
    buffer[0] = 0;
    if (!ui || !ui->config.get_text) return;
    if (!ui->config.get_text(ui->config.user, item, buffer, size)) buffer[0] = 0;
    buffer[size - 1] = 0;
}

int korvi_runtime_ui_commit_text(KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, const char* text) {
    if (!ui || !item || !text || !ui->config.set_text) return 0;
    if (!ui->config.set_text(ui->config.user, item, text)) return 0;
    show_status(ui, "Saved", kSavedFrames);
    if (ui->config.changed) ui->config.changed(ui->config.user);
    return 1;
}

int korvi_runtime_ui_wants_text_input(const KorviRuntimeUi* ui) { return ui && ui->open && ui->text_editing; }

void korvi_runtime_ui_set_backdrop(KorviRuntimeUi* ui, float dim, float opacity) {
    if (!ui) return;
    auto clamp = [](float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; };
    ui->backdrop_dim = clamp(dim);
    ui->menu_opacity = clamp(opacity);
}

void korvi_runtime_ui_set_status(KorviRuntimeUi* ui, const char* text) {
    if (ui) show_status(ui, text, kStatusFrames);
}

int korvi_runtime_ui_confirm(KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, const char* prompt) {
    if (!ui || !item) return 0;
    if (ui->confirm_item && ui->status_frames &&
        !std::strcmp(text_or_empty(ui->confirm_item->key), text_or_empty(item->key))) {
        ui->confirm_item = nullptr;
        return 1;
    }
    show_status(ui, prompt ? prompt : "Press again to confirm", kStatusFrames);
    ui->confirm_item = item;
    return 0;
}

void korvi_runtime_ui_adjust_current(KorviRuntimeUi* ui, int direction, int activate, int repeat) {
    PageRow r;
    if (!page_row(ui, ui->row, &r)) return;
    if (!r.item) {
        if (activate && !repeat) korvi_runtime_ui_enter_folder(ui, ui->row);
        return;
    }
    const KorviRuntimeUiItem* item = r.item;
    if (!item_enabled(ui, item)) return;
    const KorviRuntimeUiConfig& c = ui->config;
    if (item->kind == KORVI_UI_ACTION) {
        if (!activate || repeat || !c.action) return;
        const size_t index = size_t(item - c.items);
        const char* prompt = ui->confirm_texts && index < c.item_count ? ui->confirm_texts[index] : nullptr;
        if (prompt && !korvi_runtime_ui_confirm(ui, item, prompt)) return;
        if (c.action(c.user, item)) show_status(ui, "Done", kSavedFrames);
        return;
    }
    if (item->kind == KORVI_UI_TEXT) {
        if (!activate || repeat) return;
        ui->text_buffer[0] = 0;
        if (c.get_text && !c.get_text(c.user, item, ui->text_buffer, sizeof ui->text_buffer)) ui->text_buffer[0] = 0;
        ui->text_buffer[sizeof ui->text_buffer - 1] = 0;
        ui->text_editing = 1;
        return;
    }
    if (!c.set || !c.get) return;
    int32_t value = 0;
    if (!c.get(c.user, item, &value)) return;
    const int d = direction < 0 ? -1 : 1;
    int32_t next = value;
    if (item->kind == KORVI_UI_TOGGLE) {
        if (repeat) return;
        next = value == 0 ? 1 : 0;
    } else if (item->kind == KORVI_UI_RANGE) {
        const int64_t step = item->step < 1 ? 1 : item->step;
        int64_t v = int64_t(value) + d * step;
        v = v < item->min ? item->min : v > item->max ? item->max : v;
        next = int32_t(v);
    } else if (item->kind == KORVI_UI_CHOICE) {
        const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
        if (n < 1) return;
        if (item->choice_values) {
            int64_t i = 0;
            for (int64_t k = 0; k < n; k++)
                if (item->choice_values[k] == value) {
                    i = k;
                    break;
                }
            next = item->choice_values[(i + d + n) % n];
        } else {
            next = int32_t(item->min + ((n + (int64_t(value) - item->min) + d) % n + n) % n);
        }
    } else {
        return;
    }
    if (next != value && c.set(c.user, item, next)) {
        show_status(ui, "Saved", kSavedFrames);
        if (c.changed) c.changed(c.user);
    }
}

int korvi_runtime_ui_handle_input(KorviRuntimeUi* ui, int code, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (code == KORVI_UI_IN_CLOSE && pressed && !repeat) {
            korvi_runtime_ui_open(ui);
            return 1;
        }
        return 0;
    }
    if (!pressed || code < 0 || code > KORVI_UI_IN_ACCEPT) return 1;
    switch (code) {
    case KORVI_UI_IN_CLOSE:
        if (!repeat) korvi_runtime_ui_close(ui);
        break;
    case KORVI_UI_IN_BACK:
        if (repeat) break;
        if (!ui->in_section)
            korvi_runtime_ui_close(ui);
        else if (ui->folder_path[0])
            korvi_runtime_ui_leave_folder(ui);
        else
            korvi_runtime_ui_leave_section(ui);
        break;
    case KORVI_UI_IN_UP:
    case KORVI_UI_IN_DOWN: {
        const int d = code == KORVI_UI_IN_UP ? -1 : 1;
        if (!ui->in_section) {
            const size_t n = ui->section_count;
            ui->section = n ? (ui->section + (d > 0 ? 1 : n - 1)) % n : 0;
            break;
        }
        const size_t n = page_row_count(ui);
        if (!n) break;
        size_t r = ui->row;
        for (size_t steps = 0; steps < n; steps++) {
            r = (r + (d > 0 ? 1 : n - 1)) % n;
            PageRow row;
            if (!(ui->config.skip_disabled & 1u) || !page_row(ui, r, &row) || !row.item || item_enabled(ui, row.item)) {
                ui->row = r;
                break;
            }
        }
        break;
    }
    case KORVI_UI_IN_LEFT:
    case KORVI_UI_IN_RIGHT:
        if (ui->in_section) korvi_runtime_ui_adjust_current(ui, code == KORVI_UI_IN_LEFT ? -1 : 1, 0, repeat);
        break;
    case KORVI_UI_IN_ACCEPT:
        if (ui->in_section)
            korvi_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat && section_valid(ui))
            korvi_runtime_ui_enter_section(ui, ui->section);
        break;
    }
    return 1;
}

void korvi_runtime_ui_set_toast(KorviRuntimeUi* ui, const char* title, const char* body) {
    if (!ui) return;
    std::snprintf(ui->toast_title, sizeof ui->toast_title, "%s", text_or_empty(title));
    std::snprintf(ui->toast_body, sizeof ui->toast_body, "%s", text_or_empty(body));
}

int korvi_runtime_ui_toast_visible(const KorviRuntimeUi* ui) { return ui && (ui->toast_title[0] || ui->toast_body[0]); }

size_t korvi_runtime_ui_view_row_count(const KorviRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? page_row_count(ui) : ui->section_count;
}

size_t korvi_runtime_ui_view_selected_row(const KorviRuntimeUi* ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->row : ui->section;
}

void korvi_runtime_ui_value_text(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, char* buffer, size_t size) {
    if (!buffer || !size) return;
    buffer[0] = 0;
    if (!ui || !item) return;
    if (item->kind == KORVI_UI_ACTION) {
        std::snprintf(buffer, size, ">");
        return;
    }
    int32_t value = 0;
    if (!ui->config.get || !ui->config.get(ui->config.user, item, &value)) {
        std::snprintf(buffer, size, "?");
        return;
    }
    if (item->kind == KORVI_UI_TOGGLE) {
        std::snprintf(buffer, size, "%s", value ? "On" : "Off");
        return;
    }
    if (item->kind == KORVI_UI_CHOICE && item->choice_labels) {
        const int64_t n = item->choice_count ? int64_t(item->choice_count) : int64_t(item->max) - item->min + 1;
        int64_t index = -1;
        if (item->choice_values) {
            for (int64_t k = 0; k < n; k++)
                if (item->choice_values[k] == value) {
                    index = k;
                    break;
                }
        } else if (value >= item->min) {
            index = int64_t(value) - item->min;
        }
        std::snprintf(buffer, size, "%s", index >= 0 && index < n ? text_or_empty(item->choice_labels[index]) : "?");
        return;
    }
    std::snprintf(buffer, size, "%d", int(value));
}

int korvi_runtime_ui_view_row(const KorviRuntimeUi* ui, size_t index, KorviRuntimeUiRow* row) {
    if (!ui || !row || index >= korvi_runtime_ui_view_row_count(ui)) return 0;
    *row = KorviRuntimeUiRow{};
    row->enabled = 1;
    if (!ui->in_section) {
        std::snprintf(row->label, sizeof row->label, "%s", ui->sections[index]);
        return 1;
    }
    PageRow r;
    if (!page_row(ui, index, &r)) return 0;
    if (!r.item) {
        std::snprintf(row->label, sizeof row->label, "%.*s", int(r.folder_len), r.folder);
        return 1;
    }
    const KorviRuntimeUiItem* item = r.item;
    row->item = item;
    std::snprintf(row->label, sizeof row->label, "%s", text_or_empty(item->label));
    row->enabled = item_enabled(ui, item) ? 1 : 0;
    if (item->kind == KORVI_UI_TEXT) {
        if (!ui->config.get_text || !ui->config.get_text(ui->config.user, item, row->value, sizeof row->value))
            row->value[0] = 0;
        row->value[sizeof row->value - 1] = 0;
    } else {
        korvi_runtime_ui_value_text(ui, item, row->value, sizeof row->value);
    }
    return 1;
}

}  // extern "C"

// The in-game settings menu model: a flat table of item descriptors owned by the caller, grouped into sections and
// folders by a slash-separated path, with the navigation state, a status line, a two-press confirmation, a text
// entry buffer and a toast. It owns no setting values (the owner's callbacks read and write them) and draws
// nothing (the renderers do). One thread at a time per object.
#pragma once
#include <cstddef>
#include <cstdint>

enum KorviRuntimeUiKind { KORVI_UI_TOGGLE = 0, KORVI_UI_RANGE = 1, KORVI_UI_CHOICE = 2, KORVI_UI_ACTION = 3, KORVI_UI_TEXT = 4 };

// Input codes of korvi_runtime_ui_handle_input.
enum KorviRuntimeUiInput {
    KORVI_UI_IN_CLOSE = 0,
    KORVI_UI_IN_BACK = 1,
    KORVI_UI_IN_UP = 2,
    KORVI_UI_IN_DOWN = 3,
    KORVI_UI_IN_LEFT = 4,
    KORVI_UI_IN_RIGHT = 5,
    KORVI_UI_IN_ACCEPT = 6,
};

struct KorviRuntimeUiItem {
    const char* key = nullptr;
    const char* path = nullptr;  // "Section" or "Section/Folder/..."; null or empty: "Settings"
    const char* label = nullptr;
    const char* help = nullptr;
    int32_t kind = KORVI_UI_TOGGLE;
    int32_t min = 0, max = 0, step = 0;
    const char* const* choice_labels = nullptr;
    size_t choice_count = 0;  // 0: max - min + 1
    const int32_t* choice_values = nullptr;
};

struct KorviRuntimeUiConfig {
    const char* title;
    const char* subtitle;
    const KorviRuntimeUiItem* items;
    size_t item_count;
    void* user;
    int (*get)(void* user, const KorviRuntimeUiItem* item, int32_t* out);
    int (*set)(void* user, const KorviRuntimeUiItem* item, int32_t value);
    int (*action)(void* user, const KorviRuntimeUiItem* item);
    int (*enabled)(void* user, const KorviRuntimeUiItem* item);
    void (*changed)(void* user);
    void (*open_changed)(void* user, int open);
    int (*get_text)(void* user, const KorviRuntimeUiItem* item, char* buffer, size_t size);
    int (*set_text)(void* user, const KorviRuntimeUiItem* item, const char* text);
    const char* system;
    const char* accept_hint;
    const char* back_hint;
    uint32_t layout_flags;
    uint32_t skip_disabled;
};

struct KorviRuntimeUi {
    KorviRuntimeUiConfig config;
    char** sections;
    size_t section_count;
    size_t section;
    size_t row;
    int32_t open;
    int32_t in_section;
    char folder_path[192];
    size_t folder_depth;
    size_t folder_rows[8];
    int32_t status_frames;
    float status_carry;
    char status[48];
    KorviRuntimeUiItem* owned_items;
    const char** owned_choice_labels;
    int32_t* owned_choice_values;
    const char** confirm_texts;
    const KorviRuntimeUiItem* confirm_item;
    int32_t text_editing;
    char text_buffer[128];
    float backdrop_dim;
    float menu_opacity;
    char toast_title[96];
    char toast_body[320];
};

struct KorviRuntimeUiRow {
    const KorviRuntimeUiItem* item;
    char label[96];
    char value[96];
    int32_t enabled;
};

// The renderers' palettes, chosen by the menu's system name with a case-insensitive prefix test.
enum KorviRuntimeUiPalette {
    KORVI_UI_PALETTE_PS,
    KORVI_UI_PALETTE_GBA,
    KORVI_UI_PALETTE_GBC,
    KORVI_UI_PALETTE_GB,
    KORVI_UI_PALETTE_GE,
    KORVI_UI_PALETTE_NDS,
    KORVI_UI_PALETTE_N64,
    KORVI_UI_PALETTE_NES,
    KORVI_UI_PALETTE_OTHER,
    KORVI_UI_PALETTE_COUNT
};
int korvi_runtime_ui_palette_index(const char* system);

extern "C" {
KorviRuntimeUi* korvi_runtime_ui_create(const KorviRuntimeUiConfig* config);
void korvi_runtime_ui_destroy(KorviRuntimeUi* ui);
int korvi_runtime_ui_is_open(const KorviRuntimeUi* ui);
void korvi_runtime_ui_open(KorviRuntimeUi* ui);
void korvi_runtime_ui_close(KorviRuntimeUi* ui);
int korvi_runtime_ui_open_section(KorviRuntimeUi* ui, const char* name);
void korvi_runtime_ui_enter_section(KorviRuntimeUi* ui, size_t index);
void korvi_runtime_ui_leave_section(KorviRuntimeUi* ui);
int korvi_runtime_ui_enter_folder(KorviRuntimeUi* ui, size_t row);
int korvi_runtime_ui_leave_folder(KorviRuntimeUi* ui);
void korvi_runtime_ui_page_title(const KorviRuntimeUi* ui, char* buffer, size_t size);
size_t korvi_runtime_ui_page_entry_count(const KorviRuntimeUi* ui);
const KorviRuntimeUiItem* korvi_runtime_ui_page_entry(const KorviRuntimeUi* ui, size_t index, char* name, size_t size);
size_t korvi_runtime_ui_section_item_count(const KorviRuntimeUi* ui, size_t section);
const KorviRuntimeUiItem* korvi_runtime_ui_section_item(const KorviRuntimeUi* ui, size_t section, size_t n);
int korvi_runtime_ui_item_enabled(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item);
int korvi_runtime_ui_current_value(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, int32_t* out);
void korvi_runtime_ui_current_text(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, char* buffer,
                                   size_t size);
int korvi_runtime_ui_commit_text(KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, const char* text);
int korvi_runtime_ui_wants_text_input(const KorviRuntimeUi* ui);
void korvi_runtime_ui_set_backdrop(KorviRuntimeUi* ui, float dim, float opacity);
void korvi_runtime_ui_set_status(KorviRuntimeUi* ui, const char* text);
int korvi_runtime_ui_confirm(KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, const char* prompt);
void korvi_runtime_ui_adjust_current(KorviRuntimeUi* ui, int direction, int activate, int repeat);
int korvi_runtime_ui_handle_input(KorviRuntimeUi* ui, int code, int pressed, int repeat);
void korvi_runtime_ui_set_toast(KorviRuntimeUi* ui, const char* title, const char* body);
int korvi_runtime_ui_toast_visible(const KorviRuntimeUi* ui);
size_t korvi_runtime_ui_view_row_count(const KorviRuntimeUi* ui);
size_t korvi_runtime_ui_view_selected_row(const KorviRuntimeUi* ui);
int korvi_runtime_ui_view_row(const KorviRuntimeUi* ui, size_t index, KorviRuntimeUiRow* row);
// Draws the menu (when open) and the toast into a 0xAARRGGBB image; pitch in bytes. Every pixel written gets alpha
// 0xFF; the rest keep their value. Counts the status text's frames down, one per call that draws the open menu.
void korvi_runtime_ui_render_argb8888(KorviRuntimeUi* menu, uint32_t* pixels, int width, int height, int pitch);
// The value text of an item: ">" for actions, "?" without a value, "On"/"Off", the choice label, or the number.
void korvi_runtime_ui_value_text(const KorviRuntimeUi* ui, const KorviRuntimeUiItem* item, char* buffer, size_t size);
}

// The settings menu model: sections and folders from item paths, navigation with wrapping and disabled rows,
// value changes through the owner's callbacks (toggle, range, choice), two-press confirmation, and page titles.
#include "host/korvi/korvi_runtime_ui.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Owner {
    std::map<std::string, int32_t> values;
    std::map<std::string, int> disabled;
    int changed = 0, actions = 0;
    std::vector<int> open_calls;
};

int get(void* user, const KorviRuntimeUiItem* item, int32_t* out) {
    auto& v = static_cast<Owner*>(user)->values;
    auto it = v.find(item->key);
    if (it == v.end()) return 0;
    *out = it->second;
    return 1;
}
int set(void* user, const KorviRuntimeUiItem* item, int32_t value) {
    static_cast<Owner*>(user)->values[item->key] = value;
    return 1;
}
int action(void* user, const KorviRuntimeUiItem*) { return ++static_cast<Owner*>(user)->actions; }
int enabled(void* user, const KorviRuntimeUiItem* item) { return !static_cast<Owner*>(user)->disabled[item->key]; }
void changed(void* user) { static_cast<Owner*>(user)->changed++; }
void open_changed(void* user, int open) { static_cast<Owner*>(user)->open_calls.push_back(open); }

KorviRuntimeUiConfig config(const KorviRuntimeUiItem* items, size_t count, Owner* owner) {
    KorviRuntimeUiConfig c{};
    c.title = "Settings";
    c.items = items;
    c.item_count = count;
    c.user = owner;
    c.get = get;
    c.set = set;
    c.action = action;
    c.enabled = enabled;
    c.changed = changed;
    c.open_changed = open_changed;
    return c;
}

std::vector<std::string> page_labels(const KorviRuntimeUi* ui) {
    std::vector<std::string> out;
    for (size_t i = 0; i < korvi_runtime_ui_view_row_count(ui); i++) {
        KorviRuntimeUiRow row;
        korvi_runtime_ui_view_row(ui, i, &row);
        out.push_back(std::string(row.item ? "" : "[") + row.label);
    }
    return out;
}

TEST(settings_menu_model, sections_and_folders_come_from_valid_paths_in_table_order) {
    Owner owner;
    const KorviRuntimeUiItem bad[] = {{"a", "", "first"}, {"b", "/x", "b"}, {"c", "a//b", "c"}, {"d", "a/", "d"}};
    KorviRuntimeUiConfig c = config(bad, 4, &owner);
    KorviRuntimeUi* ui = korvi_runtime_ui_create(&c);
    ASSERT_NE(ui, nullptr);
    ASSERT_EQ(ui->section_count, 1u);
    EXPECT_STREQ(ui->sections[0], "Settings");
    EXPECT_EQ(korvi_runtime_ui_section_item_count(ui, 0), 1u);
    korvi_runtime_ui_destroy(ui);

    const KorviRuntimeUiItem items[] = {
        {"one", "A", "one"}, {"x", "A/F/x", "x"}, {"three", "A", "three"}, {"y", "A/F/y", "y"}, {"g", "A/G", "g"},
        {"deep", "A/F/Deep/z", "z"},
    };
    c = config(items, 6, &owner);
    ui = korvi_runtime_ui_create(&c);
    EXPECT_EQ(korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_UP, 1, 0), 0) << "closed: left to the game";
    EXPECT_EQ(korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_CLOSE, 1, 1), 0) << "a repeat does not open it";
    ASSERT_EQ(korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_CLOSE, 1, 0), 1);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    EXPECT_EQ(page_labels(ui), (std::vector<std::string>{"one", "[F", "three", "[G"}));
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    char title[64];
    korvi_runtime_ui_page_title(ui, title, sizeof title);
    EXPECT_STREQ(title, "A > F > Deep");
    korvi_runtime_ui_page_title(ui, title, 10);
    EXPECT_STREQ(title, "A > F ") << "copying stops with fewer than five bytes left";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_BACK, 1, 0);
    EXPECT_EQ(ui->row, 2u) << "leaving a folder restores its row";
    EXPECT_EQ(page_labels(ui), (std::vector<std::string>{"[x", "[y", "[Deep"})) << "deeper paths show as folders";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_BACK, 1, 0);
    EXPECT_EQ(ui->row, 1u);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_BACK, 1, 0);
    EXPECT_EQ(ui->in_section, 0);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_BACK, 1, 0);
    EXPECT_EQ(korvi_runtime_ui_is_open(ui), 0) << "back on the section list closes";
    korvi_runtime_ui_open(ui);
    korvi_runtime_ui_destroy(ui);
    EXPECT_EQ(owner.open_calls, (std::vector<int>{1, 0, 1, 0})) << "destroying an open menu reports it closed";
}

TEST(settings_menu_model, values_change_through_the_owner) {
    Owner owner;
    static const char* const kLabels[] = {"Low", "Mid", "High"};
    static const int32_t kValues[] = {10, 20, 30};
    const KorviRuntimeUiItem items[] = {
        {"toggle", "S", "Toggle", nullptr, KORVI_UI_TOGGLE},
        {"range", "S", "Range", nullptr, KORVI_UI_RANGE, 0, 10, 4},
        {"choice", "S", "Choice", nullptr, KORVI_UI_CHOICE, 0, 2, 0, kLabels, 3, kValues},
        {"off", "S", "Disabled", nullptr, KORVI_UI_TOGGLE},
        {"reset", "S", "Reset", nullptr, KORVI_UI_ACTION},
    };
    owner.values = {{"toggle", 0}, {"range", 8}, {"choice", 30}, {"off", 0}};
    owner.disabled["off"] = 1;
    KorviRuntimeUiConfig c = config(items, 5, &owner);
    c.skip_disabled = 1;
    KorviRuntimeUi* ui = korvi_runtime_ui_create(&c);
    korvi_runtime_ui_open_section(ui, "S");
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_LEFT, 1, 0);
    EXPECT_EQ(owner.values["toggle"], 1) << "left flips a toggle too";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_RIGHT, 1, 1);
    EXPECT_EQ(owner.values["toggle"], 1) << "a toggle ignores repeats";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_RIGHT, 1, 1);
    EXPECT_EQ(owner.values["range"], 10) << "a range clamps at its maximum";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_RIGHT, 1, 1);
    EXPECT_EQ(owner.changed, 2) << "no change, no call";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    KorviRuntimeUiRow row;
    korvi_runtime_ui_view_row(ui, ui->row, &row);
    EXPECT_STREQ(row.value, "High");
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_RIGHT, 1, 0);
    EXPECT_EQ(owner.values["choice"], 10) << "a choice wraps";
    EXPECT_STREQ(ui->status, "Saved");
    EXPECT_EQ(ui->status_frames, 90);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    EXPECT_EQ(ui->row, 4u) << "down skips the disabled row";
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_DOWN, 1, 0);
    EXPECT_EQ(ui->row, 0u) << "and wraps";
    korvi_runtime_ui_view_row(ui, 3, &row);
    EXPECT_EQ(row.enabled, 0);
    EXPECT_STREQ(row.value, "Off");

    // An action with a prompt needs a second accept while the prompt shows; another item's accept replaces it.
    const char* prompts[5] = {nullptr, nullptr, nullptr, nullptr, "Really reset?"};
    ui->confirm_texts = static_cast<const char**>(std::calloc(5, sizeof(char*)));
    for (int i = 0; i < 5; i++) ui->confirm_texts[i] = prompts[i];
    ui->row = 4;
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    EXPECT_EQ(owner.actions, 0);
    EXPECT_STREQ(ui->status, "Really reset?");
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    EXPECT_EQ(owner.actions, 1);
    EXPECT_STREQ(ui->status, "Done");
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    ui->status_frames = 0;  // the prompt's time ran out
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_ACCEPT, 1, 0);
    EXPECT_EQ(owner.actions, 1);
    korvi_runtime_ui_destroy(ui);
}

TEST(settings_menu_model, every_row_disabled_leaves_the_selection_alone) {
    Owner owner;
    const KorviRuntimeUiItem items[] = {{"a", "S", "a"}, {"b", "S", "b"}};
    owner.disabled = {{"a", 1}, {"b", 1}};
    KorviRuntimeUiConfig c = config(items, 2, &owner);
    c.skip_disabled = 1;
    KorviRuntimeUi* ui = korvi_runtime_ui_create(&c);
    korvi_runtime_ui_open_section(ui, "S");
    EXPECT_EQ(ui->row, 0u);
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_UP, 1, 0);
    EXPECT_EQ(ui->row, 0u);
    c.skip_disabled = 0;
    korvi_runtime_ui_destroy(ui);
    ui = korvi_runtime_ui_create(&c);
    korvi_runtime_ui_open_section(ui, "S");
    korvi_runtime_ui_handle_input(ui, KORVI_UI_IN_UP, 1, 0);
    EXPECT_EQ(ui->row, 1u) << "up from row 0 selects the last row";
    korvi_runtime_ui_destroy(ui);
    EXPECT_EQ(korvi_runtime_ui_create(nullptr), nullptr);
    korvi_runtime_ui_destroy(nullptr);
}

}  // namespace

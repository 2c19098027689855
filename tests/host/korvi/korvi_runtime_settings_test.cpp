// The standard settings pages: which catalogue entries a bit set chooses and in what sections and order, the
// view-mode choice, the limits' defaults, the owner's extra items, and the two-press confirmation of the two
// closing actions.
#include "host/korvi/korvi_runtime_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Menu {
    KorviRuntimeUi* ui;
    explicit Menu(const KorviRuntimeUiStandardConfig& c) : ui(korvi_runtime_ui_create_standard(&c)) {}
    ~Menu() { korvi_runtime_ui_destroy(ui); }
    std::vector<std::string> sections() const {
        return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
    }
    // The labels of a section's rows.
    std::vector<std::string> rows(size_t section) const {
        std::vector<std::string> out;
        for (size_t i = 0; i < korvi_runtime_ui_section_item_count(ui, section); i++)
            out.push_back(korvi_runtime_ui_section_item(ui, section, i)->label);
        return out;
    }
    const KorviRuntimeUiItem* find(const char* key) const {
        for (size_t i = 0; i < ui->config.item_count; i++)
            if (std::string(ui->config.items[i].key) == key) return &ui->config.items[i];
        return nullptr;
    }
};

KorviRuntimeUiStandardConfig with(uint64_t features) {
    KorviRuntimeUiStandardConfig c{};
    c.base.title = "Settings";
    c.features = features;
    return c;
}

TEST(menu_standard_pages, bits_choose_entries_in_catalogue_order_over_four_sections) {
    EXPECT_EQ(korvi_runtime_ui_create_standard(nullptr), nullptr);
    const KorviRuntimeUiStandardConfig none = with(0), high = with(~0ull << 22);
    EXPECT_EQ(korvi_runtime_ui_create_standard(&none), nullptr);
    EXPECT_EQ(korvi_runtime_ui_create_standard(&high), nullptr) << "bits 22 and up choose nothing";
    {
        Menu m(with(KORVI_STD_MENU_LOOK));
        ASSERT_NE(m.ui, nullptr);
        EXPECT_EQ(m.sections(), std::vector<std::string>({"Display"}));
        EXPECT_EQ(m.rows(0), std::vector<std::string>({"Game dimming", "Menu opacity"}));
    }
    Menu all(with((1ull << 22) - 1));
    ASSERT_NE(all.ui, nullptr);
    EXPECT_EQ(all.ui->config.item_count, 23u);
    EXPECT_EQ(all.sections(), std::vector<std::string>({"Display", "Graphics", "Audio", "System"}));
    EXPECT_EQ(all.rows(1), std::vector<std::string>({"Integer scaling", "Linear filter", "Texture filtering",
                                                     "FMV filtering", "Resolution scale", "Color correction",
                                                     "LCD ghosting"}));
    EXPECT_EQ(all.rows(3), std::vector<std::string>({"Resume game", "State slot", "Save state", "Load state",
                                                     "Pause in menu", "Reset game", "Return to launcher",
                                                     "Quit game"}));
    const struct {
        const char* key;
        int32_t kind, min, max, step;
        size_t choices;
    } entries[] = {
        {"display.fullscreen", KORVI_UI_CHOICE, 0, 2, 1, 3},  {"display.window_scale", KORVI_UI_RANGE, 1, 8, 1, 0},
        {"graphics.resolution_scale", KORVI_UI_RANGE, 1, 8, 1, 0}, {"system.state_slot", KORVI_UI_RANGE, 1, 10, 1, 0},
        {"audio.volume", KORVI_UI_RANGE, 0, 100, 5, 0},       {"graphics.fmv_filter", KORVI_UI_CHOICE, 0, 3, 1, 4},
        {"system.quit", KORVI_UI_ACTION, 0, 0, 0, 0},         {"display.view_mode", KORVI_UI_CHOICE, 0, 2, 1, 1},
    };
    for (const auto& e : entries) {
        const KorviRuntimeUiItem* it = all.find(e.key);
        ASSERT_NE(it, nullptr) << e.key;
        EXPECT_EQ(it->kind, e.kind) << e.key;
        EXPECT_EQ(it->min, e.min) << e.key;
        EXPECT_EQ(it->max, e.max) << e.key;
        EXPECT_EQ(it->step, e.step) << e.key;
        EXPECT_EQ(it->choice_count, e.choices) << e.key;
    }
}

TEST(menu_standard_pages, view_modes_limits_and_extra_items) {
    const struct {
        uint32_t modes;
        std::vector<std::string> labels;
        std::vector<int32_t> values;
    } views[] = {{0, {"Native"}, {0}}, {4, {"Native", "Adaptive"}, {0, 2}}, {6, {"Native", "16:9 fixed", "Adaptive"}, {0, 1, 2}}};
    for (const auto& v : views) {
        KorviRuntimeUiStandardConfig c = with(KORVI_STD_VIEW_MODE);
        c.view_modes = v.modes;
        Menu m(c);
        const KorviRuntimeUiItem* it = m.find("display.view_mode");
        ASSERT_NE(it, nullptr);
        ASSERT_EQ(it->choice_count, v.labels.size()) << v.modes;
        for (size_t i = 0; i < it->choice_count; i++) {
            EXPECT_EQ(it->choice_labels[i], v.labels[i]) << v.modes;
            EXPECT_EQ(it->choice_values[i], v.values[i]) << v.modes;
        }
        EXPECT_EQ(it->max, 2);
    }
    KorviRuntimeUiStandardConfig c = with(KORVI_STD_WINDOW_SCALE | KORVI_STD_RESOLUTION_SCALE | KORVI_STD_STATE_SLOT |
                                          KORVI_STD_RESUME);
    c.window_scale_max = 3;
    c.resolution_scale_max = -1;
    c.state_slot_max = 4;
    const KorviRuntimeUiItem extra[2] = {
        {"graphics.renderer", "Graphics", "Renderer", nullptr, KORVI_UI_CHOICE, 0, 1, 1, nullptr, 0, nullptr},
        {"media.disc", "Disc", "Selected disc", nullptr, KORVI_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
    };
    c.extra_items = extra;
    c.extra_count = 2;
    Menu m(c);
    EXPECT_EQ(m.find("display.window_scale")->max, 3);
    EXPECT_EQ(m.find("graphics.resolution_scale")->max, 8);
    EXPECT_EQ(m.find("system.state_slot")->max, 4);
    EXPECT_EQ(m.sections(), std::vector<std::string>({"Display", "Graphics", "System", "Disc"}));
    EXPECT_EQ(m.rows(1), std::vector<std::string>({"Resolution scale", "Renderer"}))
        << "an extra item joins an existing section after the catalogue's entries";
    EXPECT_NE(m.find("media.disc"), &extra[1]) << "extra items are copied into the menu's own table";
}

int g_actions;
int count_action(void*, const KorviRuntimeUiItem*) {
    g_actions++;
    return 1;
}

TEST(menu_standard_pages, only_the_closing_actions_ask_for_a_second_press) {
    const struct {
        uint64_t features;
        const char* key;
        int presses_for_one_action;
    } cases[] = {
        {KORVI_STD_QUIT | KORVI_STD_RESUME, "system.quit", 2},
        {KORVI_STD_RETURN_TO_LAUNCHER, "system.return_to_launcher", 2},
        {KORVI_STD_QUIT | KORVI_STD_RESUME, "system.resume", 1},
        {KORVI_STD_RESUME | KORVI_STD_RESET, "system.reset", 1},
    };
    for (const auto& t : cases) {
        KorviRuntimeUiStandardConfig c = with(t.features);
        c.base.action = count_action;
        Menu m(c);
        ASSERT_NE(m.ui, nullptr);
        EXPECT_EQ(m.ui->confirm_texts != nullptr, (t.features & (KORVI_STD_QUIT | KORVI_STD_RETURN_TO_LAUNCHER)) != 0);
        korvi_runtime_ui_open(m.ui);
        korvi_runtime_ui_enter_section(m.ui, 0);
        while (korvi_runtime_ui_page_entry(m.ui, m.ui->row, nullptr, 0) != m.find(t.key))
            korvi_runtime_ui_handle_input(m.ui, KORVI_UI_IN_DOWN, 1, 0);
        g_actions = 0;
        int presses = 0;
        while (g_actions == 0 && presses < 3) {
            korvi_runtime_ui_handle_input(m.ui, KORVI_UI_IN_ACCEPT, 1, 0);
            presses++;
        }
        EXPECT_EQ(presses, t.presses_for_one_action) << t.key;
        if (t.presses_for_one_action == 2) {
            EXPECT_EQ(g_actions, 1);
        }
    }
}

}  // namespace
